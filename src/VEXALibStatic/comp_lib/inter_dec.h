// P macroblocks: reference list 0, motion-vector prediction, P_Skip,
// partition parsing and motion-compensated reconstruction.
#pragma once

#include <algorithm>
#include <cstddef>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "codec.h"
#include "mc.h"

namespace vexa {

// The current macroblock intra: reference -1 in both reference maps (its
// vectors are never read). The rows of a macroblock follow each other in
// the maps' ring (GetRingMem3D), the width of the maps plus their border
// apart.
inline void SetIntraMotion(const frameparam *fp) {
  const ptrdiff_t st = fp->width / 4 + 2;
  int32_t *const ri = fp->ref_idx[fp->block_y] + fp->block_x, *const rp = fp->ref_pic[fp->block_y] + fp->block_x;
  const __m128i v = _mm_set1_epi32(-1);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ri + j * st), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rp + j * st), v);
  }
}

// Reference list 0 of a P slice, then its reordering commands; 0 or -1.
int InitRefPicList(codec *c);
int ReorderRefPicList(codec *c);
// Macroblock loop of a P slice; 0 or -1.
int DecodeSliceInter(codec *c);

// Vector prediction, shared by the decoder and the encoder: the picture's
// reference-index and vector maps (4x4 blocks, border of one block) and the
// first luma sample of the macroblock.
struct mv_pred_ctx {
  int32_t *const *ref_idx;
  int32_t *const *const *mv;
  int pix_x, pix_y;
};
struct mv_neighbour {
  int avail;  // 0 not available
  int ref;    // -1 intra or unavailable
  int mvx, mvy;
};
inline int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
// The prediction from the neighbours A, B and C (D where C is unavailable)
// of the partition at (x, y); shape as below.
inline void PredictFrom(const mv_neighbour &A, const mv_neighbour &B, const mv_neighbour &C, int x, int y, int ref,
                        int shape, int *px, int *py) {
  const mv_neighbour *pick = nullptr;
  if (shape == 1)
    pick = y == 0 && B.ref == ref ? &B : y == 8 && A.ref == ref ? &A : nullptr;
  else if (shape == 2)
    pick = x == 0 && A.ref == ref ? &A : x == 8 && C.ref == ref ? &C : nullptr;
  if (!pick && !B.avail && !C.avail && A.avail) pick = &A;
  if (!pick && (A.ref == ref) + (B.ref == ref) + (C.ref == ref) == 1) pick = A.ref == ref ? &A : B.ref == ref ? &B : &C;
  if (pick) {
    *px = pick->mvx;
    *py = pick->mvy;
    return;
  }
  *px = Median(A.mvx, B.mvx, C.mvx);
  *py = Median(A.mvy, B.mvy, C.mvy);
}
// Prediction for the partition at (x, y) of width w (H.264 8.4.1.3); shape:
// 1 16x8, 2 8x16, 0 otherwise. nb, when given, receives A, B and C as used.
void PredictMvP(const mv_pred_ctx &m, const macroblock *mb, int x, int y, int w, int ref, uint32_t done, int shape,
                int *px, int *py, mv_neighbour nb[3]);
// The P_Skip vector (H.264 8.4.1.1).
void PredictSkipMv(const mv_pred_ctx &m, const macroblock *mb, int *mvx, int *mvy);

// The steps of a P macroblock shared with the CABAC reader. shape: 1 16x8,
// 2 8x16, 0 otherwise; `done` holds the 4x4 blocks of the macroblock whose
// motion is already set.
void InterPredictMv(const codec *c, const macroblock *mb, int x, int y, int w, int h, int ref,
                    uint32_t done, int shape, int *px, int *py);
void InterSetMotion(codec *c, int x, int y, int w, int h, int ref, int mvx, int mvy,
                    uint32_t *done);
// The planes of a reference picture as the block predictors take them; a
// slice builds them once for each reference of its list.
struct RefPlanes {
  McPlane y, u, v;
};
void InterSlicePlanes(const codec *c, RefPlanes planes[kMaxRefFrames]);
// The partitions of a P macroblock, kept until the residual is read so that
// the prediction goes straight into the picture.
struct InterPart {
  int8_t x, y, w, h;
  int ref, mvx, mvy;
};
// Prediction of the partitions into the picture, the residual added in
// place, then the neighbour samples saved.
void InterPredictAndReconstruct(codec *c, macroblock *mb, const InterPart *parts, int n, const RefPlanes *planes);
void InterDecodeSkip(codec *c, macroblock *mb, const RefPlanes &r0);

}  // namespace vexa
