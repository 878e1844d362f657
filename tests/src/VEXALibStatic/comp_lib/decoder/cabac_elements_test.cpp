// CABAC element readers against bins written by the test from the H.264
// binarisations (UEG3 motion vector differences, the significance map and
// UEG0 levels) through the arithmetic encoder: the values real encoders
// rarely send (long Exp-Golomb suffixes, the largest levels, coefficients in
// the last scan position) and the suffix length limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cabac_enc.h"
#include "src/VEXALibStatic/comp_lib/mb_cabac_dec.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"

using namespace vexa;

namespace {

constexpr int kQp = 26;
constexpr int kIdc = 1;

struct Writer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
  EncodingEnvironment ee{};
  BiContextType ctx[kCabacContexts];
  Writer() {
    cabac_init_contexts(ctx, false, kIdc, kQp);
    arienco_start_encoding(&ee, buf.data(), int(buf.size()), 0, 0);
  }
  void Bin(int b, int c) { biari_encode_symbol(&ee, b, &ctx[c]); }
  void Bypass(int b) { biari_encode_symbol_eq_prob(&ee, b); }
  // Exp-Golomb suffix of order k (H.264 9.3.2.3).
  void ExpGolomb(int v, int k) {
    while (v >= (1 << k)) {
      Bypass(1);
      v -= 1 << k;
      ++k;
    }
    Bypass(0);
    while (k-- > 0) Bypass((v >> k) & 1);
  }
  // Truncated unary prefix of cMax `max`; bin i uses context ctx_of(i).
  template <typename F>
  void Unary(int v, int max, F ctx_of) {
    for (int i = 0; i < v && i < max; ++i) Bin(1, ctx_of(i));
    if (v < max) Bin(0, ctx_of(v));
  }
  void Mvd(int comp, int inc0, int v) {
    const int base = comp ? 47 : 40, a = std::abs(v);
    Unary(a, 9, [&](int i) { return base + (i == 0 ? inc0 : i < 4 ? i + 2 : 6); });
    if (a >= 9) ExpGolomb(a - 9, 3);
    if (a) Bypass(v < 0);
  }
  // A coded 4x4-kind block: coef in scan order; sig/last/abs context bases.
  void Block(const std::vector<int> &coef, int sig, int last, int abs, bool chroma_dc) {
    const int max = int(coef.size());
    int lastpos = -1;
    for (int i = 0; i < max; ++i)
      if (coef[i]) lastpos = i;
    for (int i = 0; i < max - 1; ++i) {
      Bin(coef[i] != 0, sig + i);
      if (coef[i]) Bin(i == lastpos, last + i);
      if (i == lastpos) break;
    }
    int gt1 = 0, eq1 = 0;
    for (int i = lastpos; i >= 0; --i) {
      if (!coef[i]) continue;
      const int m = std::abs(coef[i]) - 1;
      const int first = abs + (gt1 ? 0 : std::min(4, 1 + eq1));
      const int rest = abs + 5 + std::min(4 - (chroma_dc ? 1 : 0), gt1);
      Unary(m, 14, [&](int b) { return b == 0 ? first : rest; });
      if (m >= 14) ExpGolomb(m - 14, 0);
      Bypass(coef[i] < 0);
      (m == 0 ? eq1 : gt1)++;
    }
  }
  // Ends the data; returns it without emulation-prevention bytes.
  std::vector<uint8_t> Finish() {
    biari_encode_symbol_final(&ee, 1);
    arienco_done_encoding(&ee);
    std::vector<uint8_t> out(buf.size() + 8);
    const int n = PreparePayload(buf.data(), ee.byte_pos, out.data(), int(out.size()));
    out.resize(size_t(n));
    return out;
  }
};

struct Reader {
  std::vector<uint8_t> data;
  frameparam fp{};
  CabacReader r{};
  explicit Reader(std::vector<uint8_t> d) : data(std::move(d)) {
    Bitstream bs{};
    bs.buf = data.data();
    bs.length = int32_t(data.size());
    EXPECT_TRUE(CABAC_start(&fp, &bs, &r, false, kIdc, kQp));
  }
  bool AtEnd() {
    return biari_decode_final(&r.de) == 1 && arideco_bits_read(&r.de) <= data.size() * 8;
  }
};

TEST(CabacElements, MotionVectorDifferencesOverTheirWholeRange) {
  // Around the prefix of 9 and every suffix length up to the limit of 16
  // unary bins (8 x (2^16 - 1) + 9 is the largest value with 16).
  const int values[] = {0, 1, -1, 2, 8, -8, 9, -9, 10, 16, 17, 18, -24, 25, 100, -2047,
                        8191, -8192, 65536, 8 * 65535 + 9, -(8 * 65535 + 9)};
  const int sums[] = {0, 2, 3, 32, 33, 1000};
  Writer w;
  for (int sum : sums)
    for (int v : values) w.Mvd(v & 1, sum < 3 ? 0 : sum > 32 ? 2 : 1, v);
  Reader rd(w.Finish());
  for (int sum : sums)
    for (int v : values) {
      int got = 12345;
      ASSERT_EQ(readMVD_CABAC(&rd.r, v & 1, sum, &got), 0) << v;
      EXPECT_EQ(got, v) << "sum " << sum;
    }
  EXPECT_TRUE(rd.AtEnd());
}

TEST(CabacElements, ExpGolombSuffixLongerThanSixteenBinsFails) {
  struct Case {
    bool level;
    int value;  // absolute mvd, or coeff_abs_level_minus1
    bool ok;
  } cases[] = {
      // The largest values with 16 unary bins, and the next ones (17 bins).
      {false, 9 + (1 << 20) - 9, true},
      {false, 9 + (1 << 20) - 8, false},
      {true, 14 + (1 << 17) - 2, true},
      {true, 14 + (1 << 17) - 1, false},
  };
  for (const Case &c : cases) {
    Writer w;
    if (c.level) {
      w.Unary(c.value, 14, [](int b) { return b == 0 ? 227 : 232; });
      w.ExpGolomb(c.value - 14, 0);
    } else {
      w.Mvd(0, 0, c.value);
    }
    Reader rd(w.Finish());
    const int got = c.level ? unary_exp_golomb_level_decode(&rd.r, 227, 232)
                            : unary_exp_golomb_mv_decode(&rd.r, 40, 40);
    EXPECT_EQ(got, c.ok ? c.value : -1) << c.value;
  }
}

TEST(CabacElements, ResidualBlocksOfEveryKindAndLevel) {
  struct Case {
    int kind;
    int sig, last, abs;  // context bases of the kind
    bool chroma_dc;
    std::vector<int> coef;  // scan order
  } cases[] = {
      {kBlkLuma4x4, 134, 195, 247, false, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {kBlkLuma4x4, 134, 195, 247, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      {kBlkLuma4x4, 134, 195, 247, false,
       {32767, -32768, 15, -16, 14, 13, 2, -1, 1, 1, -1, 3, 1, 1, -2, 1}},
      {kBlkLumaDc, 105, 166, 227, false, {-7, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2000}},
      {kBlkLumaAc, 120, 181, 237, false, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {kBlkChromaDc, 149, 210, 257, true, {1, -1, 1, 1}},
      {kBlkChromaDc, 149, 210, 257, true, {15, -14, 2, 500}},
      {kBlkChromaAc, 152, 213, 266, false, {1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11}},
  };
  Writer w;
  for (const Case &c : cases) w.Block(c.coef, c.sig, c.last, c.abs, c.chroma_dc);
  Reader rd(w.Finish());
  for (const Case &c : cases) {
    int pos[64], level[64];
    const int n = readRunLevel_CABAC_new(&rd.r, c.kind, pos, level);
    std::vector<int> got(c.coef.size(), 0);
    for (int i = 0; i < n; ++i) got[size_t(pos[i])] = level[i];
    EXPECT_EQ(got, c.coef) << "kind " << c.kind;
  }
  EXPECT_TRUE(rd.AtEnd());
}

TEST(CabacElements, BlockKindsWithoutASyntaxFail) {
  Writer w;
  Reader rd(w.Finish());
  int pos[64], level[64];
  for (int kind : {int(kBlkLuma8x4), int(kBlkLuma4x8), -1, 8})
    EXPECT_EQ(readRunLevel_CABAC_new(&rd.r, kind, pos, level), -1) << kind;
}

}  // namespace
