// The decoder's dispatched 4x4 inverse transform against its 32-bit form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"
#include "src/VEXALibStatic/comp_lib/recon.h"

namespace {

using vexa::DecTransformAdd4x4;
using vexa::InvTransformAdd4x4;

// Every kernel choice, every coefficient range (zero blocks, DC only, the
// whole 16-bit range, values beyond 16 bits) and strides apart from 4 give
// the samples of the 32-bit form; nothing outside the 4x4 area is written.
TEST(DecoderTransform, DispatchedInverse4x4MatchesThe32BitForm) {
  static vexa::frameparam fp{};
  std::mt19937 rng(7);
  const uint32_t masks[] = {0u, GetCpuCapsFromCpuid()};
  struct Range {
    int32_t lo, hi;
    int density;  // one coefficient in `density` is non-zero
  };
  const Range ranges[] = {{0, 0, 1},           {-40, 40, 3},       {-2000, 2000, 2},
                          {INT16_MIN, INT16_MAX, 1}, {INT16_MIN, INT16_MAX, 8},
                          {-300000, 300000, 4}};
  for (uint32_t mask : masks) {
    InitDecKernels(mask, &fp.kernels);
    ASSERT_NE(fp.kernels.IdctAdd4x4DecFct, nullptr);
    for (const Range &r : ranges) {
      std::uniform_int_distribution<int32_t> val(r.lo, r.hi);
      for (int iter = 0; iter < 2000; ++iter) {
        int32_t coef[16];
        for (int32_t &c : coef) c = (rng() % r.density) ? 0 : val(rng);
        if (iter == 0) {
          std::memset(coef, 0, sizeof coef);
          coef[0] = r.hi;
        }
        uint8_t pred[4 * 24], want[4 * 20], got[4 * 20];
        for (uint8_t &p : pred) p = uint8_t(rng());
        for (int i = 0; i < int(sizeof want); ++i) want[i] = got[i] = uint8_t(i * 37);
        InvTransformAdd4x4(coef, pred, 24, want, 20);
        DecTransformAdd4x4(&fp, coef, pred, 24, got, 20);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
            << "mask " << mask << " range " << r.lo << ".." << r.hi << " iteration " << iter;
      }
    }
  }
}

}  // namespace
