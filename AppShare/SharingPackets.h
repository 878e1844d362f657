#pragma once
// The wire format of application sharing: the data packets of message 10
// (a flags word and a length before the payload: fragments of coded NAL units,
// or raw records when x is 4095) and the 12-byte control record of message
// 11 (remote input and the sharer's pointer).

#include "avmux_def.h"
#include "engine/Messages.h"

#include <cstdint>
#include <vector>

namespace sharing {

constexpr int kHeaderSize = kExtraDataSize;
constexpr int kMaxFragment = 960;          // payload bytes of one coded packet
constexpr int kRawX = 4095;             // x offset of a raw record
constexpr int kNoWindow = 63;           // window number of a window not in the list
constexpr int kMaxUnit = 1000000;       // bytes a viewer collects for one unit
constexpr int kDefaultStep = 3500;      // pacing step while the send rate is unlimited

// Raw record kinds (the y field of a raw record).
enum RawKind : int {
    kRawHide = 3,         // window no longer shared: 16 zero bytes
    kRawPointerImage = 4, // hot-spot x, hot-spot y, then an image file
};

// Control record kinds (bits 0-7 of word 8).
enum AppCtrlKind : int {
    kKeyUp = 1,
    kKeyDown = 2,
    kMouseMove = 3,
    kLeftDown = 4,
    kLeftUp = 5,
    kRightDown = 6,
    kRightUp = 7,
    kMiddleDown = 8,
    kMiddleUp = 9,
    kSharerPointer = 11,
    kWheel = 15,
};

// Flags word of a data packet. A window of -1 (not listed) travels as 63.
constexpr uint32_t flagsWord(int x, int y, int window, bool lastNal = false, bool unitEnd = false)
{
    return uint32_t(x) << 20 | ((uint32_t(y) << 8) & 0xFFF00u) | (uint32_t(window * 4) & 0xFCu) |
           (unitEnd ? 2u : 0u) | (lastNal ? 1u : 0u);
}

struct DataFlags {
    int x = 0;
    int y = 0;
    int window = 0;
    bool lastNal = false; // bit 0: last NAL unit of the picture
    bool unitEnd = false; // bit 1: decode what was collected for this window
    static DataFlags read(uint32_t w)
    {
        return DataFlags{int(w >> 20), int((w >> 8) & 0xFFF), int((w >> 2) & 63), (w & 1) != 0, (w & 2) != 0};
    }
};

// Header of a data packet into out[0..11].
void writeDataHeader(uint8_t *out, uint32_t flags, uint32_t payloadLength);

// Bytes of one pacing step at the send rate (kbit/s): a fiftieth of a
// second's worth, or kDefaultStep when the rate is 0 (unlimited).
int pacingStep(float kbps);

// How one NAL unit of `size` bytes goes out: packet lengths with their two
// flag bits, and whether the sender pauses after the packet.
struct Fragment {
    int length = 0;
    bool lastNal = false;
    bool unitEnd = false;
    bool pauseAfter = false;
};
std::vector<Fragment> splitUnit(int size, int step, bool lastNal, bool paced);

// The 12-byte control record: x at byte 4, kind in bits 0-15 and y in bits
// 16-31 of word 8.
void writeControl(uint8_t out[kHeaderSize], int kind, int32_t x, int y);

struct ControlRecord {
    int kind = 0;    // bits 0-7
    int32_t x = 0;
    uint16_t y = 0;  // signed for the wheel's vertical delta
};
// False for a record shorter than a header.
bool readControl(const uint8_t *message, int length, ControlRecord *out);

} // namespace sharing
