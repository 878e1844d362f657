// Decoding speed of the Vexa decoder over x264 streams made at start-up
// (1280x720 test source with noise): intra-only and P pictures, CAVLC.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/decoder.h"

namespace {

std::vector<uint8_t> MakeStream(const std::string &name, const std::string &opts) {
  const std::string dir = "/tmp/bench_vexa_decode";
  const std::string src = dir + "/src.y4m", out = dir + "/" + name + ".264";
  std::string cmd = "mkdir -p " + dir + " && [ -f " + src + " ] || ffmpeg -nostdin -loglevel error -y "
                    "-f lavfi -i 'testsrc2=size=1280x720:rate=25,noise=alls=16:allf=t' -frames:v 10 "
                    "-pix_fmt yuv420p " + src;
  if (std::system(cmd.c_str()) != 0) return {};
  cmd = "x264 --quiet --bframes 0 --weightp 0 --no-cabac --profile high " + opts + " -o " + out + " " +
        src + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> d;
  FILE *f = std::fopen(out.c_str(), "rb");
  if (!f) return {};
  int ch;
  while ((ch = std::fgetc(f)) != EOF) d.push_back(uint8_t(ch));
  std::fclose(f);
  return d;
}

void DecodeAll(benchmark::State &state, const std::vector<uint8_t> &s) {
  if (s.empty()) {
    state.SkipWithError("x264 or ffmpeg missing");
    return;
  }
  // NAL unit boundaries once, outside the timing.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  starts.push_back(s.size());
  int64_t pictures = 0;
  for (auto _ : state) {
    void *h = InitDecode(0);
    uint8_t *pic;
    uint32_t w, hh;
    int32_t cf, st;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
      const uint8_t *p = s.data() + starts[k];
      const int32_t len = int32_t(starts[k + 1] - starts[k]);
      if (Decode(h, p, len, &pic, &w, &hh, &cf, &st) == 8) {
        ++pictures;
        Decode(h, p, len, &pic, &w, &hh, &cf, &st);
      }
    }
    if (Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st) == 8) ++pictures;
    ExitDecoder(h);
  }
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_Decode720pIntra(benchmark::State &state) {
  static const std::vector<uint8_t> s = MakeStream("intra", "--keyint 1 --qp 26");
  DecodeAll(state, s);
}
BENCHMARK(BM_Decode720pIntra)->Unit(benchmark::kMillisecond);

void BM_Decode720pP(benchmark::State &state) {
  static const std::vector<uint8_t> s = MakeStream("p", "--keyint 30 --qp 26 --ref 3");
  DecodeAll(state, s);
}
BENCHMARK(BM_Decode720pP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
