#include "inter_enc.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "chroma444_enc.h"
#include "frame_enc.h"
#include "inter_dec.h"
#include "intrapred.h"
#include "q_matrix.h"
#include "recon.h"
#include "transform8x8.h"
#include "scan_tables.h"

namespace vexa {

namespace {

const quant_scale_tables &Scales(const enc_inter_env *env) { return env->scales ? *env->scales : FlatScaleTables(); }

// Chroma positions and sizes are the luma ones shifted right by this: 1 in
// 4:2:0, 0 in 4:4:4.
int ChromaShift(const enc_inter_env *env) { return env->fp->chroma_format == 1 ? 0 : 1; }

// ---- neighbour motion data -------------------------------------------------

mv_pred_ctx PredCtx(const enc_inter_env *env, const macroblock *mb) {
  return mv_pred_ctx{env->ref_idx, env->mv, 16 * mb->mb_x, 16 * mb->mb_y};
}

// The prediction of a 16x16 or 8x8 partition and, when asked, its three
// neighbours as candidates of the motion search.
void PredictMv(const enc_inter_env *env, const macroblock *mb, int x, int y, int w, int ref, uint32_t done, int *px,
               int *py, me_candidate cand[3]) {
  mv_neighbour n[3];
  PredictMvP(PredCtx(env, mb), mb, x, y, w, ref, done, 0, px, py, n);
  if (cand) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) cand[k] = me_candidate{(n[k].avail != 0) & (n[k].ref >= 0), n[k].mvx, n[k].mvy};
  }
}

// A block of an earlier macroblock in the maps, at 4x4 block (bx, by):
// reference -1 and a zero vector when unavailable or intra.
mv_neighbour MapAt(const enc_inter_env *env, bool avail, int bx, int by) {
  mv_neighbour n{avail, -1, 0, 0};
  if (avail && (n.ref = env->ref_idx[by][bx]) >= 0) {
    n.mvx = env->mv[0][by][bx];
    n.mvy = env->mv[1][by][bx];
  }
  return n;
}

// PredictMv for the partition at the macroblock's corner, w wide (16 or 8),
// whose neighbours all lie in earlier macroblocks: A left, B above, C above
// right (16: the macroblock above right; 8: the one above) or, when that is
// unavailable, D above left. The maps are read directly.
void PredictCornerMv(const enc_inter_env *env, const macroblock *mb, int w, int ref, int *px, int *py,
                     me_candidate cand[3]) {
  const int bx = 4 * mb->mb_x, by = 4 * mb->mb_y;
  const mv_neighbour A = MapAt(env, mb->avail_a, bx - 1, by), B = MapAt(env, mb->avail_b, bx, by - 1);
  const bool c_avail = w == 16 ? mb->avail_c : mb->avail_b;
  const mv_neighbour C = c_avail ? MapAt(env, true, bx + w / 4, by - 1) : MapAt(env, mb->avail_d, bx - 1, by - 1);
  PredictFrom(A, B, C, 0, 0, ref, 0, px, py);
  cand[0] = me_candidate{A.ref >= 0, A.mvx, A.mvy};
  cand[1] = me_candidate{B.ref >= 0, B.mvx, B.mvy};
  cand[2] = me_candidate{C.ref >= 0, C.mvx, C.mvy};
}

// Partition (x, y, w x h) of the macroblock, w 8 or 16, in the maps.
void SetMotion(enc_inter_env *env, const macroblock *mb, int x, int y, int w, int h, int ref, int mvx, int mvy) {
  const int32_t pic = ref >= 0 ? env->list0[ref]->id : -1;
  const int i0 = x / 4, n = w / 4, bx = 4 * mb->mb_x + i0;
  int32_t **const ri = env->ref_idx, **const rp = env->ref_pic, **const mx = env->mv[0], **const my = env->mv[1];
  const __m128i va = _mm_set1_epi32(ref), vb = _mm_set1_epi32(pic), vc = _mm_set1_epi32(mvx), vd = _mm_set1_epi32(mvy);
  const int j0 = y / 4, j1 = (y + h) / 4, by0 = 4 * mb->mb_y;
  // Partitions are 16 or 8 samples wide: one store of four or two entries.
  if (n == 4) {
#pragma GCC unroll 4
    for (int j = j0; j < j1; ++j) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(ri[by0 + j] + bx), va);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(rp[by0 + j] + bx), vb);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(mx[by0 + j] + bx), vc);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(my[by0 + j] + bx), vd);
    }
  } else {
#pragma GCC unroll 4
    for (int j = j0; j < j1; ++j) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(ri[by0 + j] + bx), va);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(rp[by0 + j] + bx), vb);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(mx[by0 + j] + bx), vc);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(my[by0 + j] + bx), vd);
    }
  }
}

// Bits of te(v) for a reference index with n active references.
int RefBits(int ref, int n) {
  if (n <= 1) return 0;
  if (n == 2) return 1;
  return 2 * (31 - __builtin_clz(static_cast<uint32_t>(ref) + 1)) + 1;
}

const int kRunCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Bit b set when luma block b (16 levels at lev + 16 b) holds a level. The
// two halves of a block are OR-ed and packed to bytes with saturation (a
// nonzero level stays nonzero), so one sum of absolute bytes covers a
// block; the sixteen sums are packed to 16 bits and compared at once.
uint32_t NonzeroBlocks16(const int16_t lev[256]) {
  const __m128i *p = reinterpret_cast<const __m128i *>(lev);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    __m128i s[2];
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
      const __m128i *q = p + 8 * k + 4 * j;  // blocks 4k + 2j and 4k + 2j + 1
      const __m128i a = _mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
      const __m128i b = _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3));
      s[j] = _mm_sad_epu8(_mm_packs_epi16(a, b), zero);  // 64-bit lanes: the two blocks' sums
    }
    sums[k] = _mm_packs_epi32(s[0], s[1]);  // 32-bit lanes: blocks 4k .. 4k + 3
  }
  const __m128i lo = _mm_packs_epi32(sums[0], sums[1]), hi = _mm_packs_epi32(sums[2], sums[3]);
  const __m128i empty = _mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(empty)) & 0xFFFFu;
}

// Clamps the levels of the 16 luma blocks to what CAVLC codes; needed only
// at the QPs InterLumaUnclampedQps leaves out.
void ClampLevels(int16_t lev[256]) {
  const __m128i hi = _mm_set1_epi16(kCavlcMaxLevel), lo = _mm_set1_epi16(-kCavlcMaxLevel);
  __m128i *p = reinterpret_cast<__m128i *>(lev);
  for (int k = 0; k < 32; ++k) _mm_storeu_si128(p + k, _mm_max_epi16(_mm_min_epi16(_mm_loadu_si128(p + k), hi), lo));
}

// Transform and quantisation of the 16 luma blocks of src - pred with the
// inter rounding; levels in the kMbBlockOffset layout, raster in a block,
// clamped. Returns the blocks holding levels (NonzeroBlocks16), so the
// coefficient costs skip the empty blocks (their cost is 0).
uint32_t QuantLuma(const enc_inter_env *env, const quant_scale_tables &sc, const uint8_t *src, int sp,
                   const uint8_t *pred, int pp, int qp, int16_t lev[256]) {
  const int per = qp / 6, rem = qp % 6, qbits = 15 + per;
  int32_t flat[16];
  const int32_t *offs = flat;
  if (env->offsets)
    offs = env->offsets->offset4[1][0][qp];
  else
    std::fill(flat, flat + 16, (1 << qbits) / 6);
  env->kernels->SubDct16x16Fct(src, pred, sp, pp, lev);
  // Levels only: the residual is rebuilt from them once the mode is chosen.
  env->kernels->MbQuantDequantTrafo4x4QMFct(lev, nullptr, sc.level_scale4[3][rem], sc.inv_level_scale4[3][rem], offs,
                                            qbits, per);
  if (!((env->luma_unclamped >> qp) & 1)) ClampLevels(lev);
  return NonzeroBlocks16(lev);
}

// Residual added to the prediction for one 4x4 block of levels (raster,
// within the CAVLC limit, as every quantiser here leaves them).
// ls: the weighted scales of the block's list for QP % 6. The dequantised
// value (level x scale x 2^per + 8) >> 4 is taken in 32 bits: the product
// of two 16-bit values is exact there, from per 4 up the sum is a multiple
// of 16 (a plain shift, kept to 32 bits as before), and below it the
// product x 8 stays under 2^31 (2063 x 32767 x 8).
void Reconstruct4x4(const MbKernels &k, const int16_t lev[16], int qp, const int16_t ls[16], int first_ac_only,
                    int32_t dc, const uint8_t *pred, int pp, uint8_t *dst, int dp) {
  const int per = qp / 6;
  alignas(16) int32_t d[16];
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev + 8 * h));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ls + 8 * h));
    const __m128i lo = _mm_mullo_epi16(l, c), hi = _mm_mulhi_epi16(l, c);
    __m128i p[2] = {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
    for (__m128i &v : p) {
      if (per >= 4)
        v = _mm_sll_epi32(v, _mm_cvtsi32_si128(per - 4));
      else
        v = _mm_srai_epi32(_mm_add_epi32(_mm_sll_epi32(v, _mm_cvtsi32_si128(per)), _mm_set1_epi32(8)), 4);
    }
    _mm_store_si128(reinterpret_cast<__m128i *>(d + 8 * h), p[0]);
    _mm_store_si128(reinterpret_cast<__m128i *>(d + 8 * h + 4), p[1]);
  }
  if (first_ac_only) d[0] = dc;
  k.IdctAdd4x4I32Fct(d, pred, dst, pp, dp);
}

// Rows of W samples; the block heights are 16, 8 or 4, so the loop is
// unrolled (a running pointer pair and one load and store a row).
template <int W>
inline void CopyRows(const uint8_t *src, int sp, uint8_t *dst, int dp, int h) {
#pragma GCC unroll 16
  for (int y = 0; y < h; ++y, src += sp, dst += dp) std::memcpy(dst, src, W);
}

// Rows of the block sizes inlined (a library call per row otherwise).
void CopyBlock(const uint8_t *src, int sp, uint8_t *dst, int dp, int w, int h) {
  switch (w) {
    case 16: return CopyRows<16>(src, sp, dst, dp, h);
    case 8: return CopyRows<8>(src, sp, dst, dp, h);
    case 4: return CopyRows<4>(src, sp, dst, dp, h);
    default:
      for (int y = 0; y < h; ++y) std::memcpy(dst + y * dp, src + y * sp, static_cast<size_t>(w));
  }
}

inline void Hadamard2x2(const int32_t in[4], int32_t out[4]) {
  out[0] = in[0] + in[1] + in[2] + in[3];
  out[1] = in[0] - in[1] + in[2] - in[3];
  out[2] = in[0] + in[1] - in[2] - in[3];
  out[3] = in[0] - in[1] - in[2] + in[3];
}

int ChromaQp(const enc_inter_env *env, int qp) { return ChromaQpOf(qp, env->chroma_qp_index_offset); }

// Chroma of one component: levels of DC (4, raster) and AC (4 blocks).
struct ChromaLevels {
  int16_t dc[4];
  int16_t ac[4][16];
};

// The chroma quantiser of one component at qpc (inter rounding).
struct ChromaQuant {
  const int32_t *mf;    // multipliers by position
  const int32_t *offs;  // rounding offsets of an offset file, or null
  int per;
};

ChromaQuant ChromaQuantOf(const enc_inter_env *env, const quant_scale_tables &sc, int qpc, int comp) {
  return ChromaQuant{sc.level_scale4[4 + comp][qpc % 6], env->offsets ? env->offsets->offset4[1][1 + comp][qpc] : nullptr,
                     qpc / 6};
}

// Transform of one component of src - pred (AC in coef, DC levels in out)
// and whether a DC level is nonzero. The four magnitudes are quantised
// straight-line; the CAVLC limit is applied only when one passes it.
// The DC levels of the four blocks' DC values a, b, c, d (raster) into out
// (null: only the test); returns whether one is nonzero.
inline __attribute__((always_inline)) bool QuantChromaDcValues(const ChromaQuant &q, int a, int b, int c, int d,
                                                          ChromaLevels *out) {
  const int s0 = a + b, s1 = a - b, s2 = c + d, s3 = c - d;
  const int dshift = 16 + q.per;
  const int64_t mf = q.mf[0], doff = q.offs ? 2 * q.offs[0] : 2 * ((1 << (15 + q.per)) / 6);
  // The 2x2 Hadamard transform, each value quantised with its sign applied
  // by mask (no branch on the data).
  const int w0 = s0 + s2, w1 = s1 + s3, w2 = s0 - s2, w3 = s1 - s3;
  const int m0 = static_cast<int>((std::abs(w0) * mf + doff) >> dshift);
  const int m1 = static_cast<int>((std::abs(w1) * mf + doff) >> dshift);
  const int m2 = static_cast<int>((std::abs(w2) * mf + doff) >> dshift);
  const int m3 = static_cast<int>((std::abs(w3) * mf + doff) >> dshift);
  const int any = m0 | m1 | m2 | m3;
  int v0 = (m0 ^ (w0 >> 31)) - (w0 >> 31), v1 = (m1 ^ (w1 >> 31)) - (w1 >> 31);
  int v2 = (m2 ^ (w2 >> 31)) - (w2 >> 31), v3 = (m3 ^ (w3 >> 31)) - (w3 >> 31);
  if (!out) return any != 0;
  if (any > kCavlcMaxLevel || any < 0) {
    v0 = ClampLevel(v0);
    v1 = ClampLevel(v1);
    v2 = ClampLevel(v2);
    v3 = ClampLevel(v3);
  }
  out->dc[0] = static_cast<int16_t>(v0);
  out->dc[1] = static_cast<int16_t>(v1);
  out->dc[2] = static_cast<int16_t>(v2);
  out->dc[3] = static_cast<int16_t>(v3);
  return any != 0;
}

// The largest magnitude among the 2x2 transform values of the blocks' DC
// values a, b, c, d (raster).
inline int ChromaDcMax(int a, int b, int c, int d) {
  const int s0 = a + b, s1 = a - b, s2 = c + d, s3 = c - d;
  return std::max(std::max(std::abs(s0 + s2), std::abs(s1 + s3)), std::max(std::abs(s0 - s2), std::abs(s1 - s3)));
}

bool QuantChromaDc(const enc_inter_env *env, const ChromaQuant &q, const uint8_t *src, int sp, const uint8_t *pred,
                   int pp, int16_t coef[64], ChromaLevels *out) {
  env->kernels->SubDctChromaFct(src, pred, sp, pp, coef);
  return QuantChromaDcValues(q, coef[0], coef[16], coef[32], coef[48], out);
}

void QuantChromaAc(const enc_inter_env *env, const ChromaQuant &q, const int16_t coef[64], ChromaLevels *out) {
  const int shift = 15 + q.per;
  const Quant4x4Rows rows{q.mf, nullptr, q.offs, (1 << shift) / 6, shift, q.per, kCavlcMaxLevel};
  env->kernels->QuantAcChroma420Fct(coef, rows, out->ac[0]);
}

// The skip test's chroma AC: truncated, without rounding offsets.
void QuantChromaAcTruncated(const enc_inter_env *env, const ChromaQuant &q, const int16_t coef[64], ChromaLevels *out) {
  const int shift = 15 + q.per;
  const Quant4x4Rows rows{q.mf, nullptr, nullptr, 0, shift, q.per, kCavlcMaxLevel};
  env->kernels->QuantAcChroma420Fct(coef, rows, out->ac[0]);
}

// Coefficient cost of a component's four AC blocks from scan position
// `first` (the coding counts from 1; the skip test from 0, where the
// cleared DC counts as a zero before the first level); one test finds the
// common case of no level at all.
int ChromaAcCost(const int16_t ac[4][16], int first = 1) {
  const __m128i *p = reinterpret_cast<const __m128i *>(ac[0]);
  __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) any = _mm_or_si128(any, _mm_loadu_si128(p + k));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) return 0;
  int cost = 0;
  for (int b = 0; b < 4; ++b) cost += CoeffCost4x4(ac[b], first);
  return cost;
}

// Reconstruction of one chroma component from its levels.
void ReconstructChroma(const enc_inter_env *env, const quant_scale_tables &sc, const ChromaLevels &l, int qpc, int comp,
                       const uint8_t *pred, uint8_t *dst, int dp) {
  const int per = qpc / 6, rem = qpc % 6;
  int32_t dcl[4] = {l.dc[0], l.dc[1], l.dc[2], l.dc[3]}, f[4];
  Hadamard2x2(dcl, f);
  const int16_t *lsr = sc.inv_level_scale4[4 + comp][rem];
  const int ls = lsr[0];
  for (int b = 0; b < 4; ++b) {
    const int bx = 4 * (b & 1), by = 4 * (b >> 1);
    Reconstruct4x4(*env->kernels, l.ac[b], qpc, lsr, 1, (f[b] * ls * (1 << per)) >> 5, pred + by * 16 + bx, 16, dst + by * dp + bx, dp);
  }
}

// ReconstructChroma of a component without AC levels: each block's DC
// value (dc + 32) >> 6 added to its prediction, as the inverse transform of
// a lone DC gives. False (nothing written) for DC values out of that range.
bool ReconstructChromaDc(const quant_scale_tables &sc, const ChromaLevels &l, int qpc, int comp, const uint8_t *pred,
                         uint8_t *dst, int dp) {
  const int per = qpc / 6;
  int32_t dcl[4] = {l.dc[0], l.dc[1], l.dc[2], l.dc[3]}, f[4];
  Hadamard2x2(dcl, f);
  const int ls = sc.inv_level_scale4[4 + comp][qpc % 6][0];
  int16_t k[4];
  for (int b = 0; b < 4; ++b) {
    const int64_t dc = (static_cast<int64_t>(f[b]) * ls * (int64_t{1} << per)) >> 5;
    if (dc < -(1 << 20) || dc > (1 << 20)) return false;
    k[b] = static_cast<int16_t>((dc + 32) >> 6);
  }
  const __m128i z = _mm_setzero_si128();
  const __m128i top = _mm_unpacklo_epi64(_mm_set1_epi16(k[0]), _mm_set1_epi16(k[1]));
  const __m128i bottom = _mm_unpacklo_epi64(_mm_set1_epi16(k[2]), _mm_set1_epi16(k[3]));
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + 16 * y)), z);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dp), _mm_packus_epi16(_mm_add_epi16(p, y < 4 ? top : bottom), z));
  }
  return true;
}

// Macroblock working state of the decision.
struct InterMb {
  enc_inter_env *env;
  const quant_scale_tables *sc;  // the weights in force (flat without lists)
  macroblock *mb;
  int x, y;                 // luma position
  const uint8_t *src;
  int sp;
  uint8_t pred[16 * 16];    // luma prediction of 8x8 partitions (stride 16)
  const uint8_t *lp;        // luma prediction: pred, scratch or the reference
  int lps;                  // its stride
  uint8_t pred_c[2][16 * 16];  // chroma predictions (stride 16)
  bool chroma_in_rec;       // the skip test predicted chroma into the reconstruction
  uint8_t scratch[16 * 16];
  int skip_mvx, skip_mvy;
  SatdQuadMemo *quads;      // the 16x16 search's SATDs for the 8x8 ones, or null
  me_ctx search;            // what the macroblock's searches share (SetUpSearch)
  me_window window;
  // decision
  int ref;
  int mvx[4], mvy[4], pmvx[4], pmvy[4];  // per 8x8 partition (16x16: entry 0)
  bool t8;                  // the decided type codes its luma with the 8x8 transform
};

const me_ref &RefOf(const InterMb &m, int ref) { return m.env->list0[ref]->me; }

// Luma and chroma prediction of the decided motion (type 1 or 8).
void Compensate(InterMb &m) {
  const enc_inter_env *env = m.env;
  m.chroma_in_rec = false;
  const me_ref &r = RefOf(m, m.ref);
  const int parts = m.mb->mb_type == kP8x8 ? 4 : 1, size = parts == 4 ? 8 : 16;
  const int cs = ChromaShift(env);
  for (int k = 0; k < parts; ++k) {
    const int ox = (k & 1) * 8, oy = (k >> 1) * 8;
    int stride;
    const uint8_t *p = FetchLuma(env->mc, r, m.x + ox, m.y + oy, m.mvx[k], m.mvy[k], size, size, m.scratch,
                                 &stride);
    // One block is read where it lies; partitions are gathered in pred.
    if (parts == 1) {
      m.lp = p;
      m.lps = stride;
    } else {
      CopyBlock(p, stride, m.pred + oy * 16 + ox, 16, size, size);
      m.lp = m.pred;
      m.lps = 16;
    }
    const int co = (oy >> cs) * 16 + (ox >> cs);
    McChromaBlock(env->mc->block, cs == 0, r.u, r.v, (m.x + ox) >> cs, (m.y + oy) >> cs, m.mvx[k], m.mvy[k], size >> cs,
                  size >> cs, m.pred_c[0] + co, m.pred_c[1] + co, 16);
  }
}

// Inter luma without levels: the prediction, empty lists, no luma in cbp.
void CodeLumaEmpty(InterMb &m, cavlc_mb_lists *lists) {
  const enc_inter_env *env = m.env;
  m.mb->cbp &= ~15;
  CopyBlock(m.lp, m.lps, env->rec[0] + m.y * env->rec_pitch[0] + m.x, env->rec_pitch[0], 16, 16);
  for (int q = 0; q < 4; ++q)
    for (int b = 0; b < 4; ++b) lists->luma_level[q][b][0] = 0;
}

// Inter luma with coefficient-cost pruning. Returns the kept cost; sets
// the luma bits of cbp, the lists and the reconstruction.
int CodeLumaInter(InterMb &m, int qp, cavlc_mb_lists *lists) {
  const enc_inter_env *env = m.env;
  int16_t lev[256];
  const uint32_t coded = QuantLuma(env, *m.sc, m.src, m.sp, m.lp, m.lps, qp, lev);
  int cost[4] = {0, 0, 0, 0}, total = 0;
  uint32_t kept = coded;  // the blocks holding levels once the cheap quarters are dropped
  for (int q = 0; q < 4; ++q) {
    for (int b = 0; b < 4; ++b)
      if ((coded >> (4 * q + b)) & 1) cost[q] += CoeffCost4x4(lev + 64 * q + 16 * b, 0);
    if (cost[q] <= 4) {
      cost[q] = 0;
      kept &= ~(15u << (4 * q));
    }
    total += cost[q];
  }
  if (total <= 5) {
    CodeLumaEmpty(m, lists);
    return 0;
  }
  uint8_t *rec = env->rec[0] + m.y * env->rec_pitch[0] + m.x;
  const int rp = env->rec_pitch[0];
  m.mb->cbp &= ~15;
  for (int q = 0; q < 4; ++q) {
    if (cost[q]) m.mb->cbp |= 1 << q;
    for (int b = 0; b < 4; ++b) {
      const int bx = 8 * (q & 1) + 4 * (b & 1), by = 8 * (q >> 1) + 4 * (b >> 1);
      const int16_t *l = lev + 64 * q + 16 * b;
      int16_t *level = lists->luma_level[q][b];
      const uint8_t *pb = m.lp + by * m.lps + bx;
      if ((kept >> (4 * q + b)) & 1) {
        MakeCoeffList4x4(l, 0, level, lists->luma_run[q][b]);
        Reconstruct4x4(*env->kernels, l, qp, m.sc->inv_level_scale4[3][qp % 6], 0, 0, pb, m.lps, rec + by * rp + bx, rp);
      } else {
        level[0] = lists->luma_run[q][b][0] = 0;
        level[kCoeffListCount] = 0;
        CopyRows<4>(pb, m.lps, rec + by * rp + bx, rp, 4);
      }
    }
  }
  return total;
}

// Inter luma with the 8x8 transform: a quarter costing at most 4 is
// dropped, and nothing is sent when the kept quarters cost at most 5 (the
// transform flag is then 0, as a decoder infers it).
int CodeLumaInter8x8(InterMb &m, int qp, cavlc_mb_lists *lists) {
  const enc_inter_env *env = m.env;
  const int per = qp / 6, rem = qp % 6, qshift = 16 + per;
  const int32_t *q8 = Scales(m.env).level_scale8[1][rem], *dq8 = Scales(m.env).inv_level_scale8[1][rem];
  int32_t round[64];
  for (int pos = 0; pos < 64; ++pos)
    round[pos] = env->offsets ? env->offsets->offset8[1][0][qp][pos] : (1 << qshift) / 6;
  int32_t coef[4][64];
  int cost[4];
  bool kept[4];
  int total = 0;
  auto clear = [&](int q) {
    for (int j = 0; j < 4; ++j) {
      lists->luma8_level[q][j][0] = 0;
      lists->luma8_level[q][j][kCoeffListCount] = 0;
    }
  };
  for (int q = 0; q < 4; ++q) {
    const int bx = 8 * (q & 1), by = 8 * (q >> 1);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) coef[q][8 * r + k] = m.src[(by + r) * m.sp + bx + k] - m.lp[(by + r) * m.lps + bx + k];
    DCT_8x8(coef[q]);
    cost[q] = 0;
    kept[q] = QuantDequant_8x8_CAVLC(coef[q], q8, dq8, round, per, qshift, kCoeffCost8x8[0],
                                     lists->luma8_level[q], lists->luma8_run[q], &cost[q]);
    if (!kept[q] || cost[q] <= 4) {
      kept[q] = false;
      cost[q] = 0;
      clear(q);
    }
    total += cost[q];
  }
  uint8_t *rec = env->rec[0] + m.y * env->rec_pitch[0] + m.x;
  const int rp = env->rec_pitch[0];
  m.mb->cbp &= ~15;
  m.mb->transform_8x8 = 0;
  if (total <= 5) {
    for (int q = 0; q < 4; ++q) clear(q);
    CopyBlock(m.lp, m.lps, rec, rp, 16, 16);
    return 0;
  }
  m.mb->transform_8x8 = 1;
  for (int q = 0; q < 4; ++q) {
    const int bx = 8 * (q & 1), by = 8 * (q >> 1);
    if (kept[q]) {
      m.mb->cbp |= 1 << q;
      env->kernels->IdctAdd8x8I32Fct(coef[q], m.lp + by * m.lps + bx, rec + by * rp + bx, m.lps, rp);
    } else {
      CopyBlock(m.lp + by * m.lps + bx, m.lps, rec + by * rp + bx, rp, 8, 8);
    }
  }
  return total;
}

// Inter chroma: DC always kept, AC of a component dropped when its cost
// is at most 3. Sets the chroma part of cbp, the lists and the
// reconstruction.
// The quantiser of 4:4:4 chroma component comp at qpc, inter rounding.
chroma444_quant Quant444(const enc_inter_env *env, int qpc, int comp) {
  const int rem = qpc % 6;
  return chroma444_quant{Scales(env).level_scale4[4 + comp][rem], Scales(env).inv_level_scale4[4 + comp][rem],
                         env->offsets ? env->offsets->offset4[1][1 + comp][qpc] : nullptr, 6, qpc};
}

// The inter chroma rule on 4:4:4 components (16 AC blocks each).
void CodeChromaInter444(InterMb &m, int qp, cavlc_mb_lists *lists) {
  const enc_inter_env *env = m.env;
  const int qpc = ChromaQp(env, qp);
  chroma444_quant q[2];
  chroma444_levels l[2];
  int value = 0;
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t *src = env->in[1 + comp] + m.y * env->in_pitch[1 + comp] + m.x;
    q[comp] = Quant444(env, qpc, comp);
    TransformChroma_YUV444(*env->kernels, src, env->in_pitch[1 + comp], m.pred_c[comp], q[comp], &l[comp]);
    int v = l[comp].any_dc ? 1 : 0;
    int cost = 0;
    for (int b = 0; b < 16 && cost <= 3; ++b) cost += CoeffCost4x4(l[comp].ac[b], 1);
    if (cost > 3) {
      v = 2;
    } else {
      std::memset(l[comp].ac, 0, sizeof l[comp].ac);
      std::memset(l[comp].d, 0, sizeof l[comp].d);
    }
    value = std::max(value, v);
  }
  for (int comp = 0; comp < 2; ++comp) {
    uint8_t *dst = env->rec[1 + comp] + m.y * env->rec_pitch[1 + comp] + m.x;
    if (value == 0)
      CopyBlock(m.pred_c[comp], 16, dst, env->rec_pitch[1 + comp], 16, 16);
    else
      ReconstructChroma_YUV444(*env->kernels, l[comp], q[comp], value, comp, m.pred_c[comp], dst,
                               env->rec_pitch[1 + comp], lists);
  }
  m.mb->cbp = (m.mb->cbp & 15) | (value << 4);
}

// zero_sad: the coding's chroma AC bound at qp per component (-1: none),
// or null.
void CodeChromaInter(InterMb &m, int qp, cavlc_mb_lists *lists, const int *zero_sad) {
  if (ChromaShift(m.env) == 0) {
    CodeChromaInter444(m, qp, lists);
    return;
  }
  const enc_inter_env *env = m.env;
  const int qpc = ChromaQp(env, qp);
  int value = 0;
  ChromaLevels l[2];
  bool ac_kept[2];
  // A component whose 4x4 SADs all stay within the AC bound has AC levels
  // 0: its DC levels come from the residual sums.
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t *src = env->in[1 + comp] + (m.y / 2) * env->in_pitch[1 + comp] + m.x / 2;
    const ChromaQuant q = ChromaQuantOf(env, *m.sc, qpc, comp);
    if (zero_sad && zero_sad[comp] >= 0) {
      int32_t sad[4], dc[4];
      env->kernels->SadSum8x8Fct(src, env->in_pitch[1 + comp], m.pred_c[comp], 16, sad, dc);
      if (std::max(std::max(sad[0], sad[1]), std::max(sad[2], sad[3])) <= zero_sad[comp]) {
        ac_kept[comp] = false;
        if (QuantChromaDcValues(q, dc[0], dc[1], dc[2], dc[3], &l[comp])) value = std::max(value, 1);
        continue;
      }
    }
    int16_t coef[64];
    int v = QuantChromaDc(env, q, src, env->in_pitch[1 + comp], m.pred_c[comp], 16, coef, &l[comp]) ? 1 : 0;
    QuantChromaAc(env, q, coef, &l[comp]);
    ac_kept[comp] = ChromaAcCost(l[comp].ac) > 3;
    if (ac_kept[comp]) v = 2;
    value = std::max(value, v);
  }
  for (int comp = 0; comp < 2; ++comp) {
    static const uint8_t kRaster[4] = {0, 1, 2, 3};
    int n = 0, zeros = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = l[comp].dc[kRaster[k]];
      if (!v) {
        ++zeros;
        continue;
      }
      lists->chroma_dc_level[comp][n] = static_cast<int16_t>(v);
      lists->chroma_dc_run[comp][n] = static_cast<int16_t>(zeros);
      ++n;
      zeros = 0;
    }
    lists->chroma_dc_level[comp][n] = 0;
    lists->chroma_dc_level[comp][kCoeffListCount] = static_cast<int16_t>(n);
    if (ac_kept[comp]) {
      for (int b = 0; b < 4; ++b) MakeCoeffList4x4(l[comp].ac[b], 1, lists->chroma_ac_level[comp][b], lists->chroma_ac_run[comp][b]);
    } else {
      // The dropped AC: empty lists, and zeros for the reconstruction.
      for (int b = 0; b < 4; ++b) {
        lists->chroma_ac_level[comp][b][0] = lists->chroma_ac_run[comp][b][0] = 0;
        lists->chroma_ac_level[comp][b][kCoeffListCount] = 0;
      }
    }
    uint8_t *dst = env->rec[1 + comp] + (m.y / 2) * env->rec_pitch[1 + comp] + m.x / 2;
    if (value == 0) {
      CopyBlock(m.pred_c[comp], 16, dst, env->rec_pitch[1 + comp], 8, 8);
    } else if (ac_kept[comp]) {
      ReconstructChroma(env, *m.sc, l[comp], qpc, comp, m.pred_c[comp], dst, env->rec_pitch[1 + comp]);
    } else if (!ReconstructChromaDc(*m.sc, l[comp], qpc, comp, m.pred_c[comp], dst, env->rec_pitch[1 + comp])) {
      std::memset(l[comp].ac, 0, sizeof l[comp].ac);
      ReconstructChroma(env, *m.sc, l[comp], qpc, comp, m.pred_c[comp], dst, env->rec_pitch[1 + comp]);
    }
  }
  m.mb->cbp = (m.mb->cbp & 15) | (value << 4);
}

// P_Skip test: accepted when the residual at the skip vector would cost
// little at qp (luma at most 5, no chroma DC, luma and chroma AC at most 6;
// 4:4:4: no chroma coefficient). The chroma prediction is made only once
// the luma passes, in 4:2:0 straight into the reconstruction: accepted, it
// is the macroblock's; refused, the coding decided next overwrites it.
bool SkipAcceptable(InterMb &m, int qp) {
  const enc_inter_env *env = m.env;
  m.ref = 0;
  m.mb->mb_type = kP16x16;
  m.mvx[0] = m.skip_mvx;
  m.mvy[0] = m.skip_mvy;
  const me_ref &r = RefOf(m, 0);
  m.lp = FetchLuma(env->mc, r, m.x, m.y, m.skip_mvx, m.skip_mvy, 16, 16, m.scratch, &m.lps);
  int16_t lev[256];
  int sum = 0;
  // The costs need only where the levels are nonzero and where beyond +-1:
  // with the thresholds of the picture's QP the levels are not formed.
  const LevelMasks4x4Fn masks = qp == env->picture_qp && env->skip_thr.valid ? env->kernels->LevelMasks4x4Fct : nullptr;
  uint16_t nz[16], big[16];
  if (masks) {
    for (uint32_t coded = env->kernels->SubDctLevelMasks16x16Fct(m.src, m.lp, m.sp, m.lps, env->skip_thr.luma_one,
                                                                 env->skip_thr.luma_two, nz, big);
         coded; coded &= coded - 1) {
      const int b = __builtin_ctz(coded);
      sum += CoeffCostOfMasks(nz[b], big[b], 0);
      if (sum > 5) return false;
    }
  } else {
    for (uint32_t coded = QuantLuma(env, *m.sc, m.src, m.sp, m.lp, m.lps, qp, lev); coded; coded &= coded - 1) {
      sum += CoeffCost4x4(lev + 16 * __builtin_ctz(coded), 0);
      if (sum > 5) return false;
    }
  }
  const int qpc = ChromaQp(env, qp);
  const int cs = ChromaShift(env);
  const int cx = m.x >> cs, cy = m.y >> cs, cp = env->rec_pitch[1];
  m.chroma_in_rec = cs == 1 && env->rec_pitch[2] == cp;
  uint8_t *pu = m.pred_c[0], *pv = m.pred_c[1];
  int pp = 16;
  if (m.chroma_in_rec) {
    pu = env->rec[1] + cy * cp + cx;
    pv = env->rec[2] + cy * cp + cx;
    pp = cp;
  }
  McChromaBlock(env->mc->block, cs == 0, r.u, r.v, cx, cy, m.skip_mvx, m.skip_mvy, 16 >> cs, 16 >> cs, pu, pv, pp);
  if (cs == 0) {
    // 4:4:4: no chroma coefficient at all, DC or AC.
    for (int comp = 0; comp < 2; ++comp) {
      chroma444_levels l;
      const uint8_t *src = env->in[1 + comp] + m.y * env->in_pitch[1 + comp] + m.x;
      TransformChroma_YUV444(*env->kernels, src, env->in_pitch[1 + comp], m.pred_c[comp], Quant444(env, qpc, comp), &l);
      if (l.any_dc || l.any_ac) return false;
    }
    return true;
  }
  for (int comp = 0; comp < 2; ++comp) {
    ChromaLevels l;
    int16_t coef[64];
    const uint8_t *src = env->in[1 + comp] + cy * env->in_pitch[1 + comp] + cx;
    const uint8_t *pred = comp ? pv : pu;
    const ChromaQuant q = ChromaQuantOf(env, *m.sc, qpc, comp);
    if (masks) {
      // The blocks' DC values are their residual sums; with every SAD within
      // the AC bound the component has no level at all and costs nothing.
      int32_t sad[4], dc[4];
      env->kernels->SadSum8x8Fct(src, env->in_pitch[1 + comp], pred, pp, sad, dc);
      const int zero = env->skip_thr.chroma_ac_zero_sad[comp];
      if (std::max(std::max(sad[0], sad[1]), std::max(sad[2], sad[3])) <= zero) {
        const int one = env->skip_thr.chroma_dc_one[comp];
        if (one ? ChromaDcMax(dc[0], dc[1], dc[2], dc[3]) >= one : QuantChromaDcValues(q, dc[0], dc[1], dc[2], dc[3], nullptr))
          return false;
        continue;
      }
    }
    if (QuantChromaDc(env, q, src, env->in_pitch[1 + comp], pred, pp, coef, &l)) return false;
    if (masks) {
      for (uint32_t coded = masks(coef, 4, env->skip_thr.chroma_one[comp], env->skip_thr.chroma_two[comp], nz, big);
           coded; coded &= coded - 1) {
        const int b = __builtin_ctz(coded);
        sum += CoeffCostOfMasks(nz[b], big[b], 0);
      }
    } else {
      QuantChromaAcTruncated(env, q, coef, &l);
      sum += ChromaAcCost(l.ac, 0);
    }
    if (sum > 6) return false;
  }
  return true;
}

void CodeAsSkip(InterMb &m) {
  const enc_inter_env *env = m.env;
  CopyRows<16>(m.lp, m.lps, env->rec[0] + m.y * env->rec_pitch[0] + m.x, env->rec_pitch[0], 16);
  const int cs = ChromaShift(env);
  if (!m.chroma_in_rec)
    for (int comp = 0; comp < 2; ++comp)
      CopyBlock(m.pred_c[comp], 16, env->rec[1 + comp] + (m.y >> cs) * env->rec_pitch[1 + comp] + (m.x >> cs),
                env->rec_pitch[1 + comp], 16 >> cs, 16 >> cs);
  m.mb->mb_type = kPSkip;
  m.mb->cbp = 0;
  m.ref = 0;
  m.mvx[0] = m.skip_mvx;
  m.mvy[0] = m.skip_mvy;
}

void SetUpSearch(InterMb &m) {
  const enc_inter_env *env = m.env;
  me_ctx &c = m.search;
  c = me_ctx{};
  c.sxd = env->sxd;
  c.mc = env->mc;
  c.src_pitch = env->in_pitch[0];
  c.kernels = env->kernels;
  c.transform8x8 = env->transform8x8;
  c.lambda32 = m.mb->lambda32;
  c.search_range = env->search_range;
  c.subpel = env->subpel;
  c.quad = -1;
  m.window = MeWindowOf(m.mb->mb_x, m.mb->mb_y, env->mb_w, env->mb_h);
}

me_ctx SearchContext(const InterMb &m, int bx, int by, int pmvx, int pmvy) {
  me_ctx c = m.search;
  c.src = m.env->in[0] + by * m.env->in_pitch[0] + bx;
  c.x = bx;
  c.y = by;
  c.quads = m.quads;
  MeWindowFor(m.window, pmvx, pmvy, &c);
  return c;
}

// The 16x16 search in every active reference, each costing its reference
// index bits plus the lower of its 4x4- and 8x8-transform costs. Leaves the
// winner's reference, vector and 8x8-transform flag in m; returns its cost,
// and its 4x4-transform cost without the reference bits in *cost4.
int Analyse16x16(InterMb &m, int *cost4) {
  enc_inter_env *env = m.env;
  int best = INT32_MAX, bound = INT32_MAX;
  for (int ref = 0; ref < env->num_refs; ++ref) {
    me_data d{BLOCK_16x16, 16, 16, 0, kNoCost8, 0, 0, 0, 0, 0};
    me_candidate cand[3];
    PredictCornerMv(env, m.mb, 16, ref, &d.pmvx, &d.pmvy, cand);
    me_ctx c = SearchContext(m, m.x, m.y, d.pmvx, d.pmvy);
    c.ref = ref;
    MeSearch(c, RefOf(m, ref), cand, &d, bound);
    if (env->num_refs > 1) bound = std::min(bound, d.cost4);
    const int cost = m.mb->lambda32 * RefBits(ref, env->num_refs) + std::min(d.cost4, d.cost8);
    if (cost < best) {
      best = cost;
      *cost4 = d.cost4;
      m.t8 = d.cost8 < d.cost4;
      m.ref = ref;
      m.mvx[0] = d.mvx;
      m.mvy[0] = d.mvy;
      m.pmvx[0] = d.pmvx;
      m.pmvy[0] = d.pmvy;
    }
  }
  return best;
}

// The four 8x8 partitions in reference `ref`, each predicted from the ones
// searched before it (their vectors, not the maps: those get the decided
// motion only, from StoreMotion or CodeIntra). With S4 the sum of their 4x4-transform costs, each
// with its sub_mb_type bit, and S8 = 4 lambda + the sum of their
// 8x8-transform costs, returns min(S4, S8) and *s4, and *t8 = S8 < S4.
// Stops early, returning a cost of at least stop (outputs unset), once the
// partitions searched and the least the others can cost reach stop: 3
// lambda each in S4 (the sub_mb_type bit and two vector bits), 2 in S8.
int Analyse8x8(InterMb &m, int ref, int out_mvx[4], int out_mvy[4], int out_pmvx[4], int out_pmvy[4], int *s4,
               bool *t8, int stop = INT32_MAX) {
  enc_inter_env *env = m.env;
  const int64_t lambda = m.mb->lambda32;
  int64_t sum4 = 0, sum8 = 4 * lambda;
  for (int k = 0; k < 4; ++k) {
    if (k > 0 && std::min(sum4 + 3 * lambda * (4 - k), sum8 + 2 * lambda * (4 - k)) >= stop) return stop;
    const int ox = (k & 1) * 8, oy = (k >> 1) * 8;
    me_data d{BLOCK_8x8, 8, 8, 0, kNoCost8, 0, 0, 0, 0, 0};
    me_candidate cand[3];
    const int bx0 = 4 * m.mb->mb_x, by0 = 4 * m.mb->mb_y;
    if (k == 0) {
      PredictCornerMv(env, m.mb, 8, ref, &d.pmvx, &d.pmvy, cand);
    } else if (k == 1) {
      // The upper right one: A is the upper left, in `ref`; B above, C above
      // right or, unavailable, D above left. Only A in `ref`: A; else the
      // median.
      const mv_neighbour b = MapAt(env, m.mb->avail_b, bx0 + 2, by0 - 1);
      const mv_neighbour c = m.mb->avail_c ? MapAt(env, true, bx0 + 4, by0 - 1) : MapAt(env, m.mb->avail_b, bx0 + 1, by0 - 1);
      if (b.ref != ref && c.ref != ref) {
        d.pmvx = out_mvx[0];
        d.pmvy = out_mvy[0];
      } else {
        d.pmvx = Median(out_mvx[0], b.mvx, c.mvx);
        d.pmvy = Median(out_mvy[0], b.mvy, c.mvy);
      }
      cand[0] = me_candidate{1, out_mvx[0], out_mvy[0]};
      cand[1] = me_candidate{b.ref >= 0, b.mvx, b.mvy};
      cand[2] = me_candidate{c.ref >= 0, c.mvx, c.mvy};
    } else if (k == 2) {
      // The lower left one: B and C are the upper two, in `ref`, so A (the
      // left macroblock's block) enters the median whatever its reference.
      const mv_neighbour a = MapAt(env, m.mb->avail_a, bx0 - 1, by0 + 2);
      d.pmvx = Median(a.mvx, out_mvx[0], out_mvx[1]);
      d.pmvy = Median(a.mvy, out_mvy[0], out_mvy[1]);
      cand[0] = me_candidate{a.ref >= 0, a.mvx, a.mvy};
      cand[1] = me_candidate{1, out_mvx[0], out_mvy[0]};
      cand[2] = me_candidate{1, out_mvx[1], out_mvy[1]};
    } else {
      // The last one's neighbours are the other three, all in `ref`: A the
      // lower left, B the upper right and, for C (right of the macroblock,
      // not coded yet), D the upper left. Three in the same reference give
      // the median.
      d.pmvx = Median(out_mvx[2], out_mvx[1], out_mvx[0]);
      d.pmvy = Median(out_mvy[2], out_mvy[1], out_mvy[0]);
      for (int j = 0; j < 3; ++j) cand[j] = me_candidate{1, out_mvx[2 - j], out_mvy[2 - j]};
    }
    me_ctx c = SearchContext(m, m.x + ox, m.y + oy, d.pmvx, d.pmvy);
    c.quad = k;
    c.ref = ref;
    MeSearch(c, RefOf(m, ref), cand, &d);
    sum4 += d.cost4 + m.mb->lambda32;
    sum8 += d.cost8;
    out_mvx[k] = d.mvx;
    out_mvy[k] = d.mvy;
    out_pmvx[k] = d.pmvx;
    out_pmvy[k] = d.pmvy;
  }
  *s4 = static_cast<int>(std::min<int64_t>(sum4, INT32_MAX));
  *t8 = sum8 < sum4;
  return static_cast<int>(std::min<int64_t>(std::min(sum4, sum8), INT32_MAX));
}

// The inter analysis of the configured level: leaves type, reference and
// vectors in m and returns the cost (99999999 when nothing is analysed).
int AnalyseInter(InterMb &m) {
  enc_inter_env *env = m.env;
  macroblock *mb = m.mb;
  const int lambda = mb->lambda32;
  SetUpSearch(m);
  switch (env->analysis_level) {
    case 0: {
      // Zero motion only: the co-located block, its cost the lower of the
      // SATD and (with the 8x8 transform) the 8x8-transform distortion, two
      // vector bits and the level's bonus of 16 lambda.
      m.ref = 0;
      mb->mb_type = kP16x16;
      m.mvx[0] = m.mvy[0] = 0;
      PredictMv(env, mb, 0, 0, 16, 0, 0, &m.pmvx[0], &m.pmvy[0], nullptr);
      const me_ref &r = RefOf(m, 0);
      const uint8_t *p = r.planes[0] + m.y * r.pitch + m.x;
      const int d4 = env->sxd->BlockSatdFct[BLOCK_16x16](m.src, m.sp, p, r.pitch);
      const int d8 = env->transform8x8 ? DistortionTrafo8x8[BLOCK_16x16](env->kernels, m.src,
                                                                           static_cast<unsigned>(m.sp), p,
                                                                           static_cast<unsigned>(r.pitch))
                                       : INT32_MAX / 32;
      m.t8 = d8 < d4;
      return 32 * std::min(d4, d8) + 2 * lambda - 16 * lambda;
    }
    case 1: {
      mb->mb_type = kP16x16;
      int cost4;
      return Analyse16x16(m, &cost4);
    }
    case 2: {
      m.ref = 0;
      mb->mb_type = kP8x8;
      int s4;
      Analyse8x8(m, 0, m.mvx, m.mvy, m.pmvx, m.pmvy, &s4, &m.t8);
      return s4;
    }
    case 4: {
      // The 8x8 searches reuse the 16x16 search's measurements.
      SatdQuadMemo quads;
      quads.Clear();
      m.quads = &quads;
      int cost4;
      const int c16 = Analyse16x16(m, &cost4);
      const bool t8_16 = m.t8;
      int mvx[4], mvy[4], pmvx[4], pmvy[4], s4;
      bool t8_8;
      const int c8 = Analyse8x8(m, m.ref, mvx, mvy, pmvx, pmvy, &s4, &t8_8, c16);
      m.quads = nullptr;
      if (c16 > c8) {
        mb->mb_type = kP8x8;
        m.t8 = t8_8;
        for (int k = 0; k < 4; ++k) {
          m.mvx[k] = mvx[k];
          m.mvy[k] = mvy[k];
          m.pmvx[k] = pmvx[k];
          m.pmvy[k] = pmvy[k];
        }
        return s4;
      }
      mb->mb_type = kP16x16;
      m.t8 = t8_16;
      return cost4;
    }
    default:  // 3 and 5: no inter analysis
      return 99999999;
  }
}

intra_mb_io IntraIo(const InterMb &m, int qp) {
  const enc_inter_env *env = m.env;
  const macroblock *mb = m.mb;
  intra_mb_io io = env->intra_io;
  for (int p = 0; p < 3; ++p) {
    const int s = p ? 16 >> ChromaShift(env) : 16;
    io.src[p] = env->in[p] + mb->mb_y * s * env->in_pitch[p] + mb->mb_x * s;
    io.src_pitch[p] = env->in_pitch[p];
    io.rec[p] = env->rec[p] + mb->mb_y * s * env->rec_pitch[p] + mb->mb_x * s;
    io.rec_pitch[p] = env->rec_pitch[p];
  }
  io.avail_left = mb->intra_avail_a;
  io.avail_up = mb->intra_avail_b;
  io.avail_upleft = mb->intra_avail_d;
  io.qp = qp;
  io.lambda32 = mb->lambda32;
  io.modes = env->modes + (4 * mb->mb_y + 1) * env->mode_stride + 4 * mb->mb_x + 1;
  return io;
}

void SetModes(const enc_inter_env *env, const macroblock *mb, int mode) {
  int8_t *m = env->modes + (4 * mb->mb_y + 1) * env->mode_stride + 4 * mb->mb_x + 1;
  const uint32_t four = 0x01010101u * static_cast<uint8_t>(mode);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) std::memcpy(m + r * env->mode_stride, &four, 4);
}

void CodeIntra(InterMb &m, cavlc_mb_lists *lists) {
  const intra_mb_io io = IntraIo(m, m.mb->qp);
  EncodeMbIntra(&io, m.mb, lists, m.env->intra16_in_p != 0);
  SetMotion(m.env, m.mb, 0, 0, 16, 16, -1, 0, 0);
}

// Stores the decided motion in the maps and the vector differences in mb.
void StoreMotion(InterMb &m) {
  macroblock *mb = m.mb;
  std::memset(mb->mvd, 0, sizeof mb->mvd);
  if (mb->mb_type == kPSkip) {
    SetMotion(m.env, mb, 0, 0, 16, 16, 0, m.skip_mvx, m.skip_mvy);
    return;
  }
  const int parts = mb->mb_type == kP8x8 ? 4 : 1, size = parts == 4 ? 8 : 16;
  for (int k = 0; k < parts; ++k) {
    const int ox = (k & 1) * 8, oy = (k >> 1) * 8;
    SetMotion(m.env, mb, ox, oy, size, size, m.ref, m.mvx[k], m.mvy[k]);
    // One (x, y) pair of 16-bit differences per 4x4 block.
    const uint32_t pair = static_cast<uint16_t>(m.mvx[k] - m.pmvx[k]) |
                          static_cast<uint32_t>(static_cast<uint16_t>(m.mvy[k] - m.pmvy[k])) << 16;
    const __m128i v = _mm_set1_epi32(static_cast<int>(pair));
    for (int j = oy / 4; j < (oy + size) / 4; ++j) {
      int16_t *row = mb->mvd[4 * j + ox / 4];
      if (size == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row), v);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row), v);
    }
  }
  mb->ref_idx = m.ref;
  const uint8_t sub = static_cast<uint8_t>(parts == 4 ? static_cast<uint32_t>(kSub8x8) : mb->mb_type);
  std::memset(mb->sub_type, sub, sizeof mb->sub_type);
}

bool NeighbourSkipped(const enc_inter_env *env, const macroblock *mb) {
  auto skipped = [&](bool avail, int addr) { return avail && env->mbs[addr].mb_type == kPSkip; };
  return skipped(mb->avail_a, mb->addr_a) || skipped(mb->avail_b, mb->addr_b) || skipped(mb->avail_c, mb->addr_c) ||
         skipped(mb->avail_d, mb->addr_d);
}

}  // namespace

// The levels' places as scan-order bits (from `first` on), one vector
// compare each for the nonzero and the beyond-+-1 ones; the runs are the
// gaps between the bits.
int CoeffCost4x4(const int16_t *lev, int first) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev + 8));
  const uint32_t raster = NonzeroRaster4x4(lev) & (first ? ~1u : ~0u);  // scan position 0 is raster position 0
  if (!raster) return 0;
  const __m128i one = _mm_set1_epi16(1), minus_one = _mm_set1_epi16(-1);
  const __m128i big_a = _mm_or_si128(_mm_cmpgt_epi16(a, one), _mm_cmplt_epi16(a, minus_one));
  const __m128i big_b = _mm_or_si128(_mm_cmpgt_epi16(b, one), _mm_cmplt_epi16(b, minus_one));
  return CoeffCostOfMasks(raster, static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(big_a, big_b))), first);
}

int CoeffCostOfMasks(uint32_t raster, uint32_t big_raster, int first) {
  raster &= first ? ~1u : ~0u;
  if (!raster) return 0;
  big_raster &= raster;
  uint32_t scan = ScanBits4x4(raster);
  int cost = 0;
  if (big_raster) {
    // The levels before the first one beyond +-1 count, then 999999.
    const uint32_t big = ScanBits4x4(big_raster);
    scan &= (big & (0u - big)) - 1;
    cost = 999999;
  }
  for (int prev = first - 1; scan; scan &= scan - 1) {
    const int k = __builtin_ctz(scan);
    cost += kRunCost[k - prev - 1];
    prev = k;
  }
  return cost;
}

void SkipVector(const enc_inter_env *env, const macroblock *mb, int *mvx, int *mvy) {
  PredictSkipMv(PredCtx(env, mb), mb, mvx, mvy);
}

namespace {

// The least |w| >= 1 whose level (|w| q + off) >> shift reaches n (as the
// quantisers form it, negative q and off counting as 0), 65535 for none:
// |w| <= 32768 keeps the sum below 2^47.
uint16_t LevelThreshold(int64_t q, int64_t off, int shift, int n) {
  q = std::max<int64_t>(q, 0);
  off = std::max<int64_t>(off, 0);
  shift = std::clamp(shift, 0, 62);
  if (shift >= 47) return 65535;
  const int64_t need = n * (int64_t{1} << shift) - off;
  if (need <= 0) return 1;
  if (q == 0) return 65535;
  return static_cast<uint16_t>(std::min<int64_t>((need + q - 1) / q, 65535));
}

// The thresholds of qp, formed on first use in a picture.
const qp_level_thresholds &ThresholdsAt(enc_inter_env *env, int qp) {
  qp_level_thresholds &t = env->qp_thr[qp];
  if ((env->qp_thr_set >> qp) & 1) return t;
  env->qp_thr_set |= uint64_t{1} << qp;
  const quant_scale_tables &sc = Scales(env);
  const bool yuv420 = ChromaShift(env) == 1;
  const int rem = qp % 6, qbits = 15 + qp / 6;
  // A zero coefficient keeps level 0 only with offsets below one step.
  t.masks = yuv420 && env->kernels->SubDctLevelMasks16x16Fct && env->kernels->LevelMasks4x4Fct;
  for (int k = 0; k < 16 && t.masks; ++k) {
    const int64_t off = env->offsets ? env->offsets->offset4[1][0][qp][k] : (1 << qbits) / 6;
    const int32_t mf = sc.level_scale4[3][rem][k];
    t.masks = mf >= 0 && off >= 0 && off < (int64_t{1} << qbits);
    t.luma_one[k] = LevelThreshold(mf, off, qbits, 1);
    t.luma_two[k] = LevelThreshold(mf, off, qbits, 2);
  }
  const int qpc = ChromaQp(env, qp), cshift = 15 + qpc / 6;
  static const int kWeight[4] = {1, 2, 1, 2};
  for (int comp = 0; comp < 2; ++comp) {
    const int32_t *mf = sc.level_scale4[4 + comp][qpc % 6];
    int zero = yuv420 ? INT32_MAX : -1;
    t.chroma_one[comp][0] = t.chroma_two[comp][0] = 65535;
    for (int k = 1; k < 16 && zero >= 0; ++k) {
      const int64_t off = env->offsets ? env->offsets->offset4[1][1 + comp][qpc][k] : (1 << cshift) / 6;
      if (mf[k] < 0 || off < 0 || off >= (int64_t{1} << cshift)) {
        zero = -1;
        break;
      }
      t.chroma_one[comp][k] = LevelThreshold(mf[k], off, cshift, 1);
      t.chroma_two[comp][k] = LevelThreshold(mf[k], off, cshift, 2);
      zero = std::min(zero, (t.chroma_one[comp][k] - 1) / (kWeight[k >> 2] * kWeight[k & 3]));
    }
    t.chroma_ac_zero_sad_coded[comp] = zero;
    // The DC quantiser takes its values as they are.
    const int64_t dc_off = env->offsets ? env->offsets->offset4[1][1 + comp][qpc][0] : 0;
    t.masks = t.masks && zero >= 0 && mf[0] >= 0 && dc_off >= 0;
  }
  return t;
}

// Whether CodeLumaInter at the thresholds' QP keeps any luma: the levels'
// costs from their masks, with the same quarter and macroblock rules.
bool LumaCoded(const InterMb &m, const qp_level_thresholds &t) {
  uint16_t nz[16], big[16];
  const uint32_t coded =
      m.env->kernels->SubDctLevelMasks16x16Fct(m.src, m.lp, m.sp, m.lps, t.luma_one, t.luma_two, nz, big);
  int total = 0;
  for (int q = 0; q < 4; ++q) {
    int cost = 0;
    for (uint32_t b = (coded >> (4 * q)) & 15; b; b &= b - 1) {
      const int k = 4 * q + __builtin_ctz(b);
      cost += CoeffCostOfMasks(nz[k], big[k], 0);
    }
    if (cost > 4) total += cost;
  }
  return total > 5;
}

// Whether CodeChromaInter at qp finds any chroma level to send (a DC
// level, or AC costing more than 3 in a component), from the masks.
bool ChromaCoded(const InterMb &m, int qp, const qp_level_thresholds &t) {
  const enc_inter_env *env = m.env;
  const int qpc = ChromaQp(env, qp);
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t *src = env->in[1 + comp] + (m.y / 2) * env->in_pitch[1 + comp] + m.x / 2;
    int16_t coef[64];
    if (QuantChromaDc(env, ChromaQuantOf(env, *m.sc, qpc, comp), src, env->in_pitch[1 + comp], m.pred_c[comp], 16, coef,
                      nullptr))
      return true;
    uint16_t nz[4], big[4];
    int cost = 0;
    for (uint32_t coded = env->kernels->LevelMasks4x4Fct(coef, 4, t.chroma_one[comp], t.chroma_two[comp], nz, big);
         coded; coded &= coded - 1) {
      const int b = __builtin_ctz(coded);
      cost += CoeffCostOfMasks(nz[b], big[b], 1);
    }
    if (cost > 3) return true;
  }
  return false;
}

}  // namespace

void SetSkipThresholds(enc_inter_env *env) {
  env->qp_thr_set = 0;
  skip_level_thresholds &t = env->skip_thr;
  const quant_scale_tables &sc = Scales(env);
  const int qp = env->picture_qp;
  t.valid = qp >= 0 && qp <= 51 && ChromaShift(env) == 1;
  if (!t.valid) return;
  const int per = qp / 6, rem = qp % 6, qbits = 15 + per;
  for (int k = 0; k < 16; ++k) {
    const int64_t off = env->offsets ? env->offsets->offset4[1][0][qp][k] : (1 << qbits) / 6;
    t.luma_one[k] = LevelThreshold(sc.level_scale4[3][rem][k], off, qbits, 1);
    t.luma_two[k] = LevelThreshold(sc.level_scale4[3][rem][k], off, qbits, 2);
  }
  const int qpc = ChromaQp(env, qp);
  for (int comp = 0; comp < 2; ++comp) {
    const int32_t *mf = sc.level_scale4[4 + comp][qpc % 6];
    for (int k = 0; k < 16; ++k) {
      // The AC quantiser takes its multipliers as they are: a negative one
      // leaves the levels to it.
      if (mf[k] < 0) t.valid = false;
      t.chroma_one[comp][k] = k ? LevelThreshold(mf[k], 0, 15 + qpc / 6, 1) : 65535;
      t.chroma_two[comp][k] = k ? LevelThreshold(mf[k], 0, 15 + qpc / 6, 2) : 65535;
    }
    // A 4x4 transform value is at most the product of its row and column
    // weights (1 or 2 each) times the block's SAD.
    static const int kWeight[4] = {1, 2, 1, 2};
    const int cshift = 15 + qpc / 6;
    int zero = INT32_MAX, coded = INT32_MAX;
    for (int k = 1; k < 16; ++k) {
      const int w = kWeight[k >> 2] * kWeight[k & 3];
      zero = std::min(zero, (t.chroma_one[comp][k] - 1) / w);
      // A level of 0 needs an offset below one step; a negative one is left
      // to the quantiser.
      const int64_t off = env->offsets ? env->offsets->offset4[1][1 + comp][qpc][k] : (1 << cshift) / 6;
      if (off < 0 || off >= (int64_t{1} << cshift)) {
        coded = -1;
        break;
      }
      coded = std::min(coded, (LevelThreshold(mf[k], off, cshift, 1) - 1) / w);
    }
    t.chroma_ac_zero_sad[comp] = zero;
    t.chroma_ac_zero_sad_coded[comp] = coded;
    // As QuantChromaDcValues forms the levels: twice the offset, one more shift.
    const int64_t dc_off = env->offsets ? 2 * int64_t{env->offsets->offset4[1][1 + comp][qpc][0]} : 2 * ((1 << cshift) / 6);
    t.chroma_dc_one[comp] =
        mf[0] >= 0 && dc_off >= 0 && dc_off < (int64_t{1} << (cshift + 1)) ? LevelThreshold(mf[0], dc_off, cshift + 1, 1) : 0;
  }
}

uint64_t InterLumaUnclampedQps(const quant_scale_tables &sc, const quant_offset_tables *offsets) {
  // |coefficient| <= 255 x the absolute sums of the two transform rows
  // (4 for rows 0 and 2, 6 for rows 1 and 3), and a level grows with it.
  static const int kRowSum[4] = {4, 6, 4, 6};
  uint64_t qps = 0;
  for (int qp = 0; qp <= 51; ++qp) {
    const int rem = qp % 6, qbits = 15 + qp / 6;
    bool within = true;
    for (int k = 0; k < 16; ++k) {
      const int64_t bound = 255 * kRowSum[k >> 2] * kRowSum[k & 3];
      const int64_t mf = std::max(sc.level_scale4[3][rem][k], 0);
      const int64_t off = offsets ? std::max(offsets->offset4[1][0][qp][k], 0) : (1 << qbits) / 6;
      within = within && ((bound * mf + off) >> qbits) <= kCavlcMaxLevel;
    }
    if (within) qps |= uint64_t{1} << qp;
  }
  return qps;
}


void EncodeMbInter(enc_inter_env *env, macroblock *mb, cavlc_mb_lists *lists) {
  InterMb m;
  m.env = env;
  m.sc = &Scales(env);
  m.mb = mb;
  m.chroma_in_rec = false;
  m.quads = nullptr;
  m.x = 16 * mb->mb_x;
  m.y = 16 * mb->mb_y;
  m.src = env->in[0] + m.y * env->in_pitch[0] + m.x;
  m.sp = env->in_pitch[0];
  m.ref = 0;
  m.t8 = false;
  mb->qp = env->picture_qp;
  mb->lambda32 = kLambda32[env->picture_qp];
  mb->pred_class = 1;
  mb->transform_8x8 = 0;
  mb->cbp = 0;
  SkipVector(env, mb, &m.skip_mvx, &m.skip_mvy);
  const int addr = mb->mb_addr;
  const bool in_ir = env->base_level && *env->ir_start <= addr && addr < *env->ir_end;
  const bool in_sr = env->base_level && env->sr_delay == 0 && *env->sr_start <= addr && addr < *env->sr_end;
  const bool nb_skipped = NeighbourSkipped(env, mb);
  bool decided = false;
  if (in_ir) {
    if (env->analysis_level > 0 && env->skip_count[addr] >= env->skip_refresh_threshold && nb_skipped &&
        SkipAcceptable(m, mb->qp)) {
      CodeAsSkip(m);
      ++*env->ir_start;
      ++*env->ir_end;
    } else {
      CodeIntra(m, lists);
    }
    decided = true;
  } else if (env->analysis_level > 0 && nb_skipped && SkipAcceptable(m, mb->qp)) {
    CodeAsSkip(m);
    decided = true;
  }
  if (!decided) {
    const int cost = AnalyseInter(m);
    bool intra = false;
    if (cost > env->intra_check_threshold) {
      const intra_mb_io io = IntraIo(m, mb->qp);
      intra = IntraCostBelow(&io, mb, cost, env->intra16_in_p) >= 0;
    }
    if (intra) {
      CodeIntra(m, lists);
    } else {
      Compensate(m);
      // The 8x8 transform when the analysis found it the cheaper one.
      if (m.t8) {
        CodeLumaInter8x8(m, mb->qp, lists);
      } else {
        // Mostly nothing is kept: the masks tell without the levels.
        const qp_level_thresholds &t = ThresholdsAt(env, mb->qp);
        if (t.masks && !LumaCoded(m, t))
          CodeLumaEmpty(m, lists);
        else
          CodeLumaInter(m, mb->qp, lists);
      }
      CodeChromaInter(m, mb->qp, lists, env->skip_thr.valid ? env->skip_thr.chroma_ac_zero_sad_coded : nullptr);
      if (mb->mb_type == kP16x16 && mb->cbp == 0 && m.mvx[0] == m.skip_mvx && m.mvy[0] == m.skip_mvy) {
        // P_Skip predicts from reference 0: another reference's prediction
        // is made again from it.
        if (m.ref != 0) {
          m.ref = 0;
          Compensate(m);
          CodeAsSkip(m);
        }
        mb->mb_type = kPSkip;
        mb->transform_8x8 = 0;
      }
    }
  }
  if (IsIntraType(mb->mb_type)) {
    env->skip_count[addr] = 0;
    env->qp_drop[addr] = 0;
    if (in_sr) ++*env->sr_end;
    return;
  }
  // Not intra: the Intra 4x4 mode prediction of later macroblocks reads DC.
  SetModes(env, mb, 2);
  if (mb->mb_type != kPSkip) {
    env->skip_count[addr] = 0;
    env->qp_drop[addr] = 0;
    if (in_sr) ++*env->sr_end;
    StoreMotion(m);
    return;
  }
  bool refreshed = false;
  if (in_sr && env->skip_count[addr] >= env->skip_refresh_threshold && nb_skipped) {
    // Skip refresh: the skipped macroblock is coded at a lowered QP until
    // it carries coefficients, so static content keeps improving.
    mb->mb_type = kP16x16;
    m.ref = 0;
    m.mvx[0] = m.skip_mvx;
    m.mvy[0] = m.skip_mvy;
    PredictMv(env, mb, 0, 0, 16, 0, 0, &m.pmvx[0], &m.pmvy[0], nullptr);
    Compensate(m);
    const int stored = env->qp_drop[addr];
    for (int drop = stored;; ++drop) {
      const int qp = std::max(env->picture_qp - drop, 0);
      const qp_level_thresholds &t = ThresholdsAt(env, qp);
      mb->cbp = 0;
      // A try that would code nothing is found from the levels' masks.
      const bool luma = !t.masks || LumaCoded(m, t);
      if (!luma && !ChromaCoded(m, qp, t)) {
        if (drop >= env->skip_refresh_max_qp_drop || qp <= 0) break;
        continue;
      }
      if (luma)
        CodeLumaInter(m, qp, lists);
      else
        CodeLumaEmpty(m, lists);
      CodeChromaInter(m, qp, lists, t.chroma_ac_zero_sad_coded);
      assert(mb->cbp || !t.masks);
      if (mb->cbp) {
        mb->qp = qp;
        env->qp_drop[addr] = static_cast<uint8_t>(drop);
        refreshed = true;
        break;
      }
      if (drop >= env->skip_refresh_max_qp_drop || qp <= 0) break;
    }
    if (!refreshed) {
      mb->mb_type = kPSkip;
      mb->qp = env->picture_qp;
      CodeAsSkip(m);  // the prediction, as before the tries
    }
  }
  if (in_sr && !refreshed) ++*env->sr_end;
  if (env->skip_count[addr] < 0xFFFF) ++env->skip_count[addr];
  StoreMotion(m);
}

}  // namespace vexa
