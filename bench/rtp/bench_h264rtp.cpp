/*
 * Times the H.264 RTP packetizer and depacketizer on a synthetic access unit, in packetization
 * modes 0 and 1. Both benchmarks build the same input for a mode; the receiving one first
 * packetizes it once, untimed, and keeps copies of the payloads to replay. Rates are given in
 * bytes of the access unit.
 */
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// An access unit of SPS, PPS and slices of the given size (no start-code
// emulation inside), 4-byte start codes.
std::vector<uint8_t> accessUnit(size_t sliceBytes, int slices)
{
    std::vector<uint8_t> au;
    // Appends a start code, the header byte and n - 1 filler bytes, so n counts the header. The
    // filler runs from 0x10 to 0xD7 and has no zeros, which is why no start code can arise inside
    // a unit.
    auto add = [&au](uint8_t header, size_t n) {
        au.insert(au.end(), {0, 0, 0, 1, header});
        for (size_t i = 1; i < n; ++i)
            au.push_back(uint8_t(0x10 + i % 200));
    };
    add(0x67, 14);
    add(0x68, 5);
    for (int s = 0; s < slices; ++s)
        add(0x65, sliceBytes);
    return au;
}

void BM_PacketizeAU(benchmark::State& state)
{
    const uint32_t mode = uint32_t(state.range(0));
    // Mode 0 needs units within the limit: many small slices; mode 1 one big one.
    const std::vector<uint8_t> au = mode == 0 ? accessUnit(900, 40) : accessUnit(36000, 1);
    H264RTP_Context* ctx = H264RTP_Open(974, 1, mode);
    uint8_t* packets;
    uint32_t* sizes;
    for (auto _ : state) {
        H264RTP_PacketizeAU(ctx, au.data(), int(au.size()), &packets, &sizes);
        benchmark::DoNotOptimize(packets);
    }
    H264RTP_Close(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(au.size()));
}

void BM_Depacketize(benchmark::State& state)
{
    const uint32_t mode = uint32_t(state.range(0));
    const std::vector<uint8_t> au = mode == 0 ? accessUnit(900, 40) : accessUnit(36000, 1);
    H264RTP_Context* send = H264RTP_Open(974, 1, mode);
    uint8_t* packets;
    uint32_t* sizes;
    H264RTP_PacketizeAU(send, au.data(), int(au.size()), &packets, &sizes);
    std::vector<std::vector<uint8_t>> payloads;
    // The packets lie back to back and a size of zero ends the list. Each is copied, so the
    // payloads outlast the closing of the sender.
    for (uint32_t* s = sizes; *s; packets += *s, ++s)
        payloads.emplace_back(packets, packets + *s);
    H264RTP_Close(send);

    H264RTP_Context* recv = H264RTP_Open(0, 0, mode);
    uint64_t ts = 1;
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        // Only the last payload carries the end flag, and ts rises by one per round so that each
        // replay counts as a new access unit.
        for (size_t i = 0; i < payloads.size(); ++i)
            H264RTP_Depacketize(recv, payloads[i].data(), int(payloads[i].size()), ts, i + 1 == payloads.size(), &out,
                                &outLen);
        benchmark::DoNotOptimize(out);
        ++ts;
    }
    H264RTP_Close(recv);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(au.size()));
}

} // namespace

BENCHMARK(BM_PacketizeAU)->Arg(0)->Arg(1);
BENCHMARK(BM_Depacketize)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
