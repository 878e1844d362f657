// Motion estimation of the encoder: a predictive integer-sample search with
// early termination and a 16-point pattern, then half- and quarter-sample
// refinement on the reference's half-sample planes. Costs are
// 32 x distortion + lambda32 x bits of the vector difference.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "codec.h"
#include "kernels.h"
#include "mc.h"

namespace vexa {

// Bits of the se(v) code of a vector difference component (quarter samples).
constexpr int MvdBits(int d) {
  const uint32_t code = d > 0 ? 2u * static_cast<uint32_t>(d) - 1u : 2u * static_cast<uint32_t>(-d);
  return 2 * (31 - __builtin_clz(code + 1)) + 1;
}

// Reference planes as the search reads them: the luma plane and, with
// sub-sample search, the three half-sample planes (h, v, c), all with the
// luma pitch, each at the picture's first sample; border kPicBorder.
struct me_ref {
  const uint8_t *planes[4];
  int pitch;
  int width, height;        // coded luma size
  bool half;                // planes 1-3 exist
  McPlane luma, u, v;       // for the clamped fetch
};

// Cost with the 8x8 transform when that transform is off for inter
// macroblocks (never the lower one).
constexpr int kNoCost8 = 429496729;

// One search and its result.
struct me_data {
  int block_type;           // BLOCK_16x16 or BLOCK_8x8
  int bw, bh;
  int cost4;                // 32 x SATD + vector cost
  int cost8;                // 32 x 8x8-transform distortion + vector cost, or kNoCost8
  int mv_cost;
  int mvx, mvy;
  int pmvx, pmvy;           // predictor
};

struct me_candidate {
  int avail;
  int mvx, mvy;
};

// The sub-sample SATDs a macroblock's 16x16 search measured, by quarter and
// vector, for its 8x8 searches in the same reference: an 8x8 partition at
// a vector measured before reads its quarter (the same samples). Slots are
// direct-mapped; a collision only costs a measurement again.
struct SatdQuadMemo {
  static constexpr int kSlots = 64;
  // Vectors stay within +-4,096 quarter samples, references below 16: every
  // key is its own and none is the all-ones key of an empty slot.
  uint32_t key[kSlots];
  int satd[kSlots][4];
  void Clear();
  static uint32_t Key(int ref, int vx, int vy) {
    return (static_cast<uint32_t>(ref) << 26) | (static_cast<uint32_t>(vx + 4096) << 13) |
           static_cast<uint32_t>(vy + 4096);
  }
  static int Slot(uint32_t k) { return static_cast<int>((k * 0x9E3779B1u) >> 26); }
};

// Inputs of a search that stay the same for a block.
struct me_ctx {
  const BlockSxdKernels *sxd;
  // With the 8x8 transform for inter macroblocks the sub-sample steps and
  // cost8 measure the 8x8-transform distortion (kernels of the macroblock).
  const MbKernels *kernels;
  int transform8x8;
  const McKernels *mc;
  const uint8_t *src;       // source block
  int src_pitch;
  int x, y;                 // block position in the picture (luma samples)
  int lambda32;
  int search_range;         // pattern steps at most
  int subpel;
  // Window of vectors (quarter samples, inclusive): every read of the
  // search stays inside the padded reference planes, and every vector
  // difference inside what the stream's syntax and level carry (within
  // 8192 of the predictor; the search's bit table holds no more).
  int xmin, xmax, ymin, ymax;
  // Optional (null: none): the 16x16 search (quad -1) fills it, the 8x8
  // search of quarter quad (0-3) reads it; ref is the reference's index.
  // Used only where the steps measure plain SATDs, with the kernels of a
  // prepared source (AVX2).
  SatdQuadMemo *quads;
  int quad, ref;
};

// Vector window of macroblock (column, row) in a picture of mb_w x mb_h
// macroblocks, narrowed so that vectors minus (px, py) stay codable.
void MeWindow(int column, int row, int mb_w, int mb_h, int px, int py, me_ctx *ctx);

// The same in two steps: the part of the window set by the macroblock's
// place (the same for all its searches), then the predictor's narrowing.
struct me_window {
  int xmin, xmax, ymin, ymax;
};
me_window MeWindowOf(int column, int row, int mb_w, int mb_h);
// Inline: it runs for every search.
inline void MeWindowFor(const me_window &w, int px, int py, me_ctx *ctx) {
  // Differences from the predictor must stay as codable as the decoder
  // accepts them.
  ctx->xmin = std::max(w.xmin, px - 8192);
  ctx->xmax = std::min(w.xmax, px + 8191);
  ctx->ymin = std::max(w.ymin, py - 2048);
  ctx->ymax = std::min(w.ymax, py + 2047);
  // Stored vectors keep to the same ranges, so the predictor never empties
  // the window; it lacks the zero vector only for a predictor at -2048.
  if (ctx->xmin > ctx->xmax) ctx->xmin = ctx->xmax = std::clamp(0, px - 8192, px + 8191);
  if (ctx->ymin > ctx->ymax) ctx->ymin = ctx->ymax = std::clamp(0, py - 2048, py + 2047);
}

// Integer search around the predictor d->pmv (candidates A, B, C), then the
// sub-sample refinement when ctx->subpel. Fills d's vector and costs: cost4
// and, with ctx->transform8x8, cost8 (else kNoCost8).
// bound (several references only): the lowest final cost of the references
// searched before; a search whose integer cost is already well above it
// (7/8 of it exceeds the bound) skips the refinement.
void MeSearch(const me_ctx &ctx, const me_ref &ref, const me_candidate cand[3], me_data *d,
              int bound = INT32_MAX);

// Luma prediction of a bw x bh block at picture position (x, y) with a
// quarter-sample vector: a pointer into the luma or a half-sample plane
// (*stride the pitch) or the block in scratch (stride 16); vectors that
// reach past the padding are fetched with clamped coordinates.
// Inline for the whole-sample vector inside the padded plane, which reads
// the plane itself (the padding repeats the edge samples as the clamped
// fetch does); FetchLumaOther does the rest.
const uint8_t *FetchLumaOther(const McKernels *mc, const me_ref &ref, int x, int y, int mvx, int mvy,
                              int bw, int bh, uint8_t *scratch, int *stride);
inline const uint8_t *FetchLuma(const McKernels *mc, const me_ref &ref, int x, int y, int mvx, int mvy,
                                int bw, int bh, uint8_t *scratch, int *stride) {
  const int ix = x + (mvx >> 2), iy = y + (mvy >> 2);
  if (!((mvx | mvy) & 3) && ix >= -kPicBorder && iy >= -kPicBorder && ix + bw <= ref.width + kPicBorder &&
      iy + bh <= ref.height + kPicBorder) {
    *stride = ref.pitch;
    return ref.planes[0] + iy * ref.pitch + ix;
  }
  return FetchLumaOther(mc, ref, x, y, mvx, mvy, bw, bh, scratch, stride);
}

}  // namespace vexa
