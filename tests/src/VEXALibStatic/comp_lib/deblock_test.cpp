#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/deblock.h"
#include "src/VEXALibStatic/comp_lib/deblock_tables.h"

namespace {

using vexa::DeblockEdgeFn;
using vexa::DeblockKernels;

constexpr int kStride = 48;

// An 8-sample-deep area on both sides of an edge: a smooth surface with a
// step at the edge, so the alpha/beta tests pass often enough for the
// filters to do real work, with outliers that make them refuse some lines.
std::vector<uint8_t> Area(std::mt19937 &rng, int base, int step, int noise) {
  std::vector<uint8_t> a(kStride * kStride);
  for (int y = 0; y < kStride; ++y)
    for (int x = 0; x < kStride; ++x) {
      int v = base + ((x >= 24) != (y >= 24) ? step : 0) + int(rng() % uint32_t(2 * noise + 1)) - noise;
      if (rng() % 23 == 0) v = int(rng() & 255);
      a[size_t(y * kStride + x)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return a;
}

struct Kind {
  const char *name;
  DeblockEdgeFn DeblockKernels::*fn;
  bool vertical;
};

TEST(DeblockKernels, Sse2EqualsPortableOnEveryIndexAndStrength) {
  DeblockKernels portable, sse2;
  vexa::InitDeblockKernels(0, &portable);
  vexa::InitDeblockKernels(kt::kMaskSse2, &sse2);
  ASSERT_NE(portable.LumaV, sse2.LumaV);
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
        (sse2.*k.fn)(r, kStride, alpha, beta, tc0);
        ASSERT_EQ(a, b) << k.name << " index " << index << " round " << round;
        for (size_t i = 0; i < a.size(); ++i) changed += a[i] != before[i];
      }
    EXPECT_GT(changed, 1000) << k.name << ": the cases hardly filtered anything";
  }
}

// Samples beyond the filter's reach stay as they were, on both sides.
TEST(DeblockKernels, TouchOnlyTheirReach) {
  for (uint32_t mask : {0u, kt::kMaskSse2}) {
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

}  // namespace
