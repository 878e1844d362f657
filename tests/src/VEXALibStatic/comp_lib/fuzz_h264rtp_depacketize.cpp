// Arbitrary payload sequences through both receive modes: never a read
// past a packet, never unbounded growth, every handed-out unit in bounds and
// behind a start code.
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    H264RTP_Context* ctx = H264RTP_Open(0, 0, data[0] & 1);
    if (!ctx)
        return 0;
    // Records: [length, flags, payload...]; flags bit 0 = end of AU,
    // bits 1-2 = time stamp step.
    size_t pos = 1;
    uint64_t ts = 1;
    while (pos + 2 <= size) {
        size_t len = data[pos];
        const uint8_t flags = data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        std::unique_ptr<uint8_t[]> payload(new uint8_t[len ? len : 1]);
        std::memcpy(payload.get(), data + pos, len);
        pos += len;
        ts += (flags >> 1) & 3;
        uint8_t* au = nullptr;
        uint32_t auLen = 0;
        const int rc = H264RTP_Depacketize(ctx, payload.get(), int(len), ts, flags & 1, &au, &auLen);
        if (rc < 0 || (au && auLen > uint32_t(kH264RtpMaxAccessUnit)))
            __builtin_trap();
        // Whole units only: a handed-out access unit begins with a start code
        // and a unit behind it.
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (au && auLen && (auLen < 5 || std::memcmp(au, kStart, 4) != 0))
            __builtin_trap();
        if (au && auLen) {
            // Touch both ends so ASan checks the handed-out range.
            volatile uint8_t first = au[0], last = au[auLen - 1];
            (void)first;
            (void)last;
        }
    }
    H264RTP_Close(ctx);
    return 0;
}
