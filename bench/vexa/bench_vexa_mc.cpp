// Motion-compensation kernels, SIMD against portable: the six one-dimensional
// luma positions (luma_mc_table row 3 against row 0), the half-sample plane
// filters over a 720p-sized picture, the averaging kernels and the
// encoder's intra kernels (all 16x16 modes, all nine 4x4 residuals).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/intrapred_kernels.h"
#include "src/VEXALibStatic/comp_lib/mc.h"

namespace {

// The pitch is 1344, a 1280-wide picture plus 64 samples of margin.
constexpr int kPitch = 1280 + 64;

// Each plane has 96 rows. src gets the same random samples in each run through the fixed seed; dst
// and tmp start as zeros.
struct Planes {
  std::vector<uint8_t> src, dst;
  std::vector<int16_t> tmp;
  Planes() : src(kPitch * 96), dst(kPitch * 96), tmp(kPitch * 96) {
    std::mt19937 rng(1);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
  }
};

const char* label(bool simd) { return simd ? "simd" : "portable"; }

// range(0): fractional position 4 * dy + dx; range(1): block size; range(2): SIMD.
void BM_LumaMc(benchmark::State& st) {
  Planes p;
  const int frac = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
  const LumaMcFn fn = luma_mc_table[st.range(2) ? 3 : 0][frac];
  // Starts 8 rows down and 11 samples in, so filter taps reaching above and to the left still read
  // inside the plane.
  const uint8_t* s = p.src.data() + 8 * kPitch + 11;
  for (auto _ : st) {
    // Splits the position into dx = frac & 3 and dy = frac >> 2: 3 gives dx 3, dy 0, and 12 gives
    // dx 0, dy 3.
    fn(p.dst.data(), s, 16, kPitch, frac & 3, frac >> 2, n, n);
    benchmark::DoNotOptimize(p.dst.data());
  }
  st.SetLabel(label(st.range(2)));
}

// A mask of 0 gives the portable kernels, otherwise the processor's own capabilities decide.
McKernels kernels(bool simd) {
  McKernels k;
  InitFunctionPointersMc(simd ? GetCpuCapsFromCpuid() : 0, &k);
  return k;
}

// One 1296-wide row band of 64 rows through each filter.
void BM_Filter(benchmark::State& st) {
  Planes p;
  const McKernels k = kernels(st.range(1));
  const int w = 1296, h = 64;
  // Leaves margins around the band: 8 rows above and 24 below, 16 samples to the left and 1344 -
  // 16 - 1296 = 32 to the right.
  const size_t o = 8 * kPitch + 16;
  for (auto _ : st) {
    // The switch sits inside the timed loop, but it is one branch against 1296 * 64 = 82944
    // samples per round.
    switch (st.range(0)) {
      case 0: k.Filter_hh(p.dst.data() + o, p.tmp.data() + o, p.src.data() + o, kPitch, w, h); break;
      case 1: k.Filter_hv(p.dst.data() + o, p.src.data() + o, kPitch, w, h); break;
      default: k.Filter_hc(p.dst.data() + o, p.tmp.data() + o, kPitch, w, h); break;
    }
    benchmark::DoNotOptimize(p.dst.data());
  }
  static const char* names[] = {"hh", "hv", "hc"};
  st.SetLabel(std::string(names[st.range(0)]) + " " + label(st.range(1)));
  st.SetItemsProcessed(st.iterations() * w * h);
}

void BM_Avg(benchmark::State& st) {
  Planes p;
  const McKernels k = kernels(st.range(1));
  const int wi = static_cast<int>(st.range(0));
  for (auto _ : st) {
    // wi picks the table entry, and each call covers 16 rows. The first source starts at an odd
    // offset, so it is read unaligned.
    k.GetPixelAvg[wi](p.dst.data(), 16, p.src.data() + 1, kPitch, p.src.data() + 3 * kPitch, kPitch, 16);
    benchmark::DoNotOptimize(p.dst.data());
  }
  st.SetLabel(label(st.range(1)));
}

void BM_Intra16x16(benchmark::State& st) {
  Planes p;
  const bool simd = st.range(0);
  // Starting one sample in keeps up[-1], the corner, inside the plane. left is a run of
  // consecutive samples, not a column of the picture.
  const uint8_t* up = p.src.data() + 1;
  const uint8_t* left = p.src.data() + 40;
  const int avail[2] = {1, 1};
  uint8_t out[4][256];
  for (auto _ : st) {
    // These kernels are called by name and not through a table, so the flag chooses between two
    // sets of calls. In each set the first call fills three predictions and the second the plane
    // one.
    if (simd) {
      IntraPred_Luma_16x16_DcVerHor_mmx_x64(up, left, out[0], out[1], out[2], avail);
      IntraPred_Luma_16x16_Plane_mmx_x64(up, left, out[3]);
    } else {
      IntraPred_Luma_16x16_DcVerHor(up, left, out[0], out[1], out[2], avail);
      IntraPred_Luma_16x16_Plane(up, left, out[3]);
    }
    benchmark::DoNotOptimize(out);
  }
  st.SetLabel(label(simd));
}

void BM_Intra4x4(benchmark::State& st) {
  Planes p;
  const bool simd = st.range(0);
  const uint8_t* src = p.src.data() + 4 * kPitch + 16;
  // The row directly above src; the left neighbours are taken from src - 1 at the same pitch.
  const uint8_t* up = p.src.data() + 3 * kPitch + 16;
  // nb and wide start uninitialised, so the order of calls matters: the two PredData calls prepare
  // nb, the Dc call then receives src along with wide, and the remaining calls work from wide and
  // nb alone. res has room for nine residuals of 16 values.
  int16_t nb[kNbSize], wide[16], res[9 * 16];
  for (auto _ : st) {
    if (simd) {
      PredData_Block_Up_Intra_4x4_mmx_x64(up, up, nb, 1, 1, 0);
      PredData_Block_Left_Intra_4x4_mmx_x64(src - 1, kPitch, nb, up, 1);
      IntraPred_Luma_4x4_Dc_mmx_x64(src, kPitch, res, wide, nb, 1, 1);
      IntraPred_Luma_4x4_Vert_mmx_x64(wide, res, nb);
      IntraPred_Luma_4x4_Hor_mmx_x64(wide, res, nb);
      IntraPred_Luma_4x4_Hor_Vert_mmx_x64(wide, res, nb);
    } else {
      PredData_Block_Up_Intra_4x4(up, up, nb, 1, 1, 0);
      PredData_Block_Left_Intra_4x4(src - 1, kPitch, nb, up, 1);
      IntraPred_Luma_4x4_Dc(src, kPitch, res, wide, nb, 1, 1);
      IntraPred_Luma_4x4_Vert(wide, res, nb);
      IntraPred_Luma_4x4_Hor(wide, res, nb);
      IntraPred_Luma_4x4_Hor_Vert(wide, res, nb);
    }
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel(label(simd));
}

}  // namespace

BENCHMARK(BM_Intra16x16)->Arg(0)->Arg(1);
BENCHMARK(BM_Intra4x4)->Arg(0)->Arg(1);
// Positions 1 to 3 are horizontal and 4, 8 and 12 vertical; with three sizes and two kernel sets
// this makes 36 runs.
BENCHMARK(BM_LumaMc)->ArgsProduct({{1, 2, 3, 4, 8, 12}, {4, 8, 16}, {0, 1}});
BENCHMARK(BM_Filter)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Avg)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK_MAIN();
