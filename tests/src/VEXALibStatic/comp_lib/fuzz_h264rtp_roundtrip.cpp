// Any Annex B access unit that packetizes must come back from the
// depacketizer as the same NAL units, each behind a 4-byte start code
// (parameter sets first when mode 1 aggregated them, and none in mode 1
// when the access unit does not begin with an SPS).
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 65536)
        return 0;
    const uint32_t mode = data[0] & 1;
    const uint32_t mtu = kH264RtpMinMtu + data[1] * 4u;
    const uint8_t* au = data + 2;
    const int len = int(size - 2);

    // The NAL units as the packetizer sees them.
    std::vector<std::vector<uint8_t>> nals;
    for (int pos = 0; pos < len;) {
        int type = 0, sc = 0, last = 0;
        const int n = h264_get_next_nalu(au + pos, len - pos, &type, &sc, &last);
        if (n <= 0)
            break;
        if (n > sc) {
            // Payload-format types inside an access unit are not H.264 units.
            if (type == 0 || type >= 24)
                return 0;
            nals.emplace_back(au + pos + sc, au + pos + n);
        }
        pos += n;
    }

    H264RTP_Context* send = H264RTP_Open(mtu, 1, mode);
    uint8_t* packets = nullptr;
    uint32_t* sizes = nullptr;
    if (!send || H264RTP_PacketizeAU(send, au, len, &packets, &sizes) != 0) {
        H264RTP_Close(send);
        return 0;
    }
    std::vector<std::vector<uint8_t>> payloads;
    for (uint32_t* s = sizes; *s; packets += *s, ++s) {
        if (*s > mtu - 12 && !(mode == 1 && (packets[0] & 0x1F) == 24))
            __builtin_trap();
        payloads.emplace_back(packets, packets + *s);
    }
    const bool aggregated = mode == 1 && !payloads.empty() && (payloads[0][0] & 0x1F) == 24;
    H264RTP_Close(send);

    std::vector<uint8_t> expected;
    auto add = [&expected](const std::vector<uint8_t>& n) {
        expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), n.begin(), n.end());
    };
    auto isParameterSet = [](const std::vector<uint8_t>& n) { return (n[0] & 0x1F) == 7 || (n[0] & 0x1F) == 8; };
    // Mode 1 sends parameter sets only with an access unit that begins with an SPS.
    const bool sendsParameterSets = mode == 0 || (!nals.empty() && (nals[0][0] & 0x1F) == 7);
    for (const auto& n : nals)
        if (aggregated && isParameterSet(n))
            add(n);
    for (const auto& n : nals)
        if (!isParameterSet(n) || (!aggregated && sendsParameterSets))
            add(n);

    H264RTP_Context* recv = H264RTP_Open(0, 0, mode);
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (H264RTP_Depacketize(recv, payloads[i].data(), int(payloads[i].size()), 90000, i + 1 == payloads.size(),
                                &out, &outLen) != 0)
            __builtin_trap();
    }
    if (!payloads.empty() && (outLen != expected.size() || std::memcmp(out, expected.data(), outLen) != 0))
        __builtin_trap();
    H264RTP_Close(recv);
    return 0;
}
