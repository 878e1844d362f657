/*
 * Runs the residual-adding inverse transforms twice over copies of one random picture, once from a
 * separate prediction buffer and once with prediction and destination the same, and requires the
 * two whole pictures to match. The kernel table is refilled for the full, SSE2-only and empty
 * capability masks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

// The P macroblocks predict into the picture and add each residual there:
// every add kernel must read a row of the prediction before it writes it.
TEST(DecoderRecon, ResidualAddsInPlaceEqualTheSeparateAdd) {
  const uint32_t caps = GetCpuCapsFromCpuid();
  std::mt19937 rng(77);
  for (uint32_t mask : {caps, caps & kt::kMaskSse2, 0u}) {
    DecTransformKernels k;
    InitDecTransformKernels(mask, &k);
    for (int rep = 0; rep < 300; ++rep) {
      constexpr int kPitch = 40;
      std::vector<uint8_t> pic(kPitch * 12);
      kt::fill(pic, static_cast<kt::Fill>(rep % 5), rng);
      int32_t a[64], b[64];
      for (int i = 0; i < 64; ++i) {
        const int r = int(rng() % 3);
        // About a third of the coefficients lie in -256..255, a third in -2^20..2^20 - 1, and the
        // rest are zero.
        a[i] = r == 0 ? int32_t(rng() % 512) - 256 : r == 1 ? int32_t(rng() % (1u << 21)) - (1 << 20) : 0;
        b[i] = int32_t(rng() % 4096) - 2048;
      }
      // The furthest 8x8 block ends at column 14 and row 9, inside the 40x12 picture.
      const int x = int(rng() % 8), y = int(rng() % 3);
      uint8_t *at = pic.data() + y * kPitch + x;
      struct Case {
        const char *name;
        int w, h;
      } cases[] = {{"4x4", 4, 4}, {"pair", 8, 4}, {"8x8", 8, 8}};
      for (const Case &c : cases) {
        // All three copies start equal, so comparing whole buffers also shows a write outside the
        // block.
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

}  // namespace
