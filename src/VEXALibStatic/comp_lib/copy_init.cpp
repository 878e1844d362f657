// Dispatch of the encoder's block copies.
#include "kernel_gates.h"
#include "kernels.h"

using namespace vexa_gate;

// One SSE2 test on caps picks the x64 or the portable version for every entry set here.
void InitCopyKernels(uint32_t caps, int chromaFormat, CopyKernels* t) {
  const bool simd = Has(caps, kSse2);
  t->CopyArray16x16Fct = simd ? CopyArray16x16ToBuffer_x64 : CopyArray16x16ToBuffer;
  t->BlockCopy16x16Fct = simd ? BlockCopy16x16_x64 : BlockCopy16x16;
  t->BlockCopy8x8Fct = simd ? BlockCopy8x8_x64 : BlockCopy8x8;
  // Reuses the entries stored above, so it must come last; other formats take 16x16.
  t->ChromaCopyFct = chromaFormat == CHROMA_420 ? t->BlockCopy8x8Fct : t->BlockCopy16x16Fct;
}
