// The decoder's dispatched inverse transforms against their 32-bit forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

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

}  // namespace
