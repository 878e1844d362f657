// Throughput of the encoder's bit writer: escaped Exp-Golomb fields and
// CAVLC residual blocks of typical and dense content.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"

using namespace vexa;

namespace {

// Each pass sets up a new Bitstream on the same buffer, so buf has to hold one pass of 4096
// fields, not the whole run.
void BM_ExpGolombFields(benchmark::State &state) {
  std::vector<uint8_t> buf(1 << 22);
  std::mt19937 rng(1);
  std::vector<int> values(4096);
  // The remainder is taken while the draw is unsigned, so it is 0 to 63 and the fields run from
  // -32 to 31.
  for (int &v : values) v = static_cast<int>(rng() % 64) - 32;
  for (auto _ : state) {
    Bitstream bs;
    InitBitWriter(&bs, buf.data(), static_cast<int>(buf.size()), true);
    for (int v : values) Se_v("b", v, &bs);
    TerminateBitstream(&bs);
    benchmark::DoNotOptimize(bs.byte_pos);
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_ExpGolombFields);

// state.range(0): percentage of non-zero coefficients in a block.
void BM_CavlcBlocks(benchmark::State &state) {
  std::vector<uint8_t> buf(1 << 24);
  std::mt19937 rng(2);
  const int blocks = 4096;
  std::vector<int16_t> levels(blocks * kCoeffListSize), runs(blocks * kCoeffListSize);
  for (int b = 0; b < blocks; ++b) {
    int k = 0, zeros = 0;
    for (int pos = 0; pos < 16; ++pos) {
      // Draws run from 0 to 99, so an argument of 10 keeps about 1.6 of the 16 positions on
      // average and 90 about 14.4.
      if (static_cast<int>(rng() % 100) >= state.range(0)) {
        ++zeros;
        continue;
      }
      const int m = (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 40) : 1;
      levels[b * kCoeffListSize + k] = static_cast<int16_t>((rng() & 1) ? -m : m);
      // A run counts the zeros since the previous non-zero position: non-zeros at 0, 3 and 4 store
      // runs 0, 2 and 0. Zeros after the last one are dropped, and unused entries keep the
      // vector's initial 0.
      runs[b * kCoeffListSize + k] = static_cast<int16_t>(zeros);
      ++k;
      zeros = 0;
    }
  }
  for (auto _ : state) {
    Bitstream bs;
    InitBitWriter(&bs, buf.data(), static_cast<int>(buf.size()), true);
    for (int b = 0; b < blocks; ++b) {
      int count = 16;
      WriteCoeff4x4_CAVLC(kCavlcLumaCoder, &bs, &levels[b * kCoeffListSize], &runs[b * kCoeffListSize], b & 3, count);
    }
    TerminateBitstream(&bs);
    benchmark::DoNotOptimize(bs.byte_pos);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_CavlcBlocks)->Arg(10)->Arg(40)->Arg(90);

}  // namespace

BENCHMARK_MAIN();
