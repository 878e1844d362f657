// Dispatch of the loop-filter edge kernels.
#include "deblock.h"
#include "kernel_gates.h"

namespace vexa {

// Builds the kernel table in layers, each overwriting the one before: plain functions for every
// entry, then SSE2, then AVX2 for eight of the twelve.
void InitDeblockKernels(uint32_t caps, DeblockKernels *t) {
  *t = DeblockKernels{DeblockLumaV,   DeblockLumaH,   DeblockLumaIntraV,   DeblockLumaIntraH,
                      DeblockChromaV, DeblockChromaH, DeblockChromaIntraV, DeblockChromaIntraH,
                      DeblockLumaMbV, DeblockLumaMbH, DeblockChromaMbV, DeblockChromaMbH};
  // Replaces the whole table, so it must run before the AVX2 assignments or it would wipe them
  // out.
  if (vexa_gate::Has(caps, vexa_gate::kSse2))
    *t = DeblockKernels{DeblockLumaV_sse2,      DeblockLumaH_sse2,      DeblockLumaIntraV_sse2,
                        DeblockLumaIntraH_sse2, DeblockChromaV_sse2,    DeblockChromaH_sse2,
                        DeblockChromaIntraV_sse2, DeblockChromaIntraH_sse2, DeblockLumaMbV_sse2,
                        DeblockLumaMbH_sse2,      DeblockChromaMbV_sse2,    DeblockChromaMbH_sse2};
  // The luma edges, and chroma edges of both planes, in one register of 16 lanes.
  if (vexa_gate::Has(caps, vexa_gate::kSse41) && CpuAvx2Allowed()) {
    // The four single-edge chroma entries get no AVX2 version and keep what the steps above
    // stored.
    t->LumaV = DeblockLumaV_avx2;
    t->LumaH = DeblockLumaH_avx2;
    t->LumaIntraV = DeblockLumaIntraV_avx2;
    t->LumaIntraH = DeblockLumaIntraH_avx2;
    // The Mb entries take a mask of edges; mask 5, say, filters edges 0 and 2 in one call.
    t->LumaMbV = DeblockLumaMbV_avx2;
    t->LumaMbH = DeblockLumaMbH_avx2;
    t->ChromaMbV = DeblockChromaMbV_avx2;
    t->ChromaMbH = DeblockChromaMbH_avx2;
  }
}

}  // namespace vexa
