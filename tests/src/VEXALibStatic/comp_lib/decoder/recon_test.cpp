// The decoder's dispatched inverse transforms against their 32-bit forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/recon.h"

namespace {

using vexa::InvTransformAdd4x4;
using vexa::InvTransformAdd8x8;

// Every kernel choice (portable, SSE2 alone, the processor's), every
// coefficient range (zero blocks, DC only, the whole 16-bit range, values
// far beyond it, as malformed streams give) and strides apart from the
// block width give the samples of the 32-bit forms: one 4x4 block, two side
// by side, one 8x8 block; nothing outside the area is written.
TEST(DecoderTransform, DispatchedInverseTransformsMatchThe32BitForms) {
  std::mt19937 rng(7);
  const uint32_t masks[] = {0u, CPU_MMX | CPU_SSE | CPU_SSE2, GetCpuCapsFromCpuid()};
  struct Range {
    int32_t lo, hi;
    int density;  // one coefficient in `density` is non-zero
  };
  const Range ranges[] = {{0, 0, 1},           {-40, 40, 3},       {-2000, 2000, 2},
                          {INT16_MIN, INT16_MAX, 1}, {INT16_MIN, INT16_MAX, 8},
                          {-(1 << 20), 1 << 20, 4}};
  for (uint32_t mask : masks) {
    DecKernels k{};
    InitDecKernels(mask, &k);
    ASSERT_NE(k.IdctAdd4x4DecFct, nullptr);
    for (const Range &r : ranges) {
      std::uniform_int_distribution<int32_t> val(r.lo, r.hi);
      for (int iter = 0; iter < 1000; ++iter) {
        int32_t coef[64];
        for (int32_t &c : coef) c = (rng() % r.density) ? 0 : val(rng);
        if (iter == 0) {
          std::memset(coef, 0, sizeof coef);
          coef[0] = coef[16] = r.hi;
        }
        uint8_t pred[8 * 24], want[8 * 20], got[8 * 20];
        for (uint8_t &p : pred) p = uint8_t(rng());
        auto reset = [&] {
          for (int i = 0; i < int(sizeof want); ++i) want[i] = got[i] = uint8_t(i * 37);
        };
        const std::string where = "mask " + std::to_string(mask) + " range " + std::to_string(r.lo) + ".." +
                                  std::to_string(r.hi) + " iteration " + std::to_string(iter);
        reset();
        InvTransformAdd4x4(coef, pred, 24, want, 20);
        k.Idct4x4I32Fct(coef, pred, got, 24, 20);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "4x4, " << where;
        reset();
        InvTransformAdd4x4(coef, pred, 24, want, 20);
        InvTransformAdd4x4(coef + 16, pred + 4, 24, want + 4, 20);
        k.Idct4x4PairFct(coef, coef + 16, pred, got, 24, 20);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "pair, " << where;
        reset();
        InvTransformAdd8x8(coef, pred, 24, want, 20);
        k.Idct8x8I32Fct(coef, pred, got, 24, 20);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "8x8, " << where;
      }
    }
  }
}

// Samples: random, or all at one end, as rep picks.
void Fill(std::vector<uint8_t> &b, int rep, std::mt19937 &rng) {
  for (auto &v : b) v = rep % 3 == 0 ? uint8_t(rng()) : rep % 3 == 1 ? 255 : 0;
}

// The P macroblocks predict into the picture and add each residual there:
// every add kernel must read a row of the prediction before it writes it.
TEST(DecoderRecon, ResidualAddsInPlaceEqualTheSeparateAdd) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  std::mt19937 rng(77);
  for (uint32_t mask : {caps, CPU_MMX | CPU_SSE | CPU_SSE2, 0u}) {
    DecTransformKernels k;
    InitDecTransformKernels(mask, &k);
    for (int rep = 0; rep < 300; ++rep) {
      constexpr int kPitch = 40;
      std::vector<uint8_t> pic(kPitch * 12);
      Fill(pic, rep, rng);
      int32_t a[64], b[64];
      for (int i = 0; i < 64; ++i) {
        const int r = int(rng() % 3);
        a[i] = r == 0 ? int32_t(rng() % 512) - 256 : r == 1 ? int32_t(rng() % (1u << 21)) - (1 << 20) : 0;
        b[i] = int32_t(rng() % 4096) - 2048;
      }
      const int x = int(rng() % 8), y = int(rng() % 3);
      uint8_t *at = pic.data() + y * kPitch + x;
      struct Case {
        const char *name;
        int w, h;
      } cases[] = {{"4x4", 4, 4}, {"pair", 8, 4}, {"8x8", 8, 8}};
      for (const Case &c : cases) {
        std::vector<uint8_t> pred(pic), sep(pic), in(pic);
        uint8_t *p = pred.data() + (at - pic.data()), *s = sep.data() + (at - pic.data()),
                *d = in.data() + (at - pic.data());
        if (c.w == 4) {
          k.Idct4x4I32Fct(a, p, s, kPitch, kPitch);
          k.Idct4x4I32Fct(a, d, d, kPitch, kPitch);
        } else if (c.h == 4) {
          k.Idct4x4PairFct(a, b, p, s, kPitch, kPitch);
          k.Idct4x4PairFct(a, b, d, d, kPitch, kPitch);
        } else {
          k.Idct8x8I32Fct(a, p, s, kPitch, kPitch);
          k.Idct8x8I32Fct(a, d, d, kPitch, kPitch);
        }
        ASSERT_EQ(sep, in) << c.name << " mask " << mask << " rep " << rep;
      }
    }
  }
}

// Blocks holding only a DC take a shortcut: the same samples as the inverse
// transform, for DCs up to the limits of the dequantised range.
TEST(DecoderRecon, DcOnlyBlocksEqualTheInverseTransform) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  std::mt19937 rng(78);
  auto fp = std::make_unique<vexa::frameparam>();
  for (uint32_t mask : {caps, 0u}) {
    InitDecTransformKernels(mask, &fp->kernels);
    for (int rep = 0; rep < 400; ++rep) {
      constexpr int kPitch = 24;
      std::vector<uint8_t> pred(kPitch * 4), want(kPitch * 4, 7), got(kPitch * 4, 7);
      Fill(pred, rep, rng);
      int32_t c[2][16] = {};
      for (auto &b : c) {
        // Small DCs, the range's ends, and those next to a rounding step.
        const int32_t edge[] = {1 << 20, -(1 << 20), -33, -32, -31, 31, 32, 33};
        b[0] = rng() % 2 ? int32_t(rng() % 2048) - 1024 : edge[rng() % 8];
        if (rng() % 4 == 0) b[1 + rng() % 15] = int32_t(rng() % 64) - 32;  // not DC-only
      }
      const bool pair = rep % 2 == 0;
      if (pair)
        fp->kernels.Idct4x4PairFct(c[0], c[1], pred.data(), want.data(), kPitch, kPitch);
      else
        fp->kernels.Idct4x4I32Fct(c[0], pred.data(), want.data(), kPitch, kPitch);
      std::memcpy(fp->cof[4], c, sizeof c);
      fp->cof_any = uint64_t(3) << 4;
      if (pair)
        vexa::Residual4x4Pair(fp.get(), 4, pred.data(), kPitch, got.data(), kPitch);
      else
        vexa::Residual4x4(fp.get(), 4, pred.data(), kPitch, got.data(), kPitch);
      ASSERT_EQ(want, got) << "mask " << mask << " rep " << rep << " dc " << c[0][0] << ", " << c[1][0];
      ASSERT_EQ(fp->cof[4][0], 0);  // consumed blocks are left zero
    }
  }
}

}  // namespace
