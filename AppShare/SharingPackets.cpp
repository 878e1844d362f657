/*
 * Packs and unpacks the headers and control records of application sharing, and plans how a NAL
 * unit is cut into packets that keep to the send rate.
 */
#include "SharingPackets.h"

#include <algorithm>

namespace sharing {

void writeDataHeader(uint8_t *out, uint32_t flags, uint32_t payloadLength)
{
    ExtraDataType h;
    h.type = msg::kSharingStream;
    h.word4 = flags;
    h.word8 = payloadLength;
    writeExtraData(h, out);
}

// At 1000 kbit/s a step is 2500 bytes. Negative rates and NaN also get the default.
int pacingStep(float kbps)
{
    if (!(kbps > 0.0f))
        return kDefaultStep;
    return std::max(1, int(kbps * 1000.0f / 8.0f / 50.0f));
}

std::vector<Fragment> splitUnit(int size, int step, bool lastNal, bool paced)
{
    std::vector<Fragment> out;
    step = std::max(step, 1);
    // Size 3000 with step 2500 gives 960, 960, 960 and 120 bytes. Only the first is followed by a
    // pause when paced, since 2040 bytes then fit one step, and only the last has unitEnd.
    for (int r = size; r > 0;) {
        const int g = std::min(step, r);
        Fragment p;
        p.length = std::min(g, kMaxFragment);
        p.lastNal = lastNal;
        p.unitEnd = g <= kMaxFragment && step >= r;
        p.pauseAfter = paced && step < r;
        out.push_back(p);
        r -= p.length;
    }
    return out;
}

void writeControl(uint8_t out[kHeaderSize], int kind, int32_t x, int y)
{
    ExtraDataType h;
    h.type = msg::kRemoteControl;
    h.word4 = uint32_t(x);
    h.word8 = (uint32_t(kind) & 0xFFFFu) | uint32_t(y) << 16;
    writeExtraData(h, out);
}

bool readControl(const uint8_t *message, int length, ControlRecord *out)
{
    ExtraDataType h;
    if (!readExtraData(message, length, &h))
        return false;
    out->kind = int(h.word8 & 0xFF);
    out->x = int32_t(h.word4);
    out->y = uint16_t(h.word8 >> 16);
    return true;
}

} // namespace sharing
