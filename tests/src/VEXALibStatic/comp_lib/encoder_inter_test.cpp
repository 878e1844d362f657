// P pictures against our own decoder (no external tools, so these also run
// under the sanitizers): fast pans at the sharing search range, vectors far
// beyond the picture, the pruning rules of the inter residual, the costs of
// the motion search and the choices of the analysis levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "src/VEXALibStatic/comp_lib/inter_enc.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/q_matrix.h"
#include "src/VEXALibStatic/comp_lib/mc.h"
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

// A picture is read only within its three planes, wherever its buffer lies:
// whole-macroblock sizes are read in place, others copied with padding. The
// buffer is put against an inaccessible page after its end and, in another
// run, before its start; each stream equals the one from an ordinary buffer.
TEST(EncoderInter, PictureReadWithinItsPlanes) {
  struct Case {
    int w, h, cabac, t8, i8, chroma444, analysis, subpel;
  } cases[] = {
      {64, 48, 0, 0, 0, 0, 4, 1}, {72, 40, 0, 0, 0, 0, 4, 1}, {64, 48, 1, 1, 1, 0, 4, 1},
      {48, 32, 0, 0, 0, 0, 1, 0}, {48, 32, 0, 1, 1, 1, 4, 1}, {48, 32, 0, 0, 0, 1, 2, 1},
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Case &c : cases) {
    const int w = c.w, h = c.h, cw = c.chroma444 ? w : w / 2, ch = c.chroma444 ? h : h / 2;
    const size_t bytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    const size_t span = (bytes + page - 1) / page * page;
    auto encode = [&](int where) {
      // where: 0 a vector, 1 ending at the guard page, 2 starting after it.
      uint8_t *area = static_cast<uint8_t *>(
          mmap(nullptr, span + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      EXPECT_NE(area, MAP_FAILED);
      EXPECT_EQ(mprotect(area, page, PROT_NONE), 0);
      EXPECT_EQ(mprotect(area + page + span, page, PROT_NONE), 0);
      std::vector<uint8_t> plain(bytes);
      uint8_t *pic = where == 0 ? plain.data() : where == 1 ? area + page + span - bytes : area + page;
      enc_config_t cfg{};
      cfg.cabac = c.cabac;
      cfg.transform_8x8_inter = c.t8;
      cfg.intra_8x8 = c.i8;
      void *enc = InitEncode(w, h, 1, 1, c.analysis, 16, c.subpel, 9, c.chroma444, &cfg, 0, 1, 1, 0, 1, nullptr, -1,
                             12, 0);
      EXPECT_NE(enc, nullptr) << w << "x" << h << " cabac " << c.cabac << " 4:4:4 " << c.chroma444;
      std::vector<uint8_t> stream, out(static_cast<size_t>(w + 16) * (h + 16) * 3);
      for (int f = 0; f < 4 && enc; ++f) {
        // A pattern moving by 2.25 samples a picture.
        for (int p = 0, at = 0; p < 3; ++p) {
          const int pw = p ? cw : w, ph = p ? ch : h, s = w / pw;
          for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
              pic[at++] = static_cast<uint8_t>(((s * x + 9 * f / 4) * 37 + (s * y + f) * 11) % 251 ^ (p * 85));
        }
        int32_t *sizes = nullptr, len = 0;
        uint8_t *rec = nullptr;
        EXPECT_GE(Encode(enc, pic, 26, 0, nullptr, 0, 0, 0, 0, out.data(), &sizes, &len, &rec), 0);
        stream.insert(stream.end(), out.begin(), out.begin() + len);
      }
      if (enc) ExitEncoder(enc);
      munmap(area, span + 2 * page);
      return stream;
    };
    const std::vector<uint8_t> want = encode(0);
    EXPECT_GT(want.size(), 0u);
    EXPECT_EQ(encode(1), want) << w << "x" << h << " cabac " << c.cabac << ": against the page after";
    EXPECT_EQ(encode(2), want) << w << "x" << h << " cabac " << c.cabac << ": against the page before";
  }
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
  // Random blocks against the plain walk over the scan: run costs 3, 2, 2,
  // 1, 1, 1, then 0; a level beyond +-1 adds 999999 to what came before it.
  static const int kRun[16] = {3, 2, 2, 1, 1, 1};
  uint32_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    int16_t lev[16];
    const int density = n % 7;
    for (int16_t &v : lev) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t r = seed >> 8;
      v = static_cast<int16_t>(int(r % 16) < density ? (r & 0x10000 ? 1 : -1) * (r % 23 == 0 ? 2 + int(r % 5) : 1) : 0);
    }
    if (n % 11 == 0) lev[seed % 16] = static_cast<int16_t>(-32768);
    for (int first = 0; first < 2; ++first) {
      int want = 0, run = 0;
      for (int k = first; k < 16; ++k) {
        const int v = lev[vexa::kZigzag4x4[k]];
        if (!v) {
          ++run;
        } else if (v > 1 || v < -1) {
          want += 999999;
          break;
        } else {
          want += kRun[run];
          run = 0;
        }
      }
      ASSERT_EQ(vexa::CoeffCost4x4(lev, first), want) << "block " << n << " first " << first;
    }
  }
}

// The QPs whose inter luma levels need no clamping to the CAVLC limit,
// against the largest level the portable transform and quantiser give: the
// 16 blocks of one macroblock each hold the residual of +-255 that makes
// one raster position's coefficient as large as it can be.
// The default inter offsets of an offset file and two at the extremes: a
// whole step, and negative (taken as 0).
struct OffsetTables {
  std::unique_ptr<vexa::quant_offset_tables> defaults, whole, negative;
};
OffsetTables MakeOffsetTables() {
  vexa::qoffset_file_t file;
  vexa::InitOffsetParam(nullptr, &file);
  OffsetTables t;
  t.defaults = std::make_unique<vexa::quant_offset_tables>();
  vexa::CalculateOffsetParam(file, vexa::kSliceP, t.defaults.get());
  t.whole = std::make_unique<vexa::quant_offset_tables>(*t.defaults);
  t.negative = std::make_unique<vexa::quant_offset_tables>(*t.defaults);
  for (int qp = 0; qp < 52; ++qp)
    for (int k = 0; k < 16; ++k) {
      t.whole->offset4[1][0][qp][k] = (1 << (15 + qp / 6)) - 1;
      t.negative->offset4[1][0][qp][k] = -5;
    }
  return t;
}

TEST(EncoderInter, UnclampedLumaQps) {
  uint8_t src[256], pred[256];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      static const int kBasis[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const bool plus = kBasis[r][y] * kBasis[c][x] > 0;
          src[(4 * r + y) * 16 + 4 * c + x] = plus ? 255 : 0;
          pred[(4 * r + y) * 16 + 4 * c + x] = plus ? 0 : 255;
        }
    }
  const OffsetTables o = MakeOffsetTables();
  const vexa::quant_offset_tables *defaults = o.defaults.get(), *whole = o.whole.get(), *negative = o.negative.get();
  struct Case {
    int weight;  // of every position (16 flat)
    const vexa::quant_offset_tables *offsets;
    uint64_t at_least;  // QPs that must be in the set
  } cases[] = {{16, defaults, (uint64_t{1} << 52) - 1}, {16, nullptr, (uint64_t{1} << 52) - 1},
               {16, whole, 0}, {16, negative, (uint64_t{1} << 52) - 1}, {4, defaults, 0},
               {1, defaults, 0}, {1, whole, 0}};
  for (const Case &c : cases) {
    vexa::quant_scale_tables sc = vexa::FlatScaleTables();
    for (int rem = 0; rem < 6; ++rem)
      for (int k = 0; k < 16; ++k) sc.level_scale4[3][rem][k] = sc.level_scale4[3][rem][k] * 16 / c.weight;
    const uint64_t qps = vexa::InterLumaUnclampedQps(sc, c.offsets);
    EXPECT_EQ(qps & c.at_least, c.at_least) << c.weight;
    bool some_clamped = false;
    for (int qp = 0; qp < 52; ++qp) {
      const int qbits = 15 + qp / 6;
      int32_t flat[16];
      for (int32_t &o : flat) o = (1 << qbits) / 6;
      int16_t lev[256];
      SubDct_16x16(src, pred, 16, 16, lev);
      MbQuantDequantTrafo4x4QM(lev, nullptr, sc.level_scale4[3][qp % 6], sc.inv_level_scale4[3][qp % 6],
                               c.offsets ? c.offsets->offset4[1][0][qp] : flat, qbits, qp / 6);
      int largest = 0;
      for (int16_t v : lev) largest = std::max(largest, std::abs(int{v}));
      EXPECT_EQ((qps >> qp) & 1, uint64_t{largest <= vexa::kCavlcMaxLevel}) << c.weight << " qp " << qp;
      some_clamped = some_clamped || largest > vexa::kCavlcMaxLevel;
    }
    // The small weights reach past the limit at the low QPs.
    if (c.weight < 16) {
      EXPECT_TRUE(some_clamped) << c.weight;
    }
  }
}

// The P_Skip test's thresholds give the nonzero and beyond-+-1 levels of
// the quantisers they stand for: at every QP, with small weights, offsets
// of a whole step or negative ones, chroma QP offsets, and coefficients
// around each threshold.
TEST(EncoderInter, SkipThresholdsMatchTheLevels) {
  const OffsetTables o = MakeOffsetTables();
  const vexa::quant_offset_tables *defaults = o.defaults.get(), *whole = o.whole.get(), *negative = o.negative.get();
  struct Case {
    int weight;
    const vexa::quant_offset_tables *offsets;
    int chroma_offset;
  } cases[] = {{16, defaults, 0}, {16, whole, -12}, {16, negative, 12}, {4, defaults, 3}, {1, defaults, 0}, {255, whole, 0}};
  auto fp = std::make_unique<vexa::frameparam>();
  fp->chroma_format = 0;
  std::mt19937 rng(46);
  for (const Case &c : cases) {
    vexa::quant_scale_tables sc = vexa::FlatScaleTables();
    for (int list = 3; list < 6; ++list)
      for (int rem = 0; rem < 6; ++rem)
        for (int k = 0; k < 16; ++k) sc.level_scale4[list][rem][k] = sc.level_scale4[list][rem][k] * 16 / c.weight;
    vexa::enc_inter_env env{};
    env.fp = fp.get();
    env.scales = &sc;
    env.offsets = c.offsets;
    env.chroma_qp_index_offset = c.chroma_offset;
    for (int qp = 0; qp < 52; ++qp) {
      SCOPED_TRACE(testing::Message() << "weight " << c.weight << " qp " << qp);
      env.picture_qp = qp;
      vexa::SetSkipThresholds(&env);
      const vexa::skip_level_thresholds &t = env.skip_thr;
      ASSERT_TRUE(t.valid);
      // Coefficients at and beside each position's thresholds, the rest random.
      int16_t coef[256];
      for (int i = 0; i < 256; ++i) {
        const int k = i & 15, which = (i >> 4) % 8;
        const int th = which < 4 ? t.luma_one[k] : t.chroma_one[0][k];
        int v = which % 4 == 3 ? int(rng() % 18361) - 9180 : th - 1 + which % 4;
        v = std::clamp(v, 0, 32767);
        coef[i] = static_cast<int16_t>(rng() & 1 ? -v : v);
      }
      const int qbits = 15 + qp / 6;
      int32_t offs[16];
      for (int k = 0; k < 16; ++k) offs[k] = c.offsets ? c.offsets->offset4[1][0][qp][k] : (1 << qbits) / 6;
      int16_t lev[256];
      std::copy(coef, coef + 256, lev);
      MbQuantDequantTrafo4x4QM(lev, nullptr, sc.level_scale4[3][qp % 6], sc.inv_level_scale4[3][qp % 6],
                               offs, qbits, qp / 6);
      uint16_t nz[16], big[16];
      std::vector<LevelMasks4x4Fn> kernels = {LevelMasks4x4};
      if (CpuAvx2Allowed()) kernels.push_back(LevelMasks4x4_avx2);
      for (LevelMasks4x4Fn f : kernels) {
        const uint32_t any = f(coef, 16, t.luma_one, t.luma_two, nz, big);
        for (int b = 0; b < 16; ++b) {
          uint32_t want_nz = 0, want_big = 0;
          for (int k = 0; k < 16; ++k) {
            want_nz |= uint32_t{lev[16 * b + k] != 0} << k;
            want_big |= uint32_t{std::abs(int{lev[16 * b + k]}) > 1} << k;
          }
          EXPECT_EQ(nz[b], want_nz) << b;
          EXPECT_EQ(big[b], want_big) << b;
          EXPECT_EQ((any >> b) & 1, uint32_t{want_nz != 0}) << b;
        }
      }
      // The fused transform and masks equal the two kernels one after the
      // other: residuals small, large and of full range, pitches unequal.
      std::vector<SubDctLevelMasks16x16Fn> fused = {SubDctLevelMasks16x16};
      if (CpuAvx2Allowed()) fused.push_back(SubDctLevelMasks16x16_avx2);
      for (int spread : {3, 24, 256}) {
        uint8_t src[16 * 24], pred[16 * 20];
        for (uint8_t &v : pred) v = uint8_t(rng() % 256);
        for (int i = 0; i < 16 * 24; ++i) {
          const int base = i % 24 < 20 ? pred[i / 24 * 20 + i % 24 % 20] : 128;
          src[i] = uint8_t(std::clamp(base + int(rng() % (2 * spread + 1)) - spread, 0, 255));
        }
        int16_t dct[256];
        uint16_t want_nz[16], want_big[16];
        SubDct_16x16(src, pred, 24, 20, dct);
        const uint32_t want = LevelMasks4x4(dct, 16, t.luma_one, t.luma_two, want_nz, want_big);
        for (SubDctLevelMasks16x16Fn f : fused) {
          EXPECT_EQ(f(src, pred, 24, 20, t.luma_one, t.luma_two, nz, big), want) << "spread " << spread;
          for (int b = 0; b < 16; ++b) {
            EXPECT_EQ(nz[b], want_nz[b]) << "spread " << spread << " block " << b;
            EXPECT_EQ(big[b], want_big[b]) << "spread " << spread << " block " << b;
          }
        }
      }
      const int qpc = vexa::ChromaQpOf(qp, c.chroma_offset);
      for (int comp = 0; comp < 2; ++comp) {
        const Quant4x4Rows rows{sc.level_scale4[4 + comp][qpc % 6], nullptr, nullptr, 0, 15 + qpc / 6, qpc / 6,
                                vexa::kCavlcMaxLevel};
        int16_t levels[64];
        QuantAcChroma420(coef + 64 * comp, rows, levels);
        for (LevelMasks4x4Fn f : kernels) {
          f(coef + 64 * comp, 4, t.chroma_one[comp], t.chroma_two[comp], nz, big);
          for (int b = 0; b < 4; ++b) {
            uint32_t want_nz = 0, want_big = 0;
            for (int k = 0; k < 16; ++k) {
              want_nz |= uint32_t{levels[16 * b + k] != 0} << k;
              want_big |= uint32_t{std::abs(int{levels[16 * b + k]}) > 1} << k;
            }
            EXPECT_EQ(nz[b], want_nz) << "chroma " << comp << " block " << b;
            EXPECT_EQ(big[b], want_big) << "chroma " << comp << " block " << b;
          }
        }
        // Within chroma_ac_zero_sad every AC level of a 4x4 block is 0: the
        // whole SAD on the sample that weighs most for each position, in
        // either sign, and random residuals. One more reaches a level.
        const int zero = t.chroma_ac_zero_sad[comp];
        ASSERT_GE(zero, 0);
        static const int kHeavy[4] = {0, 0, 0, 1};  // a sample of weight 2 in rows 1 and 3
        auto ac_levels = [&](const uint8_t *src, const uint8_t *pred) {
          int16_t dct[64], out[64];
          SubDct_8x8(src, pred, 8, 8, dct);
          QuantAcChroma420(dct, rows, out);
          int32_t sad[4], sum[4];
          SadSum_8x8(src, 8, pred, 8, sad, sum);
          for (int b = 0; b < 4; ++b) EXPECT_EQ(dct[16 * b], sum[b]) << "chroma " << comp << " block " << b;
          int n = 0;
          for (int16_t v : out) n += v != 0;
          return n;
        };
        bool reached = false;
        for (int k = 1; k < 16; ++k)
          for (int sign = 0; sign < 2; ++sign)
            for (int more = 0; more < 2; ++more) {
              const int d = std::min(zero + more, 255);
              uint8_t src[64], pred[64];
              std::fill(src, src + 64, uint8_t(sign ? 255 : 0));
              std::copy(src, src + 64, pred);
              src[8 * kHeavy[k >> 2] + kHeavy[k & 3]] = uint8_t(sign ? 255 - d : d);
              const int n = ac_levels(src, pred);
              if (more)
                reached = reached || n > 0;
              else
                EXPECT_EQ(n, 0) << "position " << k << " sad " << d;
            }
        if (zero < 255) {
          EXPECT_TRUE(reached) << "chroma " << comp;
        }
        for (int rep = 0; rep < 16; ++rep) {
          uint8_t src[64], pred[64];
          for (int b = 0; b < 4; ++b) {
            int left = int(rng() % (zero + 1));
            for (int i = 0; i < 16; ++i) {
              const int at = 8 * (4 * (b >> 1) + i / 4) + 4 * (b & 1) + i % 4;
              const int d = i == 15 ? left : int(rng() % (left + 1));
              left -= d;
              pred[at] = uint8_t(64 + rng() % 128);
              src[at] = uint8_t(rng() & 1 ? pred[at] + std::min(d, 63) : pred[at] - std::min(d, 64));
            }
          }
          EXPECT_EQ(ac_levels(src, pred), 0) << "random " << rep;
        }
      }
    }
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

// A reference picture for the search: a textured plane with its border and,
// for sub-sample search, its three half-sample planes.
struct SearchReference {
  static constexpr int kW = 64, kH = 64, kPitch = kW + 2 * vexa::kPicBorder;
  std::vector<uint8_t> planes[4];
  std::vector<int16_t> tmp;
  vexa::me_ref ref{};
  SearchReference() {
    for (auto &p : planes) p.assign(size_t(kPitch) * (kH + 2 * vexa::kPicBorder), 0);
    tmp.assign(planes[0].size(), 0);
    uint8_t *origin[4];
    for (int k = 0; k < 4; ++k) origin[k] = planes[k].data() + vexa::kPicBorder * kPitch + vexa::kPicBorder;
    for (int y = -vexa::kPicBorder; y < kH + vexa::kPicBorder; ++y)
      for (int x = -vexa::kPicBorder; x < kW + vexa::kPicBorder; ++x)
        origin[0][y * kPitch + x] = uint8_t(128 + 60 * std::sin(x * 0.41 + y * 0.13) + 40 * std::cos(y * 0.37 - x * 0.05));
    McKernels mc{};
    InitFunctionPointersMc(0, &mc);
    FilterFrame(&mc, origin, tmp.data() + vexa::kPicBorder * kPitch + vexa::kPicBorder, kPitch, kW, kH);
    for (int k = 0; k < 4; ++k) ref.planes[k] = origin[k];
    ref.pitch = kPitch;
    ref.width = kW;
    ref.height = kH;
    ref.half = true;
  }
};

// The portable kernels of the motion search.
struct SearchKernels {
  BlockSxdKernels sxd{};
  MbKernels kern{};
  McKernels mc{};
  SearchKernels() {
    InitBlockSxdFct(0, &sxd);
    InitMbKernels(0, CHROMA_420, &sxd, &kern);
    InitFunctionPointersMc(0, &mc);
  }
};

// A reference made for the integer search: against a source block of
// zeros, the SAD of the 16x16 block at whole-sample vector (vx, vy) is
// 16 x (Fx[vx] + Fy[vy]). Each profile F (vectors -3 to 3) falls to its
// lowest point m and rises after it; the plane is R(x) + C(y) with R zero on
// m + 1 .. m + 15 and the steps of F beside it.
struct ProfileReference {
  static constexpr int kW = 64, kH = 64, kPitch = kW + 2 * vexa::kPicBorder, kAt = 24;
  std::vector<uint8_t> plane;
  vexa::me_ref ref{};
  // R(d), d the distance from the block's first sample, for d in -40..63.
  static std::vector<int> Steps(const int f[7]) {
    std::vector<int> r(104, 8);
    auto at = [&](int d) -> int & { return r[size_t(d + 40)]; };
    int m = 0;
    for (int v = 1; v < 7; ++v)
      if (f[v] < f[m]) m = v;
    for (int d = m - 3 + 1; d <= m - 3 + 15; ++d) at(d) = 0;
    at(m - 3) = f[m];
    for (int v = m - 1; v >= 0; --v) at(v - 3) = f[v] - f[v + 1];
    if (m < 6) at(m - 3 + 16) = f[m + 1];
    for (int v = m + 2; v < 7; ++v) at(v - 3 + 15) = f[v] - f[v - 1];
    for (int x : r) EXPECT_GE(x, 0) << "a profile that does not fall and rise";
    return r;
  }
  ProfileReference(const int fx[7], const int fy[7]) {
    plane.assign(size_t(kPitch) * (kH + 2 * vexa::kPicBorder), 0);
    const std::vector<int> r = Steps(fx), c = Steps(fy);
    uint8_t *origin = plane.data() + vexa::kPicBorder * kPitch + vexa::kPicBorder;
    for (int y = -vexa::kPicBorder; y < kH + vexa::kPicBorder; ++y)
      for (int x = -vexa::kPicBorder; x < kW + vexa::kPicBorder; ++x) {
        const int dx = std::clamp(x - kAt, -40, 63), dy = std::clamp(y - kAt, -40, 63);
        origin[y * kPitch + x] = uint8_t(r[size_t(dx + 40)] + c[size_t(dy + 40)]);
      }
    ref.planes[0] = origin;
    ref.pitch = kPitch;
    ref.width = kW;
    ref.height = kH;
  }
};

// The integer search's decisions (whole samples, no vector bits: cost =
// 512 x (Fx + Fy)): the predictor is searched from when it costs at least
// the first threshold (32 x 256); candidate A is left out when its
// difference from the predictor sums to 0, B and C are tried; the zero
// vector is tried unless the best's components sum to 0; a best whose
// components sum to 0 gets the cross of four points (the first strictly
// cheaper wins), any other the pattern steps (SearchRange of them at most).
TEST(EncoderInter, IntegerSearchSteps) {
  struct Cand {
    int avail, x, y;
  };
  struct Case {
    const char *what;
    int px, py;
    Cand a, b;
    int range;
    int fx[7], fy[7];
    int x, y;  // result, whole samples
  } cases[] = {
      {"the zero vector, then its cross", 1, 0, {}, {}, 0,
       {48, 40, 32, 0, 24, 40, 56}, {48, 40, 32, 0, 32, 40, 48}, 0, 0},
      {"no zero vector after a best that sums to 0: its cross", 1, -1, {}, {}, 0,
       {48, 40, 32, 0, 24, 40, 56}, {48, 40, 32, 0, 32, 40, 48}, 1, 0},
      {"after the cross a best off the diagonal takes the pattern", 1, -1, {}, {}, 1,
       {48, 40, 32, 0, 24, 40, 56}, {48, 40, 32, 0, 32, 40, 48}, 0, 0},
      {"a predictor below the threshold is kept", 1, -1, {}, {}, 4,
       {48, 40, 32, 8, 8, 40, 56}, {48, 40, 7, 0, 32, 40, 48}, 1, -1},
      {"A left out: its difference sums to 0", 2, 0, {1, 3, -1}, {}, 0,
       {56, 48, 40, 32, 24, 8, 0}, {48, 24, 0, 16, 32, 48, 56}, 2, 0},
      {"B with the same difference is tried", 2, 0, {}, {1, 3, -1}, 0,
       {56, 48, 40, 32, 24, 8, 0}, {48, 24, 0, 16, 32, 48, 56}, 3, -1},
      {"A with a difference that does not sum to 0 is tried", 2, -1, {1, 3, 0}, {}, 0,
       {56, 48, 40, 32, 24, 8, 0}, {48, 24, 16, 0, 32, 48, 56}, 3, 0},
  };
  const SearchKernels kernels;
  const BlockSxdKernels &sxd = kernels.sxd;
  const MbKernels &kern = kernels.kern;
  const McKernels &mc = kernels.mc;
  const std::vector<uint8_t> src(16 * 16, 0);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const ProfileReference r(k.fx, k.fy);
    vexa::me_ctx c{};
    c.sxd = &sxd;
    c.mc = &mc;
    c.kernels = &kern;
    c.src = src.data();
    c.src_pitch = 16;
    c.x = c.y = ProfileReference::kAt;
    c.search_range = k.range;
    vexa::MeWindow(1, 1, 4, 4, 4 * k.px, 4 * k.py, &c);
    vexa::me_data d{BLOCK_16x16, 16, 16, 0, 0, 0, 0, 0, 4 * k.px, 4 * k.py};
    const vexa::me_candidate cand[3] = {{k.a.avail, 4 * k.a.x, 4 * k.a.y}, {k.b.avail, 4 * k.b.x, 4 * k.b.y}, {}};
    vexa::MeSearch(c, r.ref, cand, &d);
    EXPECT_EQ(d.mvx, 4 * k.x);
    EXPECT_EQ(d.mvy, 4 * k.y);
  }
}

// With the 8x8 transform for inter macroblocks the search keeps both costs
// at its result: cost4 = 32 x SATD + vector bits, cost8 = 32 x the
// 8x8-transform distortion + vector bits (the distortion its sub-sample
// steps compare); without it cost8 is never the lower one.
TEST(EncoderInter, MotionSearchKeepsTheEightByEightCost) {
  const SearchReference r;
  const SearchKernels kernels;
  const BlockSxdKernels &sxd = kernels.sxd;
  const MbKernels &kern = kernels.kern;
  const McKernels &mc = kernels.mc;
  // The source: the reference moved by (5.25, -2.5) samples.
  std::vector<uint8_t> src(16 * 16);
  for (const int subpel : {0, 1})
    for (const int bt : {BLOCK_16x16, BLOCK_8x8})
      for (const int t8 : {0, 1}) {
        SCOPED_TRACE(std::to_string(subpel) + " " + std::to_string(bt) + " " + std::to_string(t8));
        const int n = bt == BLOCK_16x16 ? 16 : 8, x = 24, y = 24;
        uint8_t scratch[256];
        int stride = 16;
        const uint8_t *pl[4];
        for (int k = 0; k < 4; ++k) pl[k] = r.ref.planes[k] + y * r.ref.pitch + x;
        const uint8_t *moved = GetRefPix(&mc, pl, r.ref.pitch, scratch, &stride, 21, -10, n, n);
        for (int j = 0; j < n; ++j) std::memcpy(src.data() + 16 * j, moved + j * stride, size_t(n));
        vexa::me_ctx c{};
        c.sxd = &sxd;
        c.mc = &mc;
        c.kernels = &kern;
        c.transform8x8 = t8;
        c.src = src.data();
        c.src_pitch = 16;
        c.x = x;
        c.y = y;
        c.lambda32 = 128;
        c.search_range = 16;
        c.subpel = subpel;
        vexa::MeWindow(1, 1, 4, 4, 0, 0, &c);
        vexa::me_data d{bt, n, n, 0, 0, 0, 0, 0, 0, 0};
        const vexa::me_candidate none[3] = {};
        vexa::MeSearch(c, r.ref, none, &d);
        EXPECT_EQ(d.mv_cost, 128 * (vexa::MvdBits(d.mvx) + vexa::MvdBits(d.mvy)));
        if (!subpel) {
          EXPECT_EQ(d.mvx % 4, 0);
          EXPECT_EQ(d.mvy % 4, 0);
        }
        const uint8_t *p = GetRefPix(&mc, pl, r.ref.pitch, scratch, &stride, d.mvx, d.mvy, n, n);
        EXPECT_EQ(d.cost4, 32 * sxd.BlockSatdFct[bt](src.data(), 16, p, stride) + d.mv_cost);
        if (t8)
          EXPECT_EQ(d.cost8, 32 * DistortionTrafo8x8[bt](&kern, src.data(), 16, p, unsigned(stride)) + d.mv_cost);
        else
          EXPECT_EQ(d.cost8, vexa::kNoCost8);
        if (subpel) {
          // The true displacement is found to the quarter sample.
          EXPECT_EQ(d.mvx, 21);
          EXPECT_EQ(d.mvy, -10);
        }
      }
}

// Decisions the analysis levels leave in the stream, read back from the
// encoder's records and our decoder's vector map: level 0 codes zero
// vectors only; with Intra16x16InP 0 no P picture has an Intra 16x16
// macroblock, the intra-refresh band included; with the 8x8 transform for
// inter macroblocks both P types use it where their costs say so.
TEST(EncoderInter, AnalysisLevelChoices) {
  struct Case {
    const char *name;
    int analysis, intra16_in_p, intra_refresh, transform8x8;
    Motion motion;
  } cases[] = {
      {"level0", 0, 1, 0, 1, Motion::kPan},
      {"no_i16_in_refresh_band", 4, 0, 2, 0, Motion::kStatic},
      {"transform8x8_level4", 4, 1, 0, 1, Motion::kPan},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PConfig k;
    k.name = c.name;
    k.w = 96;
    k.h = 64;
    k.frames = 8;
    k.qp = c.intra16_in_p ? 30 : 40;
    k.analysis = c.analysis;
    k.intra16_in_p = c.intra16_in_p;
    k.intra_refresh = c.intra_refresh;
    k.transform8x8 = c.transform8x8;
    k.motion = c.motion;
    void *enc = OpenInterEncoder(k);
    ASSERT_NE(enc, nullptr);
    void *dec = InitDecode(1);
    std::vector<uint8_t> buf(size_t(k.w) * k.h * 3);
    int t8_types = 0, p8x8 = 0, inter = 0;
    for (int f = 0; f < k.frames; ++f) {
      const std::vector<uint8_t> pic = MakeInterPicture(k, f);
      int32_t *sizes = nullptr, len = 0, intra = -1;
      uint8_t *rec = nullptr;
      ASSERT_GE(Encode(enc, pic.data(), k.qp, 0, &intra, 0, 0, 0, 0, buf.data(), &sizes, &len, &rec), 0);
      uint8_t *out = nullptr;
      uint32_t w = 0, h = 0;
      int32_t cf = 0, st = 0;
      ASSERT_EQ(Decode(dec, buf.data(), len, &out, &w, &h, &cf, &st), 8);
      ASSERT_TRUE(std::equal(rec, rec + PictureBytes(k), out));
      if (intra) continue;
      int count = 0;
      const vexa::macroblock *mbs = vexa::EncodedMacroblocks(enc, &count);
      const vexa::frameparam &fp = vexa::DecoderCodec(dec)->fp;
      for (int a = 0; a < count; ++a) {
        const vexa::macroblock &mb = mbs[a];
        if (!c.intra16_in_p) {
          EXPECT_NE(mb.mb_type, vexa::kI16x16) << "picture " << f << " mb " << a;
        }
        if (vexa::IsIntraType(mb.mb_type) || mb.mb_type == vexa::kPSkip) continue;
        ++inter;
        p8x8 += mb.mb_type == vexa::kP8x8;
        t8_types |= mb.transform_8x8 ? (mb.mb_type == vexa::kP8x8 ? 2 : 1) : 0;
        if (c.analysis == 0) {
          EXPECT_EQ(mb.mb_type, vexa::kP16x16);
          const int bx = 4 * (a % fp.mb_width), by = 4 * (a / fp.mb_width);
          EXPECT_EQ(fp.mv[0][by][bx], 0);
          EXPECT_EQ(fp.mv[1][by][bx], 0);
        }
      }
    }
    EXPECT_GT(inter, 0);
    if (c.transform8x8 && c.analysis == 4) {
      EXPECT_GT(p8x8, 0);
      EXPECT_EQ(t8_types, 3) << "both P types use the 8x8 transform somewhere";
    }
    ExitDecoder(dec);
    ExitEncoder(enc);
  }
}

}  // namespace
