#include "inter_dec.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cavlc_dec.h"
#include "cavlc_tables.h"
#include "deblock.h"
#include "mc.h"
#include "neighbour.h"
#include "recon.h"
#include "slice.h"
#include "vlc.h"

namespace vexa {

namespace {
int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}
int MaxFrameNum(const codec *c) { return 1 << (c->fp.active_sps->log2_max_frame_num_minus4 + 4); }
int Wrap(const storable_picture *p, int cur, int max) {
  return p->frame_num > cur ? p->frame_num - max : p->frame_num;
}
}  // namespace

int InitRefPicList(codec *c) {
  frameparam *fp = &c->fp;
  const int max = MaxFrameNum(c);
  storable_picture *refs[kMaxDpb];
  int n = 0;
  for (int i = 0; i < c->dpb_size; ++i) {
    storable_picture *p = &c->dpb[i];
    if (p != fp->dec_picture && p->used_for_ref && !p->long_term) refs[n++] = p;
  }
  std::stable_sort(refs, refs + n, [&](const storable_picture *a, const storable_picture *b) {
    return Wrap(a, fp->frame_num, max) > Wrap(b, fp->frame_num, max);
  });
  // Long-term frames follow, by ascending LongTermPicNum (their index).
  const int shorts = n;
  for (int i = 0; i < c->dpb_size; ++i) {
    storable_picture *p = &c->dpb[i];
    if (p != fp->dec_picture && p->used_for_ref && p->long_term) refs[n++] = p;
  }
  std::stable_sort(refs + shorts, refs + n, [](const storable_picture *a, const storable_picture *b) {
    return a->long_term_frame_idx < b->long_term_frame_idx;
  });
  int len = std::min(c->slice.num_ref_idx_active, kMaxRefFrames);
  for (int i = 0; i < kMaxRefFrames; ++i) fp->list0[i] = i < n && i < len ? refs[i] : nullptr;
  fp->list0_size = len;
  fp->num_ref_idx_active = c->slice.num_ref_idx_active;
  return 0;
}

int ReorderRefPicList(codec *c) {
  frameparam *fp = &c->fp;
  slice_t *s = &c->slice;
  if (!s->reordering_flag) return 0;
  const int max = MaxFrameNum(c);
  int pred = fp->frame_num;
  const int len = fp->list0_size;
  for (int idx = 0; idx < 13; ++idx) {
    const int op = s->reordering_of_pic_nums_idc[idx];
    if (op == 3) break;
    if (idx >= len) return Err("reordering past the list");
    storable_picture *pick = nullptr;
    if (op == 2) {
      // A long-term frame by its LongTermPicNum.
      const int num = s->long_term_pic_num[idx];
      for (int i = 0; i < c->dpb_size && !pick; ++i) {
        storable_picture *p = &c->dpb[i];
        if (p != fp->dec_picture && p->used_for_ref && p->long_term && p->long_term_frame_idx == num)
          pick = p;
      }
      if (!pick) return Err("reordering names no long-term frame");
    } else {
      const int d = s->abs_diff_pic_num_minus1[idx] + 1;
      if (d > max) return Err("reordering difference");
      pred = op == 0 ? (pred - d + max) % max : (pred + d) % max;
      int best = 1 << 30;
      for (int i = 0; i < c->dpb_size; ++i) {
        storable_picture *p = &c->dpb[i];
        if (p == fp->dec_picture || !p->used_for_ref || p->long_term) continue;
        int diff = std::abs(p->frame_num - pred);
        if (diff < best) {
          best = diff;
          pick = p;
        }
      }
      if (!pick) return Err("reordering without short-term references");
    }
    // Insert at idx; later entries with the same picture are removed.
    storable_picture *tmp[kMaxRefFrames + 1];
    int k = 0;
    for (int i = 0; i < idx; ++i) tmp[k++] = fp->list0[i];
    tmp[k++] = pick;
    for (int i = idx; i < len; ++i)
      if (fp->list0[i] != pick) tmp[k++] = fp->list0[i];
    for (int i = 0; i < len; ++i) fp->list0[i] = i < k ? tmp[i] : nullptr;
  }
  for (int i = len; i < kMaxRefFrames; ++i) fp->list0[i] = nullptr;
  return 0;
}

namespace {

// The P_Skip vector (H.264 8.4.1.1) of the macroblock whose first 4x4 block
// is (bx, by) in the maps: A left, B above, C above right (D above left where
// C is unavailable); the 16x16 prediction with reference 0 unless A or B is
// missing or a zero vector of reference 0. Intra and missing neighbours count
// as reference -1, vector (0, 0).
inline __attribute__((always_inline)) void SkipMvAt(const int32_t *const *ri, const int32_t *const *vx, const int32_t *const *vy,
                     const macroblock *mb, int bx, int by, int *mvx, int *mvy) {
  *mvx = *mvy = 0;
  if (!mb->avail_a || !mb->avail_b) return;
  const int ra = ri[by][bx - 1], rb = ri[by - 1][bx];
  const int ax = ra >= 0 ? vx[by][bx - 1] : 0, ay = ra >= 0 ? vy[by][bx - 1] : 0;
  const int bxv = rb >= 0 ? vx[by - 1][bx] : 0, byv = rb >= 0 ? vy[by - 1][bx] : 0;
  if ((ra == 0 && (ax | ay) == 0) || (rb == 0 && (bxv | byv) == 0)) return;
  int rc = -1, cx = 0, cy = 0;
  if (mb->avail_c || mb->avail_d) {
    const int xc = mb->avail_c ? bx + 4 : bx - 1;
    rc = ri[by - 1][xc];
    if (rc >= 0) {
      cx = vx[by - 1][xc];
      cy = vy[by - 1][xc];
    }
  }
  // B is available, so the lone-neighbour rule of 8.4.1.3 never applies.
  const int same = (ra == 0) + (rb == 0) + (rc == 0);
  if (same == 1) {
    *mvx = ra == 0 ? ax : rb == 0 ? bxv : cx;
    *mvy = ra == 0 ? ay : rb == 0 ? byv : cy;
    return;
  }
  *mvx = Median(ax, bxv, cx);
  *mvy = Median(ay, byv, cy);
}

// The neighbour block (bx, by) of the maps, or none.
inline mv_neighbour BlockAt(const frameparam *fp, bool avail, int bx, int by) {
  mv_neighbour n{0, -1, 0, 0};
  if (!avail) return n;
  n.avail = 1;
  n.ref = fp->ref_idx[by][bx];
  if (n.ref >= 0) {
    n.mvx = fp->mv[0][by][bx];
    n.mvy = fp->mv[1][by][bx];
  }
  return n;
}

// The prediction of the partition at (x, y), w x h, inside the current
// macroblock. Neighbours inside the macroblock to the left, above and above
// left precede the partition in decoding order; only the upper right one
// (C) may come later, which `done` tells.
inline __attribute__((always_inline)) void PredictMv(const codec *c, const macroblock *mb, int x, int y, int w,
                                                    int h, int ref, uint32_t done, int shape, int *px, int *py) {
  const frameparam *fp = &c->fp;
  const int bx = fp->block_x + (x >> 2), by = fp->block_y + (y >> 2);
  if (w == 16 && h == 16) {
    // The whole macroblock: its neighbours are those of the macroblock.
    const mv_neighbour A = BlockAt(fp, mb->avail_a, bx - 1, by), B = BlockAt(fp, mb->avail_b, bx, by - 1);
    const mv_neighbour C =
        mb->avail_c ? BlockAt(fp, true, bx + 4, by - 1) : BlockAt(fp, mb->avail_d, bx - 1, by - 1);
    PredictFrom(A, B, C, 0, 0, ref, 0, px, py);
    return;
  }
  const mv_neighbour A = BlockAt(fp, x > 0 || mb->avail_a, bx - 1, by);
  const mv_neighbour B = BlockAt(fp, y > 0 || mb->avail_b, bx, by - 1);
  const int xc = x + w;
  const bool c_avail = y == 0 ? (xc < 16 ? mb->avail_b : mb->avail_c)
                              : xc < 16 && ((done >> (((y >> 2) - 1) * 4 + (xc >> 2))) & 1);
  mv_neighbour C;
  if (c_avail) {
    C = BlockAt(fp, true, bx + (w >> 2), by - 1);
  } else {
    const bool d_avail = x > 0 ? (y > 0 || mb->avail_b) : y > 0 ? mb->avail_a : mb->avail_d;
    C = BlockAt(fp, d_avail, bx - 1, by - 1);
  }
  PredictFrom(A, B, C, x, y, ref, shape, px, py);
}

// Motion of a partition the macroblock's width and Rows block rows high from
// block row row0: one store per map and row. The rows of a macroblock follow
// each other in the maps' ring (GetRingMem3D), the width of the maps plus
// their border apart.
template <int Rows>
inline void SetMotionRows(const frameparam *fp, int row0, int ref, int32_t pic, int mvx, int mvy) {
  const ptrdiff_t st = fp->width / 4 + 2;
  const int i0 = fp->block_x;
  int32_t *const rows[4] = {fp->ref_idx[row0] + i0, fp->ref_pic[row0] + i0, fp->mv[0][row0] + i0,
                            fp->mv[1][row0] + i0};
  const __m128i v[4] = {_mm_set1_epi32(ref), _mm_set1_epi32(pic), _mm_set1_epi32(mvx), _mm_set1_epi32(mvy)};
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m)
#pragma GCC unroll 4
    for (int j = 0; j < Rows; ++j) _mm_storeu_si128(reinterpret_cast<__m128i *>(rows[m] + j * st), v[m]);
}

// The same for a partition W blocks wide (1, 2 or 4) and Rows high from the
// block (col, row0): one store per map and row.
template <int W, int Rows>
inline void SetMotionBlocks(const frameparam *fp, int col, int row0, int ref, int32_t pic, int mvx, int mvy) {
  const ptrdiff_t st = fp->width / 4 + 2;
  int32_t *const rows[4] = {fp->ref_idx[row0] + col, fp->ref_pic[row0] + col, fp->mv[0][row0] + col,
                            fp->mv[1][row0] + col};
  const int vals[4] = {ref, pic, mvx, mvy};
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    const __m128i v = _mm_set1_epi32(vals[m]);
#pragma GCC unroll 4
    for (int j = 0; j < Rows; ++j) {
      int32_t *const q = rows[m] + j * st;
      if (W == 4)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), v);
      else if (W == 2)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(q), v);
      else
        *q = vals[m];
    }
  }
}

inline __attribute__((always_inline)) void SetMotion(codec *c, int x, int y, int w, int h, int ref, int mvx, int mvy,
                                                    uint32_t *done) {
  frameparam *fp = &c->fp;
  const int32_t pic = int32_t(fp->list0[ref] - c->dpb);
  const int row0 = fp->block_y + y / 4, col = fp->block_x + x / 4;
  const int wb = w >> 2, hb = h >> 2;
  switch (wb * 8 + hb) {
    case 4 * 8 + 4: SetMotionRows<4>(fp, row0, ref, pic, mvx, mvy); break;
    case 4 * 8 + 2: SetMotionRows<2>(fp, row0, ref, pic, mvx, mvy); break;
    case 2 * 8 + 4: SetMotionBlocks<2, 4>(fp, col, row0, ref, pic, mvx, mvy); break;
    case 2 * 8 + 2: SetMotionBlocks<2, 2>(fp, col, row0, ref, pic, mvx, mvy); break;
    case 2 * 8 + 1: SetMotionBlocks<2, 1>(fp, col, row0, ref, pic, mvx, mvy); break;
    case 1 * 8 + 2: SetMotionBlocks<1, 2>(fp, col, row0, ref, pic, mvx, mvy); break;
    default: SetMotionBlocks<1, 1>(fp, col, row0, ref, pic, mvx, mvy); break;
  }
  // wb bits a row, hb rows four bits apart, from block 4 * (y / 4) + x / 4.
  *done |= ((0x1111u * ((1u << wb) - 1)) & ((1u << (4 * hb)) - 1)) << (y + (x >> 2));
}

RefPlanes PlanesOf(const storable_picture *p) {
  // Every reference picture has its border padded (at its end, or when it
  // was inserted for a frame_num gap), so blocks reaching into the border
  // read it directly; only those beyond it take the clamped fetch.
  return RefPlanes{McPlane{p->y, p->pitch, p->width, p->height, kPicBorder},
                   McPlane{p->u, p->pitch_c, p->width_c, p->height_c, kPicBorder},
                   McPlane{p->v, p->pitch_c, p->width_c, p->height_c, kPicBorder}};
}

// Prediction of the w x h partition at (x, y) into the given luma and
// chroma destinations.
inline __attribute__((always_inline)) void CompensateWith(const frameparam *fp, const RefPlanes &r, int x, int y,
                                                        int w, int h, int mvx, int mvy, uint8_t *dy, int ys,
                                                        uint8_t *du, uint8_t *dv, int cs) {
  McLumaBlock(fp->kernels.Mc, r.y, fp->pix_x + x, fp->pix_y + y, mvx, mvy, w, h, dy, ys);
  const int sh = fp->chroma_format == 1 ? 0 : 1;  // chroma samples per luma sample: 1 or 1/2
  if (sh) {
    // 4:2:0: both planes of a picture share their geometry (PlanesOf), so
    // one of them tells whether the block's reach stays in the border.
    const int ix = fp->pix_c_x + (x >> 1) + (mvx >> 3), iy = fp->pix_c_y + (y >> 1) + (mvy >> 3);
    const int bw = w >> 1, bh = h >> 1;
    if (McInside(r.u, ix, iy, bw + 1, bh + 1)) {
      const ptrdiff_t o = ptrdiff_t(iy) * r.u.pitch + ix;
      fp->kernels.Mc.chroma420(du, dv, cs, r.u.origin + o, r.v.origin + o, r.u.pitch, mvx & 7, mvy & 7, bw, bh);
    } else {
      McChromaBlockSlow(fp->kernels.Mc, false, false, r.u, r.v, ix, iy, mvx, mvy, bw, bh, du, dv, cs);
    }
  } else {
    McChromaBlock(fp->kernels.Mc, true, r.u, r.v, fp->pix_c_x + x, fp->pix_c_y + y, mvx, mvy, w, h, du, dv, cs);
  }
  // Once per macroblock, with the first partition's vector.
  if (!(x | y) && sh && McPrefetchWorth(r.y))
    McPrefetchAhead(r.y, r.u, r.v, fp->pix_x, fp->pix_y, mvx, mvy);
}

// te(v) reference index with the fallback to the nearest lower index that
// holds a picture.
int ReadRef(codec *c, int *ref) {
  frameparam *fp = &c->fp;
  Bitstream *bs = &c->slice.bs;
  const int n = fp->num_ref_idx_active;
  int v = 0;
  if (n == 2) {
    int64_t b = read_U_V(1, bs);
    if (b < 0) return -1;
    v = 1 - int(b);
  } else if (n > 2) {
    uint32_t u = ReadVLCSymbol(bs);
    if (bs->error || u >= uint32_t(n) || u > 11) return Err("ref_idx_l0");
    v = int(u);
  }
  while (v > 0 && !fp->list0[v]) --v;
  if (!fp->list0[v]) return Err("reference index without a picture");
  *ref = v;
  return 0;
}

int ReadMvd(codec *c, int *dx, int *dy) {
  Bitstream *bs = &c->slice.bs;
  int32_t x, y;
  if (!ReadSeFast(bs, &x)) x = Se_v_read("mvd_l0 x", bs);
  if (!ReadSeFast(bs, &y)) y = Se_v_read("mvd_l0 y", bs);
  *dx = x;
  *dy = y;
  if (bs->error) return -1;
  // Vectors beyond the level limits are refused rather than wrapped.
  if (*dx < -8192 || *dx > 8191 || *dy < -2048 || *dy > 2047) return Err("mvd range");
  return 0;
}

int DecodeSkip(codec *c, macroblock *mb, const RefPlanes &r0) {
  frameparam *fp = &c->fp;
  mb->mb_type = kPSkip;
  mb->flag_bits |= 4;
  mb->pred_class = 1;
  mb->qp = fp->qp;
  int32_t *nz = fp->nz_coeff + (mb->mb_addr & ~fp->nz_ring_off) * fp->nz_per_mb;
  ClearNzCounts(nz, fp->nz_per_mb);
  int mvx = 0, mvy = 0;
  SkipMvAt(fp->ref_idx, fp->mv[0], fp->mv[1], mb, fp->block_x, fp->block_y, &mvx, &mvy);
  SetMotionRows<4>(fp, fp->block_y, 0, int32_t(fp->list0[0] - c->dpb), mvx, mvy);
  // No residual: the prediction goes straight into the picture.
  framebuffer *fb = &c->fb;
  const int co = fp->pix_c_y * fp->pitch_c + fp->pix_c_x;
  CompensateWith(fp, r0, 0, 0, 16, 16, mvx, mvy, fb->cur_y + fp->pix_y * fp->pitch + fp->pix_x, fp->pitch,
                 fb->cur_u + co, fb->cur_v + co, fp->pitch_c);
  fp->cof_clean = 1;  // nothing was parsed into the coefficient arrays
  SaveNeighbours(c);
  return 0;
}

// Prediction into the picture, then each coded block's residual added in
// place (the add kernels read a row of the prediction before writing it).
inline __attribute__((always_inline)) void PredictAndReconInPlace(codec *c, macroblock *mb, const InterPart *parts, int n,
                                                                const RefPlanes *planes) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  const int pitch = fp->pitch, pitch_c = fp->pitch_c;
  uint8_t *Y = fb->cur_y + fp->pix_y * pitch + fp->pix_x;
  const int co = fp->pix_c_y * pitch_c + fp->pix_c_x;
  uint8_t *U = fb->cur_u + co, *V = fb->cur_v + co;
  const int sh = fp->chroma_format == 1 ? 0 : 1;
  for (int i = 0; i < n; ++i) {
    const InterPart &q = parts[i];
    const int o = (q.y >> sh) * pitch_c + (q.x >> sh);
    CompensateWith(fp, planes[q.ref], q.x, q.y, q.w, q.h, q.mvx, q.mvy, Y + q.y * pitch + q.x, pitch, U + o, V + o,
                   pitch_c);
  }
  const int cbp = mb->cbp;
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!((cbp >> b8) & 1)) continue;
    uint8_t *dst = Y + (b8 >> 1) * 8 * pitch + (b8 & 1) * 8;
    if (mb->transform_8x8) {
      if ((mb->coded8x8 >> b8) & 1) Residual8x8(fp, b8, dst, pitch, dst, pitch);
    } else {
      const int blk = (b8 >> 1) * 8 + (b8 & 1) * 2;
      Residual4x4Pair(fp, blk, dst, pitch, dst, pitch);
      Residual4x4Pair(fp, blk + 4, dst + 4 * pitch, pitch, dst + 4 * pitch, pitch);
    }
  }
  if (cbp >> 4) {
    const int blocks = fp->mb_size_c / 4;
    if ((cbp >> 4) == 1) {
      ResidualRowsDc(fp, 16, blocks, U, pitch_c, U, pitch_c);
      ResidualRowsDc(fp, 16 + blocks * blocks, blocks, V, pitch_c, V, pitch_c);
    } else {
      ResidualRows(fp, 16, blocks, U, pitch_c, U, pitch_c);
      ResidualRows(fp, 16 + blocks * blocks, blocks, V, pitch_c, V, pitch_c);
    }
  }
  fp->cof_clean = 1;
}

int ReadAndDecodeP(codec *c, macroblock *mb, uint32_t type, const RefPlanes *planes) {
  frameparam *fp = &c->fp;
  Bitstream *bs = &c->slice.bs;
  mb->pred_class = 1;
  mb->qp = fp->qp;
  uint32_t done = 0;
  int refs[4] = {0, 0, 0, 0};
  InterPart part[16];
  int n = 0;
  if (type <= 3) {
    const int parts = type == 1 ? 1 : 2;
    const int pw = type == 3 ? 8 : 16, ph = type == 2 ? 8 : 16;
    mb->mb_type = type;
    for (int p = 0; p < parts; ++p)
      if (ReadRef(c, &refs[p])) return -1;
    for (int p = 0; p < parts; ++p) {
      const int x = type == 3 ? 8 * p : 0, y = type == 2 ? 8 * p : 0;
      int dx, dy, px, py;
      if (ReadMvd(c, &dx, &dy)) return -1;
      PredictMv(c, mb, x, y, pw, ph, refs[p], done, type == 2 ? 1 : type == 3 ? 2 : 0, &px, &py);
      SetMotion(c, x, y, pw, ph, refs[p], px + dx, py + dy, &done);
      part[n++] = InterPart{int8_t(x), int8_t(y), int8_t(pw), int8_t(ph), refs[p], px + dx, py + dy};
    }
    mb->all_8x8 = 1;
  } else {
    mb->mb_type = kP8x8;
    mb->p8x8ref0 = type == 5;
    int sub[4];
    for (int b = 0; b < 4; ++b) {
      uint32_t s = ReadVLCSymbol(bs);
      if (bs->error || s > 3) return Err("sub_mb_type");
      sub[b] = int(s);
      mb->sub_type[b] = uint8_t(kSub8x8 + s);
      mb->sub_parts[b] = uint8_t(s == 0 ? 1 : s == 3 ? 4 : 2);
    }
    if (!mb->p8x8ref0)
      for (int b = 0; b < 4; ++b)
        if (ReadRef(c, &refs[b])) return -1;
    mb->all_8x8 = 1;
    for (int b = 0; b < 4; ++b) {
      if (sub[b]) mb->all_8x8 = 0;
      const int x0 = (b & 1) * 8, y0 = (b >> 1) * 8;
      const int sw = (sub[b] == 0 || sub[b] == 1) ? 8 : 4;
      const int sh = (sub[b] == 0 || sub[b] == 2) ? 8 : 4;
      for (int k = 0; k < mb->sub_parts[b]; ++k) {
        const int x = x0 + (sw == 4 ? (k & 1) * 4 : 0);
        const int y = y0 + (sh == 4 ? (sw == 4 ? (k >> 1) : k) * 4 : 0);
        int dx, dy, px, py;
        if (ReadMvd(c, &dx, &dy)) return -1;
        PredictMv(c, mb, x, y, sw, sh, refs[b], done, 0, &px, &py);
        SetMotion(c, x, y, sw, sh, refs[b], px + dx, py + dy, &done);
        part[n++] = InterPart{int8_t(x), int8_t(y), int8_t(sw), int8_t(sh), refs[b], px + dx, py + dy};
      }
    }
  }
  if (ReadCBPandCoeffs(c, mb)) return -1;
  PredictAndReconInPlace(c, mb, part, n, planes);
  SaveNeighbours(c);
  return 0;
}

}  // namespace

namespace {
int DecodeSliceInterLoop(codec *c) {
  frameparam *fp = &c->fp;
  slice_t *s = &c->slice;
  Bitstream *bs = &s->bs;
  fp->qp = s->qp;
  s->skip_run = -1;
  RefPlanes planes[kMaxRefFrames];
  InterSlicePlanes(c, planes);
  for (;;) {
    if (fp->current_mb_nr >= fp->pic_size_in_mbs) return -1;
    if (s->skip_run < 0) {
      uint32_t run = ReadVLCSymbol(bs);
      if (bs->error || run > uint32_t(fp->pic_size_in_mbs - fp->current_mb_nr))
        return Err("mb_skip_run");
      s->skip_run = int(run);
      if (run == 0) s->skip_run = 0;
    }
    macroblock *mb = StartMacroblock_dec(c);
    bool more;
    if (s->skip_run > 0) {
      DecodeSkip(c, mb, planes[0]);
      FilterBehind(c, mb);
      --s->skip_run;
      if (s->skip_run == 0) {
        s->skip_run = 0;  // a macroblock follows when data remain
        int at_end = 0;
        if (MoreRbspData(bs->buf, bs->bitpos, bs->length, &at_end)) at_end = 1;
        more = !at_end;
        if (!more) {
          ++fp->current_mb_nr;
          fp->last_mb_nr = mb->mb_addr;
          return 0;
        }
      } else {
        more = true;
      }
      ++fp->current_mb_nr;
      fp->last_mb_nr = mb->mb_addr;
      if (fp->current_mb_nr >= fp->pic_size_in_mbs) return -1;
      continue;
    }
    uint32_t t = ReadVLCSymbol(bs);
    if (bs->error) return -1;
    t += 1;
    s->skip_run = -1;
    int r;
    if (t <= 5) {
      r = ReadAndDecodeP(c, mb, t, planes);
    } else if (t <= 30) {
      r = ReadMbIntraInP(c, mb, t - 6);
      if (!r) r = DecodeMacroblock(c, mb);
      SetIntraMotion(fp);
    } else {
      return Err("MBTypeCheck: macroblock type");
    }
    if (r) {
      return Err("ReadMb_P: macroblock refused");
    }
    FilterBehind(c, mb);
    int end = 0;
    if (ExitMacroblock_dec(c, mb, &end)) {
      return Err("ExitMacroblock_dec: slice end");
    }
    if (end) return 0;
  }
}
}  // namespace

int DecodeSliceInter(codec *c) {
  const int r = DecodeSliceInterLoop(c);
  FilterPending(c);
  return r;
}

// Shared with the CABAC macroblock reader: the same prediction and
// reconstruction steps, whatever the entropy coding.
void InterPredictMv(const codec *c, const macroblock *mb, int x, int y, int w, int h, int ref,
                    uint32_t done, int shape, int *px, int *py) {
  PredictMv(c, mb, x, y, w, h, ref, done, shape, px, py);
}
void InterSetMotion(codec *c, int x, int y, int w, int h, int ref, int mvx, int mvy,
                    uint32_t *done) {
  SetMotion(c, x, y, w, h, ref, mvx, mvy, done);
}
void InterSlicePlanes(const codec *c, RefPlanes planes[kMaxRefFrames]) {
  // The reference indices read always name a picture.
  for (int i = 0; i < kMaxRefFrames; ++i) planes[i] = c->fp.list0[i] ? PlanesOf(c->fp.list0[i]) : RefPlanes{};
}
void InterPredictAndReconstruct(codec *c, macroblock *mb, const InterPart *parts, int n, const RefPlanes *planes) {
  PredictAndReconInPlace(c, mb, parts, n, planes);
  SaveNeighbours(c);
}
void InterDecodeSkip(codec *c, macroblock *mb, const RefPlanes &r0) { DecodeSkip(c, mb, r0); }

// ---- vector prediction, shared with the encoder ------------------------------

namespace {

// The neighbouring 4x4 block at (xN, yN) relative to the macroblock; `done`
// holds the blocks of the macroblock itself whose motion is already set.
// Inline: the predictors look at three or four per partition.
inline mv_neighbour NeighbourAt(const mv_pred_ctx &m, const macroblock *mb, int xN, int yN, uint32_t done) {
  mv_neighbour n{0, -1, 0, 0};
  bool avail;
  if (xN < 0 && yN < 0)
    avail = mb->avail_d;
  else if (xN < 0 && yN < 16)
    avail = mb->avail_a;
  else if (xN < 16 && yN < 0)
    avail = mb->avail_b;
  else if (xN < 16 && yN < 16)
    avail = (done >> ((yN / 4) * 4 + xN / 4)) & 1;
  else if (yN < 0)
    avail = mb->avail_c;
  else
    avail = false;
  if (!avail) return n;
  const int bx = (m.pix_x + xN) >> 2, by = (m.pix_y + yN) >> 2;
  n.avail = 1;
  n.ref = m.ref_idx[by][bx];
  if (n.ref >= 0) {
    n.mvx = m.mv[0][by][bx];
    n.mvy = m.mv[1][by][bx];
  }
  return n;
}

}  // namespace

void PredictMvP(const mv_pred_ctx &m, const macroblock *mb, int x, int y, int w, int ref, uint32_t done, int shape,
                int *px, int *py, mv_neighbour nb[3]) {
  const mv_neighbour A = NeighbourAt(m, mb, x - 1, y, done);
  const mv_neighbour B = NeighbourAt(m, mb, x, y - 1, done);
  mv_neighbour C = NeighbourAt(m, mb, x + w, y - 1, done);
  if (!C.avail) C = NeighbourAt(m, mb, x - 1, y - 1, done);
  if (nb) {
    nb[0] = A;
    nb[1] = B;
    nb[2] = C;
  }
  PredictFrom(A, B, C, x, y, ref, shape, px, py);
}

void PredictSkipMv(const mv_pred_ctx &m, const macroblock *mb, int *mvx, int *mvy) {
  SkipMvAt(m.ref_idx, m.mv[0], m.mv[1], mb, m.pix_x >> 2, m.pix_y >> 2, mvx, mvy);
}

}  // namespace vexa
