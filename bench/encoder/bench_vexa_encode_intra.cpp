// Speed of the encoder's intra pictures (Intra 4x4 / 16x16 analysis, CAVLC,
// and with Intra 8x8 in High profile) at 640x480 and 1280x720, one slice
// and byte-limited slices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "src/VEXALibStatic/comp_lib/encoder.h"

namespace {

// A sample is a ramp of 0 to 127, plus 64, plus 0 to 15 of noise from the top four bits of seed,
// so it stays within 64 to 206 and cannot wrap in a byte. At x 10, y 20 the ramp is 50 and the
// sample 114 to 129. The seed restarts at 1 on each call, so runs encode the same picture.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t seed = 1;
  for (size_t i = 0; i < pic.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int x = static_cast<int>(i % static_cast<size_t>(w)), y = static_cast<int>(i / static_cast<size_t>(w));
    pic[i] = static_cast<uint8_t>(((x * 3 + y) & 127) + 64 + static_cast<int>(seed >> 28));
  }
  return pic;
}

void BM_EncodeIntra(benchmark::State &state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int slice_mode = static_cast<int>(state.range(2));
  enc_config_t cfg{};
  cfg.intra_8x8 = static_cast<int>(state.range(3));
  void *enc = InitEncode(w, h, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  if (!enc) {
    state.SkipWithError("InitEncode refused");
    return;
  }
  const std::vector<uint8_t> pic = Picture(w, h);
  // Both sides round up to multiples of 16, so a height of 1080 would count as 1088; 640x480 gives
  // 921600 bytes, twice the raw picture.
  std::vector<uint8_t> out(static_cast<size_t>((w + 15) / 16 * 16) * ((h + 15) / 16 * 16) * 3);
  int32_t *sizes = nullptr, len = 0;
  uint8_t *rec = nullptr;
  int64_t bytes = 0;
  for (auto _ : state) {
    Encode(enc, pic.data(), 28, 1, nullptr, slice_mode, 960, 0, 0, out.data(), &sizes, &len, &rec);
    // len describes one picture, so it is added before the next call overwrites it.
    bytes += len;
    benchmark::DoNotOptimize(rec);
  }
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  ExitEncoder(enc);
}

BENCHMARK(BM_EncodeIntra)
    ->ArgNames({"w", "h", "slice_mode", "intra8x8"})
    ->Args({640, 480, 0, 0})
    ->Args({640, 480, 2, 0})
    ->Args({1280, 720, 2, 0})
    ->Args({640, 480, 2, 1})
    ->Args({1280, 720, 2, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
