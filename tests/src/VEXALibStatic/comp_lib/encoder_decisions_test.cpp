// Macroblock decisions of P pictures on hand-made pictures, read through
// Encode and the encoder's macroblock records: the P_Skip test, a 16x16
// macroblock that becomes P_Skip from another reference, the QP tries of the
// skip refresh, the intra-refresh band and small slice budgets. A picture's
// residual is made as a decoder reconstructs given levels (a quarter step
// more, so that both the rounding and the truncating quantiser find exactly
// those levels).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "src/VEXALibStatic/comp_lib/intra_enc.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/q_matrix.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

// A level at a raster position of a 4x4 block of a macroblock's plane
// (0 Y, 1 Cb, 2 Cr; blocks in raster order, 16 of Y, 4 of chroma), made
// `eighths` of a step larger in magnitude (a quarter unless said).
struct Level {
  int plane, block, raster, value;
  int eighths = 2;
};

// Planar 4:2:0 pictures of w x h, flat 128 but where changed.
struct Picture {
  int w, h;
  std::vector<uint8_t> yuv;
  Picture(int w_, int h_, int luma = 128) : w(w_), h(h_), yuv(size_t(w_) * h_ * 3 / 2, 128) {
    std::memset(yuv.data(), luma, size_t(w) * h);
  }
  uint8_t *Plane(int p) { return yuv.data() + (p ? size_t(w) * h + size_t(p - 1) * (w / 2) * (h / 2) : 0); }
  int Pitch(int p) const { return p ? w / 2 : w; }
  // Adds to plane p of macroblock mb the residual a decoder makes of the
  // levels at qp with flat weights (inter lists), each a little larger.
  void AddLevels(int mb, int qp, const std::vector<Level> &levels) {
    for (int p = 0; p < 3; ++p) {
      const int q = p ? vexa::ChromaQpOf(qp, 0) : qp, per = q / 6, rem = q % 6, n = p ? 2 : 4, size = p ? 8 : 16;
      const int cols = w / 16;
      for (int b = 0; b < n * n; ++b) {
        int16_t coef[16] = {};
        bool any = false;
        for (const Level &l : levels)
          if (l.plane == p && l.block == b) {
            const int ls = vexa::FlatScaleTables().inv_level_scale4[3 + p][rem][l.raster];
            const int v = 8 * l.value + (l.value > 0 ? l.eighths : -l.eighths);
            coef[l.raster] = static_cast<int16_t>((v * ls * (1 << per) + 64) >> 7);
            any = true;
          }
        if (!any) continue;
        uint8_t *at = Plane(p) + size_t(mb / cols * size + 4 * (b / n)) * Pitch(p) + mb % cols * size + 4 * (b % n);
        uint8_t pred[64];
        for (int y = 0; y < 4; ++y) std::memcpy(pred + 16 * y, at + y * Pitch(p), 4);
        IdctAdd_4x4(coef, pred, at, 16, Pitch(p));
      }
    }
  }
};

// An encoder of the camera's P decisions (analysis level 4, one temporal
// level, intra not tried after an inter choice) at one QP, without the
// loop filter (references stay what was coded).
struct Coder {
  PConfig k;
  void *enc = nullptr;
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> sizes;
  explicit Coder(PConfig cfg) : k(cfg) { enc = OpenInterEncoder(k); }
  ~Coder() { ExitEncoder(enc); }
  // Codes the picture; returns its macroblock records (null on failure).
  std::vector<vexa::macroblock> Code(const Picture &pic) {
    std::vector<uint8_t> out(size_t((k.w + 15) / 16 * 16) * ((k.h + 15) / 16 * 16) * 3);
    int32_t *nal = nullptr, len = 0, intra = 0;
    uint8_t *rec = nullptr;
    if (Encode(enc, pic.yuv.data(), k.qp, 0, &intra, 0, 0, 1, 1 << 30, out.data(), &nal, &len, &rec) < 0) return {};
    stream.insert(stream.end(), out.begin(), out.begin() + len);
    for (int n = 0; nal[n]; ++n) sizes.push_back(nal[n]);
    recon.assign(rec, rec + pic.yuv.size());
    int count = 0;
    const vexa::macroblock *mbs = vexa::EncodedMacroblocks(enc, &count);
    return std::vector<vexa::macroblock>(mbs, mbs + count);
  }
};

PConfig Config(int w, int h, int qp) {
  PConfig k;
  k.name = "decisions";
  k.w = w;
  k.h = h;
  k.qp = qp;
  return k;
}

// The P_Skip test (QP 34) of macroblock 1, whose left neighbour is skipped:
// accepted while the luma levels cost at most 5, no chroma DC level
// survives and luma and chroma AC together cost at most 6, the chroma AC
// quantised without rounding and costed from scan position 0 (the cleared
// DC a zero before the first level: 7/8 of a step gives no level there).
// Refused, the macroblock is coded, where luma quarters of cost 4 or less
// and chroma AC of cost 3 or less go.
// Macroblock 0 has no skipped neighbour and is never tested.
TEST(EncoderDecisions, SkipTest) {
  struct Case {
    const char *what;
    int mb;
    std::vector<Level> levels;
    int type, cbp;  // of macroblock mb
  } cases[] = {
      {"luma 5 in one block", 1, {{0, 0, 0, 1}, {0, 0, 8, 1}}, vexa::kPSkip, 0},
      {"luma 6 in one block", 1, {{0, 0, 0, 1}, {0, 0, 1, -1}}, vexa::kP16x16, 0x01},
      {"a chroma DC level", 1, {{1, 0, 0, 2}, {1, 1, 0, 2}, {1, 2, 0, 2}, {1, 3, 0, 2}}, vexa::kP16x16, 0x10},
      {"Cb AC 2 + 3, kept by the coding", 1, {{1, 0, 1, 1}, {1, 0, 4, 1}}, vexa::kPSkip, 0},
      {"Cb 5, Cr 1: 6", 1, {{1, 0, 1, 1}, {1, 0, 4, 1}, {2, 0, 8, 1}}, vexa::kPSkip, 0},
      {"luma 3, Cb 5: 8", 1, {{0, 5, 0, 1}, {1, 0, 1, 1}, {1, 0, 4, 1}}, vexa::kP16x16, 0x20},
      {"luma 3, Cb 7/8 of a step: truncated away", 1, {{0, 5, 0, 1}, {1, 0, 1, 1, -1}, {1, 0, 4, 1, -1}}, vexa::kPSkip, 0},
      {"no skipped neighbour: coded", 0, {{1, 0, 1, 1}, {1, 0, 4, 1}}, vexa::kP16x16, 0x20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Coder coder(Config(32, 16, 34));
    ASSERT_NE(coder.enc, nullptr);
    ASSERT_FALSE(coder.Code(Picture(32, 16)).empty());
    Picture p(32, 16);
    p.AddLevels(c.mb, 34, c.levels);
    const std::vector<vexa::macroblock> mbs = coder.Code(p);
    ASSERT_EQ(mbs.size(), 2u);
    if (c.mb == 1) {
      EXPECT_EQ(mbs[0].mb_type, vexa::kPSkip);
    }
    EXPECT_EQ(mbs[size_t(c.mb)].mb_type, c.type);
    EXPECT_EQ(mbs[size_t(c.mb)].cbp, c.cbp);
    std::vector<uint8_t> ours;
    for (const auto &pic : DecodeOurs(coder.stream, coder.sizes)) ours = pic;
    EXPECT_TRUE(ours == coder.recon);
  }
}

// A 16x16 macroblock without coefficients whose vector is the P_Skip vector
// becomes P_Skip also when it was found in reference 1: it is then
// predicted from reference 0 at that vector. The third picture is the
// first one's reconstruction again (exactly reference 1), the second a
// different picture (reference 0).
TEST(EncoderDecisions, SkipVectorInAnotherReferenceBecomesPSkip) {
  PConfig k = Config(32, 16, 30);
  k.num_ref = 2;
  Coder coder(k);
  ASSERT_NE(coder.enc, nullptr);
  Picture first(32, 16, 60);
  for (int i = 0; i < 32 * 16; ++i) first.yuv[size_t(i)] = uint8_t(40 + (i * 7) % 50);
  ASSERT_FALSE(coder.Code(first).empty());
  Picture again(32, 16);
  again.yuv = coder.recon;
  ASSERT_FALSE(coder.Code(Picture(32, 16, 200)).empty());
  const std::vector<uint8_t> ref0 = coder.recon;
  const std::vector<vexa::macroblock> mbs = coder.Code(again);
  ASSERT_EQ(mbs.size(), 2u);
  for (const vexa::macroblock &mb : mbs) EXPECT_EQ(mb.mb_type, vexa::kPSkip);
  EXPECT_TRUE(coder.recon == ref0) << "predicted from reference 0";
  std::vector<uint8_t> ours;
  for (const auto &pic : DecodeOurs(coder.stream, coder.sizes)) ours = pic;
  EXPECT_TRUE(ours == coder.recon);
}

// The skip refresh at picture QP 34 (threshold 0, SkipRefreshRate 1: the
// band covers the picture from the second P picture on): macroblock 1
// (+2 in luma, quantised away at QP 34) is skipped, then coded at
// 34 - drop for drop = 0, 1, ... up to SkipRefreshMaxQpDrop until levels
// appear; the luma DC of 32 survives first at QP 23, drop 11. Macroblock 0
// has no skipped neighbour and is never refreshed.
TEST(EncoderDecisions, SkipRefreshQpTries) {
  struct Case {
    int max_drop, threshold;
    int picture;  // where macroblock 1 is refreshed, or -1
  } cases[] = {{12, 0, 2}, {11, 0, 2}, {10, 0, -1}, {11, 1, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "max drop " << c.max_drop << ", threshold " << c.threshold);
    PConfig k = Config(32, 16, 34);
    k.skip_threshold = c.threshold;
    k.skip_rate = 1;
    k.skip_max_drop = c.max_drop;
    Coder coder(k);
    ASSERT_NE(coder.enc, nullptr);
    ASSERT_FALSE(coder.Code(Picture(32, 16)).empty());
    Picture p(32, 16);
    for (int y = 0; y < 16; ++y) std::memset(p.yuv.data() + 32 * y + 16, 130, 16);
    for (int f = 1; f <= (c.picture < 0 ? 4 : c.picture); ++f) {
      const std::vector<vexa::macroblock> mbs = coder.Code(p);
      ASSERT_EQ(mbs.size(), 2u);
      EXPECT_EQ(mbs[0].mb_type, vexa::kPSkip) << "picture " << f;
      const bool refreshed = f == c.picture;
      EXPECT_EQ(mbs[1].mb_type, refreshed ? vexa::kP16x16 : vexa::kPSkip) << "picture " << f;
      if (refreshed) {
        EXPECT_EQ(mbs[1].qp, 23) << "picture " << f;
        EXPECT_EQ(mbs[1].cbp, 15) << "picture " << f;
      }
    }
  }
}

// The intra-refresh band (IntraRefreshRate 3 over six macroblocks: two a
// picture) codes its macroblocks intra, moving by its step after each P
// picture; in the band, a macroblock skipped at least SkipRefreshThreshold
// times with a skipped neighbour is tried for P_Skip first, and when it
// stays skipped the band moves on by one, so on a still picture it slides
// over the skipped macroblocks (a macroblock without a skipped neighbour
// is refreshed).
TEST(EncoderDecisions, IntraRefreshBand) {
  struct Case {
    int threshold;
    std::vector<std::string> intra;  // per P picture: 'I' intra, '-' not
  } cases[] = {
      {9, {"II----", "--II--", "----II", "II----"}},
      {0, {"II----", "------", "II----", "------"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold);
    PConfig k = Config(96, 16, 30);
    k.intra_refresh = 3;
    k.skip_threshold = c.threshold;
    Coder coder(k);
    ASSERT_NE(coder.enc, nullptr);
    const Picture still(96, 16);  // coded exactly, intra and inter
    ASSERT_FALSE(coder.Code(still).empty());
    for (size_t f = 0; f < c.intra.size(); ++f) {
      const std::vector<vexa::macroblock> mbs = coder.Code(still);
      ASSERT_EQ(mbs.size(), 6u);
      std::string got;
      for (const vexa::macroblock &mb : mbs) got += vexa::IsIntraType(mb.mb_type) ? 'I' : '-';
      EXPECT_EQ(got, c.intra[f]) << "P picture " << f + 1;
    }
  }
}

// Byte-limited slices keep the budget given, also below 100 bytes: every
// slice of more than one macroblock fits, and the stream decodes.
TEST(EncoderDecisions, SmallSliceBudgetsAreKept) {
  for (const int budget : {30, 60, 99}) {
    SCOPED_TRACE(budget);
    PConfig k;
    k.name = "small_budget";
    k.w = 96;
    k.h = 64;
    k.frames = 3;
    k.qp = 30;
    k.slice_mode = 2;
    k.slice_bytes = budget;
    const InterRun r = ThreeWayInter(k, false);
    ASSERT_EQ(r.au_sizes.size(), 3u);
    for (size_t f = 0; f < r.aus.size(); ++f) ExpectSlicesInBudget(r.aus[f], r.au_sizes[f], 24, budget);
  }
}

}  // namespace
