// SIMD against portable kernels, family by family. Each benchmark runs the
// kernel through the table that InitBlockSxdFct / InitMbKernels fill for the
// mask given as the second argument (0 = portable, else the processor's).
// Goals: 16x16 SAD, SATD and SSD at least 4x faster with SIMD, the 16x16
// transforms at least 3x.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

// The inputs and the three kernel tables for one run. The generator has a fixed seed, so the
// portable and the SIMD run work on identical samples, coefficients and weights.
struct Fixture {
  BlockSxdKernels sxd;
  MbKernels mb;
  DecKernels dec;
  std::vector<uint8_t> a, b;
  std::vector<int16_t> coef;
  int32_t quant[16], offsets[16];
  int16_t dequant[16];
  explicit Fixture(bool simd) : a(64 * 64), b(64 * 64), coef(256) {
    // A mask of 0 selects the portable kernels. InitMbKernels also receives the sxd table, so that
    // one is filled before it.
    const uint32_t caps = simd ? GetCpuCapsFromCpuid() : 0;
    InitBlockSxdFct(caps, &sxd);
    InitMbKernels(caps, CHROMA_420, &sxd, &mb);
    InitDecKernels(caps, &dec);
    std::mt19937 rng(1);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    // Gives values from -256 to 255. The inner cast comes before the subtraction because the
    // generator's type is unsigned: 100 - 256 must become -156 and not wrap.
    for (auto& v : coef) v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
    uint8_t w[16];
    // Weights from 6 to 25, from which the next call derives the quant and dequant rows used by
    // the quantiser benchmarks.
    for (auto& v : w) v = static_cast<uint8_t>(6 + rng() % 20);
    BuildQuantRows4x4(w, 4, quant, dequant);
    for (auto& o : offsets) o = 682 << 8;
  }
};

// GCC vectorises the 16-wide rows of the portable SAD and SSD on its own
// (psadbw, pmaddwd), so they are also measured against a scalar loop.
#if defined(__GNUC__) && !defined(__clang__)
#define VEXA_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))
#else
// Other compilers get noinline only, since the optimize attribute belongs to GCC.
#define VEXA_SCALAR __attribute__((noinline))
#endif
// Subtracts the smaller sample from the larger, so each term is non-negative. The sum is at most
// 256 * 255 = 65280.
VEXA_SCALAR uint32_t scalarSad16x16(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  uint32_t sum = 0;
  for (int y = 0; y < 16; ++y, s += ss, r += rs)
    for (int x = 0; x < 16; ++x) sum += static_cast<uint32_t>(s[x] > r[x] ? s[x] - r[x] : r[x] - s[x]);
  return sum;
}
// The largest sum, 256 * 255 * 255 = 16646400, fits easily in 32 bits.
VEXA_SCALAR uint32_t scalarSsd16x16(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  uint32_t sum = 0;
  for (int y = 0; y < 16; ++y, s += ss, r += rs)
    for (int x = 0; x < 16; ++x) {
      int d = s[x] - r[x];
      sum += static_cast<uint32_t>(d * d);
    }
  return sum;
}

const char* label(bool simd) { return simd ? "simd" : "portable"; }

// range(0) is the block type that indexes the table and range(1) the SIMD flag. The offsets 3 and
// 5 put both blocks at odd addresses, so the kernels are timed on unaligned data; the 64-byte
// pitch keeps a 16x16 block well inside the 64x64 buffers.
void BM_Sad(benchmark::State& st) {
  Fixture f(st.range(1));
  const int type = static_cast<int>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(f.sxd.BlockSadFct[type](f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel(label(st.range(1)));
}
void BM_Ssd(benchmark::State& st) {
  Fixture f(st.range(1));
  const int type = static_cast<int>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(f.sxd.BlockSsdFct[type](f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel(label(st.range(1)));
}
void BM_Satd(benchmark::State& st) {
  Fixture f(st.range(1));
  const int type = static_cast<int>(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(f.sxd.BlockSatdFct[type](f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel(label(st.range(1)));
}
// The residual is written with a pitch of 16, so 256 entries hold even the largest block, 16x16.
void BM_Sub(benchmark::State& st) {
  Fixture f(st.range(1));
  const int type = static_cast<int>(st.range(0));
  int16_t res[256];
  for (auto _ : st) {
    f.sxd.BlockSubFct[type](f.a.data() + 3, 64, f.b.data() + 5, 64, res, 16);
    benchmark::DoNotOptimize(res);
  }
  st.SetLabel(label(st.range(1)));
}
// The block size is fixed here, so the SIMD flag moves to range(0). The same holds for the
// benchmarks down to the quantisers.
void BM_Satd8x8Transform(benchmark::State& st) {
  Fixture f(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(f.mb.Satd8x8Fct(f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel(label(st.range(0)));
}
void BM_DistI16x16(benchmark::State& st) {
  Fixture f(st.range(0));
  const uint8_t* rows[16];
  // This kernel takes its second block as sixteen row pointers, here pointing to consecutive rows
  // of b, 64 bytes apart.
  for (int y = 0; y < 16; ++y) rows[y] = f.b.data() + 64 * y;
  for (auto _ : st) benchmark::DoNotOptimize(f.mb.DistI16x16Fct(f.a.data(), 64, rows, 1 << 30));
  st.SetLabel(label(st.range(0)));
}
void BM_SubDct16x16(benchmark::State& st) {
  Fixture f(st.range(0));
  for (auto _ : st) {
    // The coefficients go into f.coef, over the random ones. That disturbs no other benchmark,
    // because each run builds its own Fixture.
    f.mb.SubDct16x16Fct(f.a.data() + 3, f.b.data() + 5, 64, 64, f.coef.data());
    benchmark::DoNotOptimize(f.coef.data());
  }
  st.SetLabel(label(st.range(0)));
}
void BM_IdctAdd16x16(benchmark::State& st) {
  Fixture f(st.range(0));
  uint8_t out[16 * 16];
  for (auto _ : st) {
    // The prediction is read with a pitch of 64, while the result is packed with a pitch of 16,
    // which is why out needs only 256 bytes.
    f.mb.IdctAdd16x16Fct(f.coef.data(), f.b.data() + 5, out, 64, 16);
    benchmark::DoNotOptimize(out);
  }
  st.SetLabel(label(st.range(0)));
}
void BM_IdctAdd4x4Dec(benchmark::State& st) {
  Fixture f(st.range(0));
  uint8_t out[16];
  for (auto _ : st) {
    // Same arrangement as the 16x16 case, but from the decoder's table and with an output pitch of
    // 4.
    f.dec.IdctAdd4x4DecFct(f.coef.data(), f.b.data() + 5, out, 64, 4);
    benchmark::DoNotOptimize(out);
  }
  st.SetLabel(label(st.range(0)));
}
void BM_MbQuantDequantQM(benchmark::State& st) {
  Fixture f(st.range(0));
  std::vector<int16_t> c(256), dq(256);
  for (auto _ : st) {
    // c is handed to the kernel as writable, so it is reloaded to give each round the same
    // coefficients. The copy is timed too, equally for both kernel sets; c already has the right
    // size, so nothing is allocated.
    c = f.coef;
    f.mb.MbQuantDequantTrafo4x4QMFct(c.data(), dq.data(), f.quant, f.dequant, f.offsets, 19, 4);
    benchmark::DoNotOptimize(dq.data());
  }
  st.SetLabel(label(st.range(0)));
}
void BM_QuantDequant16x16(benchmark::State& st) {
  Fixture f(st.range(0));
  std::vector<int16_t> c(256), dq(256);
  for (auto _ : st) {
    // Reloaded for the same reason as in BM_MbQuantDequantQM.
    c = f.coef;
    f.mb.QuantDequant16x16Fct(c.data(), dq.data(), f.quant, f.dequant, 4, 4);
    benchmark::DoNotOptimize(dq.data());
  }
  st.SetLabel(label(st.range(0)));
}

void BM_ScalarSad16x16(benchmark::State& st) {
  // Needed only for the same a and b as BM_Sad uses, so the scalar figure compares directly with
  // its 16x16 runs; the tables are not used.
  Fixture f(false);
  for (auto _ : st) benchmark::DoNotOptimize(scalarSad16x16(f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel("scalar");
}
void BM_ScalarSsd16x16(benchmark::State& st) {
  Fixture f(false);
  for (auto _ : st) benchmark::DoNotOptimize(scalarSsd16x16(f.a.data() + 3, 64, f.b.data() + 5, 64));
  st.SetLabel("scalar");
}

// Registers six runs, three block types times two kernel sets, in the order the benchmarks read
// them: type in range(0), SIMD flag in range(1).
void Families(benchmark::internal::Benchmark* b) {
  for (int type : {BLOCK_16x16, BLOCK_8x8, BLOCK_4x4})
    for (int simd : {0, 1}) b->Args({type, simd});
}

}  // namespace

BENCHMARK(BM_ScalarSad16x16);
BENCHMARK(BM_ScalarSsd16x16);
BENCHMARK(BM_Sad)->Apply(Families);
BENCHMARK(BM_Ssd)->Apply(Families);
BENCHMARK(BM_Satd)->Apply(Families);
BENCHMARK(BM_Sub)->Apply(Families);
BENCHMARK(BM_Satd8x8Transform)->Arg(0)->Arg(1);
BENCHMARK(BM_DistI16x16)->Arg(0)->Arg(1);
BENCHMARK(BM_SubDct16x16)->Arg(0)->Arg(1);
BENCHMARK(BM_IdctAdd16x16)->Arg(0)->Arg(1);
BENCHMARK(BM_IdctAdd4x4Dec)->Arg(0)->Arg(1);
BENCHMARK(BM_MbQuantDequantQM)->Arg(0)->Arg(1);
BENCHMARK(BM_QuantDequant16x16)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
