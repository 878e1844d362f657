// The playback side's cost of one 640-sample block (40 ms): every member's
// decoder fed one Speex packet and pulled once, for 1, 10 and 99 members.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/AudioDec.h"
#include "audio/CSpeechCodec.h"

namespace {

// Times one mixing step of playback: every decoder is pulled once and the frames are summed. The
// packets come from a single CSpeechCodec that encodes 100 blocks of a harmonic tone; the static
// inside packets() builds them on the first call, before the timed loop. In each iteration all
// decoders receive the same packet and stamp, untimed, and are then pulled under a manual clock.
const std::vector<std::vector<unsigned char>>& packets() {
    static const std::vector<std::vector<unsigned char>> p = [] {
        CSpeechCodec codec;
        std::vector<std::vector<unsigned char>> out;
        std::vector<short> block(640);
        char buf[1988];
        for (int n = 0; n < 100; n++) {
            for (int i = 0; i < 640; i++) {
                // Time runs on across blocks, so the tone has no jumps. 100 blocks last 4 s, which
                // is 600 periods of 150 Hz and 8 of the 2 Hz swell, so the signal also joins up
                // where the packet index wraps.
                double t = double(n * 640 + i) / 16000;
                double x = 0;
                for (int h = 1; h <= 8; h++) x += std::sin(2 * M_PI * 150 * h * t) / h;
                // The harmonic weights 1 + 1/2 + ... + 1/8 sum to about 2.72, so the peak stays
                // below 13600 and needs no clamp.
                block[i] = short(5000 * (0.6 + 0.4 * std::sin(2 * M_PI * 2 * t)) * x);
            }
            int len = codec.Encode(block.data(), nullptr, buf, sizeof buf);
            out.emplace_back(buf, buf + len);
        }
        return out;
    }();
    return p;
}

void GetFrameAllMembers(benchmark::State& state) {
    const int members = int(state.range(0));
    const auto& p = packets();
    std::vector<std::unique_ptr<AudioDec>> decs;
    for (int m = 0; m < members; m++) decs.push_back(std::make_unique<AudioDec>(nullptr, m + 1));
    unsigned short stamp = 0;
    size_t n = 0;
    double seconds = 0;
    int mix[640];
    for (auto _ : state) {
        for (auto& d : decs) {
            // AddBuffer takes a writable pointer, so each decoder gets its own copy and the shared
            // packets stay unchanged.
            std::vector<unsigned char> copy = p[n % p.size()];
            d->AddBuffer(copy.data(), int(copy.size()), stamp);
        }
        auto start = std::chrono::steady_clock::now();  // the pull only
        for (int& v : mix) v = 0;
        // The sum is held in int: 99 full-scale frames reach about 3.2 million, far beyond a
        // short.
        for (auto& d : decs) {
            short* f = d->GetFrame();
            for (int i = 0; i < 640; i++) mix[i] += f[i];
        }
        benchmark::DoNotOptimize(mix);
        auto end = std::chrono::steady_clock::now();
        double s = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(s);
        seconds += s;
        // Stamps step by the 40 ms of a block and wrap at 65536: 65520 is followed by 24.
        stamp = static_cast<unsigned short>(stamp + 40);
        n++;
    }
    // Mean pull time over the block's duration: 0.4 ms per iteration gives 1 %.
    state.counters["share_of_40ms_%"] = 100.0 * seconds / double(state.iterations()) / 0.040;
}

}  // namespace

BENCHMARK(GetFrameAllMembers)->Arg(1)->Arg(10)->Arg(99)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
