// Throughput of the CABAC engines: context-coded bins of skewed and of
// even statistics, and bypass bins, encoded and decoded.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cabac_dec.h"
#include "src/VEXALibStatic/comp_lib/cabac_enc.h"

using namespace vexa;

namespace {

// Encodes and decodes a fixed sequence of 65536 bins spread over 16 contexts, or all bypass.
// make_stream draws the bins from a fixed seed and codes them once; the encode benchmark repeats
// that coding, and the decode benchmark reads the resulting bytes. The decoder must start from the
// same context state and ask for the same context at each bin as the encoder did, since the stream
// itself carries neither.
constexpr int kBins = 1 << 16;
constexpr int kContexts = 16;

struct Stream {
  std::vector<int> bins, ctx;  // ctx -1: bypass
  std::vector<uint8_t> coded;
};

// state.range(0): percentage of bins that follow the context's most
// probable symbol (50: even statistics); range(1): 1 for bypass bins.
Stream make_stream(int follow_pct, bool bypass) {
  Stream s;
  std::mt19937 rng(3);
  // These contexts never adapt: the bins follow the starting MPS, while the contexts that adapt
  // during coding are the separate ctx below.
  std::vector<BiContextType> model(kContexts, BiContextType{20, 0});
  for (int i = 0; i < kBins; ++i) {
    int c = bypass ? -1 : static_cast<int>(rng() % kContexts);
    // A bin that does not follow is a coin flip and may still equal the MPS: 95 gives about 95 + 5
    // / 2 = 97.5 % matching bins, 50 gives about 75 %.
    int bin = static_cast<int>(rng() % 100) < follow_pct ? (c >= 0 ? model[c].MPS : 0)
                                                         : static_cast<int>(rng() & 1);
    s.bins.push_back(bin);
    s.ctx.push_back(c);
  }
  // Room for about two bits per bin, 16448 bytes; bypass bins cost one bit each, about 8192 bytes.
  s.coded.resize(kBins / 4 + 64);
  EncodingEnvironment ee;
  arienco_start_encoding(&ee, s.coded.data(), static_cast<int>(s.coded.size()), 0, 0);
  std::vector<BiContextType> ctx(kContexts, BiContextType{20, 0});
  for (int i = 0; i < kBins; ++i) {
    if (s.ctx[i] < 0) {
      biari_encode_symbol_eq_prob(&ee, s.bins[i]);
    } else {
      biari_encode_symbol(&ee, s.bins[i], &ctx[s.ctx[i]]);
    }
  }
  // The terminating bin and the flush come before byte_pos is read, so the stream is cut to its
  // full length.
  biari_encode_symbol_final(&ee, 1);
  arienco_done_encoding(&ee);
  s.coded.resize(ee.byte_pos);
  return s;
}

void BM_CabacEncode(benchmark::State &state) {
  Stream s = make_stream(static_cast<int>(state.range(0)), state.range(1) != 0);
  std::vector<uint8_t> buf(kBins / 2 + 64);
  for (auto _ : state) {
    EncodingEnvironment ee;
    arienco_start_encoding(&ee, buf.data(), static_cast<int>(buf.size()), 0, 0);
    // Coding adapts the contexts, so they start afresh in each iteration and every pass does
    // identical work.
    std::vector<BiContextType> ctx(kContexts, BiContextType{20, 0});
    for (int i = 0; i < kBins; ++i) {
      if (s.ctx[i] < 0) {
        biari_encode_symbol_eq_prob(&ee, s.bins[i]);
      } else {
        biari_encode_symbol(&ee, s.bins[i], &ctx[s.ctx[i]]);
      }
    }
    biari_encode_symbol_final(&ee, 1);
    arienco_done_encoding(&ee);
    benchmark::DoNotOptimize(ee.byte_pos);
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}

void BM_CabacDecode(benchmark::State &state) {
  Stream s = make_stream(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    DecodingEnvironment de;
    arideco_start_decoding(&de, s.coded.data(), s.coded.size(), 0);
    // arideco_context turns the encoder's starting state into the decoder's own context form.
    std::vector<DecContext> ctx(kContexts, arideco_context(BiContextType{20, 0}));
    // Summing the bins keeps their values in use, so the compiler cannot drop the decoding.
    int sum = 0;
    for (int i = 0; i < kBins; ++i) {
      sum += s.ctx[i] < 0 ? biari_decode_symbol_eq_prob(&de) : biari_decode_symbol(&de, &ctx[s.ctx[i]]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBins);
}

// The bypass case passes 0 as the percentage, which makes all its bins coin flips.
BENCHMARK(BM_CabacEncode)->Args({95, 0})->Args({50, 0})->Args({0, 1});
BENCHMARK(BM_CabacDecode)->Args({95, 0})->Args({50, 0})->Args({0, 1});

}  // namespace

BENCHMARK_MAIN();
