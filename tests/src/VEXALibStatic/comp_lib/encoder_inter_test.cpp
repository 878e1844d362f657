// P pictures against our own decoder (no external tools, so these also run
// under the sanitizers): fast pans at the sharing search range, vectors far
// beyond the picture, and the pruning rules of the inter residual.
#include <gtest/gtest.h>

#include "src/VEXALibStatic/comp_lib/inter_enc.h"
#include "src/VEXALibStatic/comp_lib/me_enc.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

// Pans of up to 40 samples a picture with search range 64: the search
// reaches the window's edges and the border of the references; vectors
// predicted from neighbours may point past the padding (P_Skip fetches
// clamp like the decoder).
TEST(EncoderInter, FastPansAtSearchRange64) {
  struct Case {
    const char *name;
    int w, h, vx, vy, subpel, analysis;
  } cases[] = {
      {"right_down", 176, 144, 4 * 40 + 1, 4 * 23 + 3, 1, 4},
      {"left_up", 176, 144, -4 * 37 - 2, -4 * 31 - 1, 1, 2},
      {"sharing", 100, 60, -4 * 40, 4 * 20, 0, 1},
      {"one_mb_row", 64, 16, 4 * 35, 4 * 9, 1, 4},
  };
  for (const Case &c : cases) {
    PConfig k;
    k.name = c.name;
    k.w = c.w;
    k.h = c.h;
    k.vx = c.vx;
    k.vy = c.vy;
    k.subpel = c.subpel;
    k.analysis = c.analysis;
    k.search_range = 64;
    k.frames = 6;
    k.noise = 6;
    const InterRun r = ThreeWayInter(k, false);
    EXPECT_EQ(r.p_pictures, k.frames - 1) << c.name;
  }
}

// The other paths once each against our decoder, so that the sanitizer
// builds see them: byte-limited slices with skip runs, skip refresh,
// several references with temporal levels, intra refresh, the 8x8 transform.
TEST(EncoderInter, PathsAgainstOurDecoder) {
  std::vector<PConfig> cases(5);
  for (PConfig &k : cases) {
    k.w = 64;
    k.h = 48;
    k.frames = 10;
  }
  cases[0].name = "slices_skip_runs";
  cases[0].slice_mode = 2;
  cases[0].slice_bytes = 120;
  cases[0].vx = cases[0].vy = 0;
  cases[1].name = "skip_refresh";
  cases[1].motion = Motion::kStatic;
  cases[1].skip_threshold = 0;
  cases[1].skip_rate = 1;
  cases[1].skip_max_drop = 20;
  cases[1].qp = 40;
  cases[2].name = "levels_refs";
  cases[2].levels = 3;
  cases[2].num_ref = 3;
  cases[2].motion = Motion::kAlternate;
  cases[3].name = "intra_refresh";
  cases[3].intra_refresh = 3;
  cases[3].idr_mode = 2;
  cases[4].name = "transform8x8";
  cases[4].transform8x8 = 1;
  cases[4].intra8x8 = 1;
  for (const PConfig &k : cases) ThreeWayInter(k, false);
}

// Black to white at QP 0 with the intra check switched off: the inter
// residual gives chroma DC levels beyond what CAVLC carries; they are
// clamped and the reconstruction is made from the clamped levels.
TEST(EncoderInter, LevelsClampedInInterBlocks) {
  enc_config_t cfg{};
  void *enc = InitEncode(32, 32, 1, 1, 1, 16, 1, 9, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> nal_sizes;
  std::vector<uint8_t> out(32 * 32 * 3);
  for (int f = 0; f < 3; ++f) {
    const std::vector<uint8_t> pic(32 * 32 * 3 / 2, f & 1 ? 255 : 0);
    int32_t *sizes = nullptr, len = 0, intra = -1;
    uint8_t *rec = nullptr;
    ASSERT_GE(Encode(enc, pic.data(), 0, 0, &intra, 0, 0, 0, 1 << 30, out.data(), &sizes, &len, &rec), 0);
    EXPECT_EQ(intra, f == 0 ? 1 : 0);
    stream.insert(stream.end(), out.begin(), out.begin() + len);
    for (int n = 0; sizes[n]; ++n) nal_sizes.push_back(sizes[n]);
    recon.insert(recon.end(), rec, rec + 32 * 32 * 3 / 2);
  }
  ExitEncoder(enc);
  std::vector<uint8_t> ours;
  for (const auto &p : DecodeOurs(stream, nal_sizes)) ours.insert(ours.end(), p.begin(), p.end());
  ExpectSamePictures(ours, recon, 32 * 32 * 3 / 2, "our decoder");
}

// The coefficient cost that decides what residual is worth sending.
TEST(EncoderInter, CoefficientCost) {
  struct Case {
    int pos[3];   // zig-zag positions of +-1 levels (-1 = none)
    int big;      // a level of 2 at this zig-zag position (-1 = none)
    int first;
    int cost;
  } cases[] = {
      {{0, -1, -1}, -1, 0, 3},   {{6, -1, -1}, -1, 0, 0},   {{2, -1, -1}, -1, 0, 2},
      {{0, 1, 2}, -1, 0, 9},     {{3, 9, -1}, -1, 0, 1 + 1}, {{-1, -1, -1}, 15, 0, 999999},
      {{1, -1, -1}, -1, 1, 3},   {{-1, -1, -1}, -1, 0, 0},
  };
  for (const Case &c : cases) {
    int16_t lev[16] = {};
    for (int p : c.pos)
      if (p >= 0) lev[vexa::kZigzag4x4[p]] = static_cast<int16_t>(p & 1 ? -1 : 1);
    if (c.big >= 0) lev[vexa::kZigzag4x4[c.big]] = 2;
    EXPECT_EQ(vexa::CoeffCost4x4(lev, c.first), c.cost) << c.pos[0] << " " << c.pos[1] << " " << c.pos[2];
  }
}

// Every vector of the window stays inside the padded reference and every
// difference from the predictor stays codable.
TEST(EncoderInter, SearchWindow) {
  struct Case {
    int col, row, mb_w, mb_h, px, py;
  } cases[] = {{0, 0, 11, 9, 0, 0}, {10, 8, 11, 9, 0, 0}, {0, 0, 120, 68, -2112, 2047}, {5, 40, 120, 68, 2000, -2048}};
  for (const Case &c : cases) {
    vexa::me_ctx ctx{};
    vexa::MeWindow(c.col, c.row, c.mb_w, c.mb_h, c.px, c.py, &ctx);
    // Never empty; it holds the zero vector unless the predictor is too far
    // from it for the difference to be coded.
    EXPECT_LE(ctx.xmin, 0);
    EXPECT_GE(ctx.xmax, 0);
    EXPECT_LE(ctx.ymin, ctx.ymax);
    if (c.py > -2048) {
      EXPECT_LE(ctx.ymin, 0);
      EXPECT_GE(ctx.ymax, 0);
    }
    // 16 samples of block, 3 of filter reach: inside the 32-sample border.
    EXPECT_GE(16 * c.col + (ctx.xmin >> 2) - 2, -32);
    EXPECT_LE(16 * c.col + (ctx.xmax >> 2) + 16 + 3, 16 * c.mb_w + 32);
    EXPECT_GE(16 * c.row + (ctx.ymin >> 2) - 2, -32);
    EXPECT_LE(16 * c.row + (ctx.ymax >> 2) + 16 + 3, 16 * c.mb_h + 32);
    EXPECT_GE(ctx.ymin, -2048);
    EXPECT_LE(ctx.ymax, 2047);
    EXPECT_GE(ctx.ymin - c.py, -2048);
    EXPECT_LE(ctx.ymax - c.py, 2047);
    EXPECT_GE(ctx.xmin - c.px, -8192);
    EXPECT_LE(ctx.xmax - c.px, 8191);
  }
}

}  // namespace
