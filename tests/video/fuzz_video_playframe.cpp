// Received video messages of any content and order into a decoder session's
// receiving side: the loss checks, the clock, the mode-1 ordering, the
// depacketizer and the ring must refuse what they cannot use and never read
// past the message. The session's thread is not started, so queued units are
// only counted; close() between runs empties the ring.

#include "engine/ChannelTable.h"
#include "video/DecoderSession.h"
#include "video/VideoMessages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
DecoderSession *session()
{
    static DecoderSession *s = [] {
        clr_numlist("Ann/ann@example.org");
        set_cname("Bob/bob@example.org");
        video::VideoSenders senders;
        senders.toAll = [](const uint8_t *, int, int, bool) { return 0; };
        senders.toSlot = [](const uint8_t *, int, int, int, bool) { return 0; };
        video::setVideoSenders(senders);
        int err = 0;
        return new DecoderSession(nullptr, 0, 1, err);
    }();
    return s;
}
} // namespace

// Input: records of [2-byte length][12-byte header + payload of that length].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DecoderSession *s = session();
    size_t pos = 0;
    int units = 0;
    while (pos + 2 <= size && units < 15) {
        const size_t len = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
        pos += 2;
        if (len < kExtraDataSize || len > size - pos)
            break;
        // An exact copy, so the sanitizer sees any read past the message.
        std::vector<uint8_t> m(data + pos, data + pos + len);
        pos += len;
        const uint32_t w8 = getLe32(m.data() + 8);
        const int last = int((w8 >> 16) & 1);
        s->PlayFrame(m.data(), int(len) - kExtraDataSize, last, int((w8 >> 17) & 0x3FFF), int((w8 >> 12) & 0xF));
        units += last;
    }
    s->close();
    return 0;
}
