// The kernel tables of a codec instance, family by family.
#include "kernels.h"

void InitMbKernels(uint32_t caps, int chromaFormat, const BlockSxdKernels* sxd, MbKernels* t) {
  InitPixelKernels(caps, chromaFormat, sxd, t);
  InitCopyKernels(caps, chromaFormat, t);
  InitTransformKernels(caps, chromaFormat, t);
  InitQuantKernels(caps, chromaFormat, t);
  InitIntraPredKernels(caps, t);
}

void InitDecKernels(uint32_t caps, DecKernels* t) {
  InitDecTransformKernels(caps, t);
  InitMcBlockKernels(caps, &t->Mc);
}
