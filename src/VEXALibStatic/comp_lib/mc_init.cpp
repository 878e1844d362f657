// Dispatch of the motion-compensation kernels: the encoder's half-sample
// filters and averaging, and the block kernels of both sides.
#include <cstring>

#include "kernel_gates.h"
#include "mc.h"

using namespace vexa_gate;

void InitFunctionPointersMc(uint32_t caps, McKernels* t) {
  if (Has(caps, kSse2)) {
    *t = McKernels{Filter_hh_x64, Filter_hv_x64, Filter_hc_x64,
                   {GetPixelAvg_4_x64, GetPixelAvg_8_x64, GetPixelAvg_16_x64}, {}};
    if (Has(caps, kSsse3) && CpuAvx2Allowed()) {
      t->Filter_hh = Filter_hh_avx2;
      t->Filter_hv = Filter_hv_avx2;
      t->Filter_hc = Filter_hc_avx2;
    }
  } else {
    *t = McKernels{Filter_hh, Filter_hv, Filter_hc, {BlockAvg<4>, BlockAvg<8>, BlockAvg<16>}, {}};
  }
  InitMcBlockKernels(caps, &t->block);
}

namespace {
// The table kernels of `level`, which write rows 16 apart: straight into
// such a destination, else through a block of that layout.
template <int L>
void ChromaTable420(uint8_t* du, uint8_t* dv, int ds, const uint8_t* su, const uint8_t* sv, int pitch, int fx,
                    int fy, int w, int h) {
  const int cls = (fx != 0) + 2 * (fy != 0);
  if (ds == 16) {
    chroma420_mc_table[L][cls][w](du, dv, su, sv, pitch, fx, fy, h);
    return;
  }
  uint8_t outU[16 * 16], outV[16 * 16];
  chroma420_mc_table[L][cls][w](outU, outV, su, sv, pitch, fx, fy, h);
  for (int r = 0; r < h; ++r) {
    std::memcpy(du + r * ds, outU + r * 16, static_cast<size_t>(w));
    std::memcpy(dv + r * ds, outV + r * 16, static_cast<size_t>(w));
  }
}
}  // namespace

void InitMcBlockKernels(uint32_t caps, McBlockKernels* t) {
  t->level = CpuLevel(caps);
  for (int i = 0; i < 16; ++i) t->luma[i] = t->luma16[i] = t->luma8[i] = luma_mc_table[t->level][i];
  t->chroma420 = t->level == 3 ? ChromaTable420<3> : ChromaTable420<0>;
  // pmaddubsw and pmovzxbw: SSSE3 and SSE4.1 beside AVX2.
  if (Has(caps, kSse41) && CpuAvx2Allowed()) {
    for (int i = 0; i < 16; ++i) {
      t->luma[i] = LumaMc_avx2;
      t->luma16[i] = kLumaMc16_avx2[i];
      t->luma8[i] = kLumaMc8_avx2[i];
    }
    t->chroma420 = ChromaMc420_avx2;
  }
}

