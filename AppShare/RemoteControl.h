#pragma once
// Remote control: the control records (message 11) a viewer with control
// sends for its pointer, buttons, wheel and keys, the sharer's pointer
// reports in the same record, and their replay on the sharer.

#include <Qt>

#include <cstdint>

// Index: virtual key code of the sharing protocol; value: the Qt key
// (Qt::Key_unknown where the code has none).
constexpr int kMacKeyCount = 127;
extern const int mac_virtual_key_table[kMacKeyCount];

// The virtual key code of a Qt key (the lowest when it has several); -1 for none.
int virtualKeyOf(int qtKey);

// One control record to every member; the result of the send. The second
// argument is not used.
int sendMessage(int kind, int ignored, int x, int y);
// One received control record (network thread): the sharer's pointer moves
// the pointer on the sharing item, anything else is replayed.
void setMessage(const uint8_t *record, int length);

// Replay, in screen coordinates.
void keyStroke(int qtKey, int character, bool released);
void mouseMove(int x, int y);
void mouseDownLeft(int x, int y);
void mouseUpLeft(int x, int y);
void mouseDownRight(int x, int y);
void mouseUpRight(int x, int y);
void mouseDownMiddle(int x, int y);
void mouseUpMiddle(int x, int y);
void mouseWheel(int dx, int dy);
// The held-command state: while set, keys replay as virtual keys.
bool metaState();
void resetMetaState();
