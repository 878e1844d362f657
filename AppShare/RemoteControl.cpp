/*
 * Moves remote input between the wire and the desktop. Sending packs one event into a control
 * record for the members. On receipt, a sharer-pointer record moves the pointer on the sharing
 * item, while other kinds pass through AppSharing::injectAppCtrl, which checks position and focus
 * before it calls the replay functions that post to the InputInjector. Key replay depends on
 * earlier records, since a held Meta key decides whether later characters go out as text or as key
 * codes.
 */
#include "RemoteControl.h"

#include "AppItem.h"
#include "AppSharing.h"
#include "InputInjector.h"
#include "ShareReceiver.h"
#include "SharingPackets.h"

#include "video/VideoMessages.h"

#include <QThread>

#include <atomic>

using namespace Qt;

// clang-format off
const int mac_virtual_key_table[kMacKeyCount] = {
    Key_A, Key_S, Key_D, Key_F, Key_H, Key_G, Key_Z, Key_X,                                    // 0-7
    Key_C, Key_V, Key_unknown, Key_B, Key_Q, Key_W, Key_E, Key_R,                              // 8-15
    Key_Y, Key_T, Key_1, Key_2, Key_3, Key_4, Key_6, Key_5,                                    // 16-23
    Key_Equal, Key_9, Key_7, Key_Minus, Key_8, Key_0, Key_BracketRight, Key_O,                 // 24-31
    Key_U, Key_BracketLeft, Key_I, Key_P, Key_Return, Key_L, Key_J, Key_QuoteDbl,              // 32-39
    Key_K, Key_Semicolon, Key_Backslash, Key_Comma, Key_Slash, Key_N, Key_M, Key_Period,       // 40-47
    Key_Tab, Key_Space, Key_Dead_Grave, Key_Backspace, Key_unknown, Key_Escape, Key_unknown, Key_Meta, // 48-55
    Key_Shift, Key_CapsLock, Key_Alt, Key_Control, Key_Shift, Key_Alt, Key_Control, Key_unknown, // 56-63
    Key_F17, Key_Period, Key_unknown, Key_multiply, Key_unknown, Key_Plus, Key_unknown, Key_Clear, // 64-71
    Key_VolumeUp, Key_VolumeDown, Key_VolumeMute, Key_division, Key_Enter, Key_unknown, Key_Minus, Key_F18, // 72-79
    Key_F19, Key_Equal, Key_0, Key_1, Key_2, Key_3, Key_4, Key_5,                              // 80-87
    Key_6, Key_7, Key_F20, Key_8, Key_9, Key_unknown, Key_unknown, Key_unknown,                // 88-95
    Key_F5, Key_F6, Key_F7, Key_F3, Key_F8, Key_F9, Key_unknown, Key_F11,                      // 96-103
    Key_unknown, Key_F13, Key_F16, Key_F14, Key_unknown, Key_F10, Key_unknown, Key_F12,        // 104-111
    Key_unknown, Key_F15, Key_Help, Key_Home, Key_PageUp, Key_Delete, Key_F4, Key_End,         // 112-119
    Key_F2, Key_PageDown, Key_F1, Key_Left, Key_Right, Key_Down, Key_Up,                       // 120-126
};
// clang-format on

namespace {

constexpr int kVirtualKeyPauseMs = 10;

// Touched by the network thread only, which replays every record.
std::atomic<bool> g_meta{false};

void post(int event, int button, int x, int y)
{
    inputInjector()->postMouse(event, x, y, button);
}

} // namespace

// Searches upward from code 0, so a key listed twice gives its lower code: Key_Period sits at 47
// and 65 and yields 47.
int virtualKeyOf(int qtKey)
{
    // Gaps in the table hold Key_unknown too; without this test an unknown key would match code
    // 10.
    if (qtKey == Key_unknown)
        return -1;
    for (int code = 0; code < kMacKeyCount; ++code)
        if (mac_virtual_key_table[code] == qtKey)
            return code;
    return -1;
}

bool metaState()
{
    return g_meta.load();
}

// Apart from this call the flag changes only when keyStroke handles a Meta key, so a release that
// never arrives leaves it set.
void resetMetaState()
{
    g_meta = false;
}

int sendMessage(int kind, int, int x, int y)
{
    uint8_t m[sharing::kHeaderSize];
    sharing::writeControl(m, kind, x, y);
    return video::sendToAll(m, sizeof m, false);
}

void setMessage(const uint8_t *record, int length)
{
    sharing::ControlRecord r;
    if (!sharing::readControl(record, length, &r))
        return;
    // With offsets (100, 50), a sharer pointer at (300, 200) lands at (200, 150) on the item.
    if (r.kind == sharing::kSharerPointer) {
        AppItem *item = appItem();
        const ShareReceiver &rx = shareReceiver();
        if (item->exists())
            item->setCursorPos(QPointF(r.x - rx.offx(), int(r.y) - rx.offy()));
        return;
    }
    // readControl delivers y as 16 unsigned bits: a wheel delta of -120 arrives as 65416 and gets
    // its sign back here. Other kinds keep 0 to 65535.
    const int y = r.kind == sharing::kWheel ? int(int16_t(r.y)) : int(r.y);
    appSharing()->injectAppCtrl(r.kind, r.x, y);
}

void keyStroke(int qtKey, int character, bool released)
{
    InputInjector *in = inputInjector();
    // Characters other than 0, 3 and 127 go out as text and need no key code. While Meta is held
    // they take the path below instead: Key_C with 'c' is posted as virtual key 8.
    if (character != 0 && character != 3 && character != 127 && !g_meta) {
        in->postText(char16_t(character), !released);
        return;
    }
    const int code = virtualKeyOf(qtKey);
    // Updated before the key is posted, so the next record already sees the new state.
    if (qtKey == Key_Meta)
        g_meta = !released;
    if (code < 0)
        return;
    in->postVirtualKey(code, !released);
    // Blocks the calling thread, which spaces out successive virtual keys; text has returned
    // earlier without this wait.
    QThread::msleep(kVirtualKeyPauseMs);
}

void mouseMove(int x, int y) { post(InputInjector::kMoved, InputInjector::kLeft, x, y); }
void mouseDownLeft(int x, int y) { post(InputInjector::kLeftDown, InputInjector::kLeft, x, y); }
void mouseUpLeft(int x, int y) { post(InputInjector::kLeftUp, InputInjector::kLeft, x, y); }
void mouseDownRight(int x, int y) { post(InputInjector::kRightDown, InputInjector::kRight, x, y); }
void mouseUpRight(int x, int y) { post(InputInjector::kRightUp, InputInjector::kRight, x, y); }
void mouseDownMiddle(int x, int y) { post(InputInjector::kOtherDown, InputInjector::kCenter, x, y); }
void mouseUpMiddle(int x, int y) { post(InputInjector::kOtherUp, InputInjector::kCenter, x, y); }

void mouseWheel(int dx, int dy)
{
    // The injector takes the vertical delta first.
    inputInjector()->postWheel(dy, dx);
}

// The meaning of x and y depends on the kind: a position relative to the grab rectangle for mouse
// records, the Qt key and character for keys, two deltas for the wheel.
void AppSharing::injectAppCtrl(int kind, int x, int y)
{
    const QList<uint64_t> shared = GetSharedWindows();
    if (shared.isEmpty())
        return;
    const bool mouse = kind >= sharing::kMouseMove && kind <= sharing::kMiddleUp;
    const GrabRect r = grabRect();
    // With the rectangle's left edge at 100, a mouse x of 20 becomes 120. Keys and the wheel add
    // 0, so for them the test below looks at the rectangle's corner alone.
    const int tx = r.left + (mouse ? x : 0);
    const int ty = r.top + (mouse ? y : 0);
    if (tx < 0 || ty < 0)
        return;
    // Mouse input stays on the shared picture: left of or above it would
    // reach other applications.
    if (mouse && (x < 0 || y < 0 || x > r.right - r.left + 1 || y > r.bottom - r.top + 1))
        return;
    // Only the first shared window is asked. Without focus the record is dropped, not kept for
    // later.
    if (!WindowHasFocus(shared.first()))
        return;
    switch (kind) {
    case sharing::kKeyUp: keyStroke(x, y, true); break;
    case sharing::kKeyDown: keyStroke(x, y, false); break;
    case sharing::kMouseMove: mouseMove(tx, ty); break;
    case sharing::kLeftDown: mouseDownLeft(tx, ty); break;
    case sharing::kLeftUp: mouseUpLeft(tx, ty); break;
    case sharing::kRightDown: mouseDownRight(tx, ty); break;
    case sharing::kRightUp: mouseUpRight(tx, ty); break;
    case sharing::kMiddleDown: mouseDownMiddle(tx, ty); break;
    case sharing::kMiddleUp: mouseUpMiddle(tx, ty); break;
    case sharing::kWheel: mouseWheel(int16_t(x), int16_t(y)); break;
    default: break;
    }
}
