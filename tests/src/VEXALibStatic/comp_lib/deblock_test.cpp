#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test_util.h"
#include <memory>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/deblock.h"
#include "src/VEXALibStatic/comp_lib/deblock_tables.h"

namespace {

using vexa::DeblockEdgeFn;
using vexa::DeblockKernels;

constexpr int kStride = 48;

// Samples of a 48 x 48 area: level(x, y) with noise and, one in `rare`, an
// outlier.
template <class Level>
std::vector<uint8_t> Surface(std::mt19937 &rng, int noise, uint32_t rare, Level level) {
  std::vector<uint8_t> a(kStride * kStride);
  for (int y = 0; y < kStride; ++y)
    for (int x = 0; x < kStride; ++x) {
      int v = level(x, y) + int(rng() % uint32_t(2 * noise + 1)) - noise;
      if (rng() % rare == 0) v = int(rng() & 255);
      a[size_t(y * kStride + x)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return a;
}

// An 8-sample-deep area on both sides of an edge: a smooth surface with a
// step at the edge, so the alpha/beta tests pass often enough for the
// filters to do real work, with outliers that make them refuse some lines.
std::vector<uint8_t> Area(std::mt19937 &rng, int base, int step, int noise) {
  return Surface(rng, noise, 23, [=](int x, int y) { return base + ((x >= 24) != (y >= 24) ? step : 0); });
}

struct Kind {
  const char *name;
  DeblockEdgeFn DeblockKernels::*fn;
  bool vertical;
};

// The SSE2 kernels and the processor's own (AVX2 luma where it has AVX2).
TEST(DeblockKernels, SimdEqualsPortableOnEveryIndexAndStrength) {
  DeblockKernels portable;
  vexa::InitDeblockKernels(0, &portable);
  for (uint32_t mask : {kt::kMaskSse2, GetCpuCaps()}) {
    DeblockKernels simd;
    vexa::InitDeblockKernels(mask, &simd);
    ASSERT_NE(portable.LumaV, simd.LumaV);
    const Kind kinds[] = {
        {"luma V", &DeblockKernels::LumaV, true},
        {"luma H", &DeblockKernels::LumaH, false},
        {"luma intra V", &DeblockKernels::LumaIntraV, true},
        {"luma intra H", &DeblockKernels::LumaIntraH, false},
        {"chroma V", &DeblockKernels::ChromaV, true},
        {"chroma H", &DeblockKernels::ChromaH, false},
        {"chroma intra V", &DeblockKernels::ChromaIntraV, true},
        {"chroma intra H", &DeblockKernels::ChromaIntraH, false},
    };
    std::mt19937 rng(7);
    for (const Kind &k : kinds) {
      long changed = 0;
      for (int index = 0; index < 52; ++index)
        for (int round = 0; round < 24; ++round) {
          const int alpha = vexa::kDeblockAlpha[index];
          const int beta = vexa::kDeblockBeta[(index + round) % 52];
          int8_t tc0[4];
          for (int g = 0; g < 4; ++g) {
            const int bs = int(rng() % 4);  // 0 = group left alone
            tc0[g] = int8_t(bs ? vexa::kDeblockTc0[index][bs - 1] : -1);
          }
          const int base = round % 3 == 0 ? 4 : round % 3 == 1 ? 128 : 250;
          std::vector<uint8_t> a = Area(rng, base, int(rng() % 40) - 20, int(rng() % 6));
          std::vector<uint8_t> b = a;
          uint8_t *q = k.vertical ? &a[8 * kStride + 24] : &a[24 * kStride + 8];
          uint8_t *r = k.vertical ? &b[8 * kStride + 24] : &b[24 * kStride + 8];
          const std::vector<uint8_t> before = a;
          (portable.*k.fn)(q, kStride, alpha, beta, tc0);
          (simd.*k.fn)(r, kStride, alpha, beta, tc0);
          ASSERT_EQ(a, b) << k.name << " mask " << mask << " index " << index << " round " << round;
          for (size_t i = 0; i < a.size(); ++i) changed += a[i] != before[i];
        }
      EXPECT_GT(changed, 1000) << k.name << ": the cases hardly filtered anything";
    }
  }
}

// A macroblock at (16, 16) of a 48 x 48 area whose 4x4 blocks (2x2 in the
// chroma planes, `block`) each take a level near the base, so every edge of
// a direction has steps the filters smooth and, with the outliers, lines
// they refuse.
std::vector<uint8_t> Blocks(std::mt19937 &rng, int block, int base, int step, int noise) {
  std::vector<int> level(kStride * kStride);
  for (int &l : level) l = base + int(rng() % uint32_t(2 * step + 1)) - step;
  return Surface(rng, noise, 29, [&](int x, int y) { return level[size_t(y / block * kStride + x / block)]; });
}

int8_t RandomTc0(std::mt19937 &rng, int index) {
  const int bs = int(rng() % 4);  // 0 = segment left alone
  return int8_t(bs ? vexa::kDeblockTc0[index][bs - 1] : -1);
}

// The kernels that take every edge of a macroblock direction at once, over
// random edge sets, bS 4 on edge 0 (luma: now and then on inner edges too),
// every index and (chroma) a plane left alone with alpha 0.
TEST(DeblockKernels, MacroblockEdgeSetsEqualPortable) {
  DeblockKernels portable;
  vexa::InitDeblockKernels(0, &portable);
  for (uint32_t mask : {kt::kMaskSse2, GetCpuCaps()}) {
    DeblockKernels simd;
    vexa::InitDeblockKernels(mask, &simd);
    std::mt19937 rng(11);
    long changed[4] = {0, 0, 0, 0};
    for (int round = 0; round < 52 * 40; ++round) {
      const int index = round % 52;
      const int base = round % 3 == 0 ? 6 : round % 3 == 1 ? 128 : 249;
      const int step = int(rng() % 24), noise = int(rng() % 5);
      auto pick = [&](int *alpha, int *beta) {
        const int ia = (index + int(rng() % 5)) % 52, ib = (index + int(rng() % 9)) % 52;
        *alpha = vexa::kDeblockAlpha[ia];
        *beta = vexa::kDeblockBeta[ib];
        return ia;
      };
      vexa::DeblockLumaEdges le{};
      le.mask = 1u + rng() % 15u;
      le.strong = rng() % 3 == 0 ? 1u : 0u;
      if (round % 7 == 0) le.strong |= (rng() % 8u) << 1;
      for (int e = 0; e < 4; ++e) {
        const int ia = pick(&le.alpha[e], &le.beta[e]);
        for (int g = 0; g < 4; ++g) le.tc0[e][g] = RandomTc0(rng, ia);
      }
      vexa::DeblockChromaEdges ce{};
      ce.mask = 1u + rng() % 3u;
      ce.strong = rng() % 3 == 0 ? 1u : 0u;
      for (int e = 0; e < 2; ++e)
        for (int p = 0; p < 2; ++p) {
          const int ia = pick(&ce.alpha[e][p], &ce.beta[e][p]);
          if (rng() % 8 == 0) ce.alpha[e][p] = 0;
          for (int g = 0; g < 4; ++g) ce.tc0[e][p][g] = RandomTc0(rng, ia);
        }
      const int at = 16 * kStride + 16;
      for (int dir = 0; dir < 2; ++dir) {
        std::vector<uint8_t> a = Blocks(rng, 4, base, step, noise), b = a;
        const std::vector<uint8_t> before = a;
        (dir ? portable.LumaMbH : portable.LumaMbV)(&a[at], kStride, le);
        (dir ? simd.LumaMbH : simd.LumaMbV)(&b[at], kStride, le);
        ASSERT_EQ(a, b) << "luma dir " << dir << " mask " << mask << " round " << round << " edges " << le.mask;
        for (size_t i = 0; i < a.size(); ++i) changed[dir] += a[i] != before[i];

        std::vector<uint8_t> u = Blocks(rng, 2, base, step, noise), v = Blocks(rng, 2, base, step, noise);
        std::vector<uint8_t> u2 = u, v2 = v;
        const std::vector<uint8_t> u0 = u;
        (dir ? portable.ChromaMbH : portable.ChromaMbV)(&u[at], &v[at], kStride, ce);
        (dir ? simd.ChromaMbH : simd.ChromaMbV)(&u2[at], &v2[at], kStride, ce);
        ASSERT_EQ(u, u2) << "Cb dir " << dir << " mask " << mask << " round " << round << " edges " << ce.mask;
        ASSERT_EQ(v, v2) << "Cr dir " << dir << " mask " << mask << " round " << round << " edges " << ce.mask;
        for (size_t i = 0; i < u.size(); ++i) changed[2 + dir] += u[i] != u0[i];
      }
    }
    for (long n : changed) EXPECT_GT(n, 5000) << "mask " << mask << ": the cases hardly filtered anything";
  }
}

// Samples beyond the filter's reach stay as they were, on both sides.
TEST(DeblockKernels, TouchOnlyTheirReach) {
  for (uint32_t mask : {0u, kt::kMaskSse2, GetCpuCaps()}) {
    DeblockKernels k;
    vexa::InitDeblockKernels(mask, &k);
    const int8_t tc0[4] = {4, 4, 4, 4};
    struct Case {
      DeblockEdgeFn fn;
      bool vertical;
      int lines, reach;
    } cases[] = {{k.LumaV, true, 16, 3},        {k.LumaH, false, 16, 3},
                 {k.LumaIntraV, true, 16, 3},   {k.LumaIntraH, false, 16, 3},
                 {k.ChromaV, true, 8, 1},       {k.ChromaH, false, 8, 1},
                 {k.ChromaIntraV, true, 8, 1},  {k.ChromaIntraH, false, 8, 1}};
    for (const Case &c : cases) {
      std::mt19937 rng(3);
      std::vector<uint8_t> a = Area(rng, 100, 12, 2);
      const std::vector<uint8_t> before = a;
      uint8_t *q = c.vertical ? &a[8 * kStride + 24] : &a[24 * kStride + 8];
      c.fn(q, kStride, 255, 255, tc0);
      for (int y = 0; y < kStride; ++y)
        for (int x = 0; x < kStride; ++x) {
          const int across = c.vertical ? x - 24 : y - 24, along = c.vertical ? y - 8 : x - 8;
          const bool inside = across >= -c.reach && across < c.reach && along >= 0 && along < c.lines;
          if (!inside) {
            ASSERT_EQ(a[size_t(y * kStride + x)], before[size_t(y * kStride + x)])
                << "mask " << mask << " at " << x << "," << y;
          }
        }
    }
  }
}

// A 4:4:4 picture of two intra macroblocks (QP 30, chroma QP 29: alpha 22,
// beta 7, tC0 2 for bS 3), the right one with the 8x8 transform. Each plane
// steps 100 | 110 at x = 16 and 110 | 114 at x = 20. Chroma has an edge at
// every luma edge: at x = 16 (bS 4) the chroma filter gives
// p0 = (2 x 100 + 100 + 110 + 2) >> 2 = 103 and q0 = (2 x 110 + 110 + 100 + 2) >> 2
// = 108; at x = 20, an inner edge that the 8x8 transform takes from luma
// alone (bS 3, tc = 3): delta = (4 x 4 - 4 + 4) >> 3 = 2, so 112 | 112.
// Luma (alpha 25) filters x = 16 with the 3-tap form of bS 4, the step of
// 10 not being below (25 >> 2) + 2, and keeps its x = 20 step.
constexpr int kPicPitch = 32 + 64;

std::vector<std::vector<uint8_t>> DeblockTwoIntraMacroblocks444(uint32_t mask) {
  std::vector<std::vector<uint8_t>> planes(3);
  for (auto &p : planes) {
    p.assign(size_t(kPicPitch) * (16 + 64), 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) p[size_t((y + 32) * kPicPitch + 32 + x)] = uint8_t(x < 16 ? 100 : x < 20 ? 110 : 114);
  }
  std::unique_ptr<vexa::codec> c(new vexa::codec());
  vexa::frameparam &fp = c->fp;
  fp.cpu_caps = mask;
  fp.chroma_format = 1;
  fp.mb_width = 2;
  fp.mb_height = 1;
  fp.pitch = fp.pitch_c = kPicPitch;
  fp.mb_size_c = 16;
  std::vector<int32_t> nz(2 * 48, 0);
  fp.nz_coeff = nz.data();
  fp.nz_per_mb = 48;
  c->fb.cur_y = planes[0].data() + 32 * kPicPitch + 32;
  c->fb.cur_u = planes[1].data() + 32 * kPicPitch + 32;
  c->fb.cur_v = planes[2].data() + 32 * kPicPitch + 32;
  std::vector<vexa::macroblock> ring(5);
  c->mbs = ring.data() + 1;
  for (int x = 0; x < 2; ++x) {
    vexa::macroblock *mb = c->mbs + x;
    mb->mb_type = vexa::kI4x4;
    mb->qp = 30;
    mb->slice_nr = 0;
    mb->mb_addr = x;
    mb->mb_x = x;
    mb->transform_8x8 = x == 1;
    fp.mb_x = x;
    fp.pix_x = fp.pix_c_x = 16 * x;
    vexa::DeblockMb_dec(c.get(), mb);
  }
  return planes;
}

TEST(DeblockMacroblock, FourFourFourChromaEdgesFollowEveryLumaEdge) {
  for (uint32_t mask : {0u, kt::kMaskSse2}) {
    const auto planes = DeblockTwoIntraMacroblocks444(mask);
    auto at = [&](int p, int x, int y) { return int(planes[size_t(p)][size_t((y + 32) * kPicPitch + 32 + x)]); };
    for (int y = 0; y < 16; ++y) {
      for (int p = 1; p < 3; ++p) {
        const int want[9] = {100, 100, 103, 108, 110, 110, 112, 112, 114};  // x = 13 to 21
        for (int i = 0; i < 9; ++i)
          ASSERT_EQ(at(p, 13 + i, y), want[i]) << "mask " << mask << " plane " << p << " x " << 13 + i << " y " << y;
      }
      EXPECT_EQ(at(0, 15, y), (2 * 100 + 100 + 110 + 2) >> 2);
      EXPECT_EQ(at(0, 16, y), (2 * 110 + 110 + 100 + 2) >> 2);
      EXPECT_EQ(at(0, 17, y), 110);
      EXPECT_EQ(at(0, 19, y), 110);
      EXPECT_EQ(at(0, 20, y), 114);
    }
  }
}

}  // namespace
