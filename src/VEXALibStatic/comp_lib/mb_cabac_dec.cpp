#include "mb_cabac_dec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cabac_dec.h"
#include "cavlc_dec.h"
#include "deblock.h"
#include "dequant.h"
#include "inter_dec.h"
#include "neighbour.h"
#include "recon.h"
#include "scan_tables.h"

namespace vexa {

namespace {

int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}

// The standard's context block categories (ctxBlockCat) and, by reader
// block kind, the category and the number of coefficients.
enum BlockCat { kCatLumaDc, kCatLumaAc, kCatLuma4x4, kCatChromaDc, kCatChromaAc, kCatLuma8x8 };
constexpr int kKindCat[8] = {kCatLumaDc, kCatLumaAc,  kCatLuma8x8,  -1,
                             -1,         kCatLuma4x4, kCatChromaDc, kCatChromaAc};
constexpr int kKindMax[8] = {16, 15, 64, 32, 32, 16, 4, 15};

// Context increments of the 8x8 significance map (frame macroblocks) by
// scan position.
const uint8_t *const kSig8x8 = kCabacSig8x8Frame;
const uint8_t *const kLast8x8 = kCabacLast8x8Frame;

// Bits of macroblock::cbp_bits[0]: the coded_block_flag of every block, as
// later macroblocks need them for their contexts.
constexpr int kBitChromaAc = 16;  // 4 Cb, then 4 Cr blocks, 2x2 raster
constexpr int kBitLumaDc = 24;
constexpr int kBitChromaDc = 25;  // + component

// Longest unary part of an Exp-Golomb suffix (levels and vector
// differences): far beyond anything 8-bit video carries, and short enough
// that no value can overflow.
constexpr int kMaxEgUnary = 16;

struct CabacSlice {
  codec *c;
  CabacReader r;
};

inline int Bin(CabacReader *r, int ctx) { return biari_decode_symbol(&r->de, &r->ctx[ctx]); }
inline int Bypass(CabacReader *r) { return biari_decode_symbol_eq_prob(&r->de); }
inline int Bin(CabacSlice *s, int ctx) { return Bin(&s->r, ctx); }

inline int32_t ClampCoef(int64_t v) {
  return int32_t(v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v);
}

inline int32_t *Nz(const frameparam *fp, int addr) { return fp->nz_coeff + addr * fp->nz_per_mb; }

inline bool IsSkip(const macroblock *m) { return (m->flag_bits & 4) != 0; }

// Exp-Golomb suffix of order k in bypass bins; -1 when its unary part is
// longer than kMaxEgUnary.
int ReadExpGolombBypass(CabacReader *s, int k) {
  int v = 0, ones = 0;
  while (Bypass(s)) {
    if (++ones > kMaxEgUnary) return -1;
    v += 1 << k;
    ++k;
  }
  int suffix = 0;
  while (k-- > 0) suffix = (suffix << 1) | Bypass(s);
  return v + suffix;
}

}  // namespace

namespace {

// coeff_abs_level_minus1 with the engine in `de` (a local copy of r->de, so
// the compiler keeps it in registers: the context stores cannot reach it);
// r->de takes it over only around the rare Exp-Golomb suffix.
inline int LevelMinus1(DecodingEnvironment *de, CabacReader *r, int ctx_first, int ctx_rest) {
  if (!biari_decode_symbol(de, &r->ctx[ctx_first])) return 0;
  int v = 1;
  while (v < 14 && biari_decode_symbol(de, &r->ctx[ctx_rest])) ++v;
  if (v < 14) return v;
  r->de = *de;
  const int suffix = ReadExpGolombBypass(r, 0);
  *de = r->de;
  return suffix < 0 ? Err("coeff_abs_level_minus1") : v + suffix;
}

}  // namespace

int unary_exp_golomb_level_decode(CabacReader *r, int ctx_first, int ctx_rest) {
  DecodingEnvironment de = r->de;
  const int v = LevelMinus1(&de, r, ctx_first, ctx_rest);
  r->de = de;
  return v;
}

int readRunLevel_CABAC_new(CabacReader *r, int kind, int *pos, int *val) {
  const int cat = kind >= 0 && kind < 8 ? kKindCat[kind] : -1;
  if (cat < 0) return Err("residual block kind");
  const int max = kKindMax[kind];
  const bool is8 = cat == kCatLuma8x8;
  BiContextType *const ctx = r->ctx;
  BiContextType *const sig = ctx + (is8 ? kCtxSig8x8 : kCtxSig + kSigCatOffset[cat]);
  BiContextType *const last = ctx + (is8 ? kCtxLast8x8 : kCtxLast + kSigCatOffset[cat]);
  const int abs = is8 ? kCtxAbs8x8 : kCtxAbs + kAbsCatOffset[cat];
  DecodingEnvironment de = r->de;  // see LevelMinus1
  // Significance map (chroma DC's increments equal the position in 4:2:0).
  int n = 0, i = 0;
  if (is8) {
    for (; i < max - 1; ++i) {
      if (!biari_decode_symbol(&de, sig + kSig8x8[i])) continue;
      pos[n++] = i;
      if (biari_decode_symbol(&de, last + kLast8x8[i])) break;
    }
  } else {
    for (; i < max - 1; ++i) {
      if (!biari_decode_symbol(&de, sig + i)) continue;
      pos[n++] = i;
      if (biari_decode_symbol(&de, last + i)) break;
    }
  }
  if (i == max - 1) pos[n++] = max - 1;  // reached the end: the last one is significant
  // Levels in reverse scan order.
  const int gt1_cap = cat == kCatChromaDc ? 3 : 4;
  int gt1 = 0, eq1 = 0;
  for (int k = n - 1; k >= 0; --k) {
    const int first = abs + (gt1 ? 0 : (eq1 < 3 ? eq1 + 1 : 4));
    const int v = LevelMinus1(&de, r, first, abs + 5 + (gt1 < gt1_cap ? gt1 : gt1_cap));
    if (v < 0) {
      r->de = de;
      return -1;
    }
    const int level = v + 1;
    val[k] = biari_decode_symbol_eq_prob(&de) ? -level : level;
    if (level == 1)
      ++eq1;
    else
      ++gt1;
  }
  r->de = de;
  return n;
}

int unary_exp_golomb_mv_decode(CabacReader *r, int ctx_base, int ctx_first) {
  if (!Bin(r, ctx_first)) return 0;
  static const uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  int v = 1;
  while (v < 9 && Bin(r, ctx_base + kInc[v])) ++v;
  if (v < 9) return v;
  const int suffix = ReadExpGolombBypass(r, 3);
  return suffix < 0 ? Err("mvd_l0") : v + suffix;
}

int readMVD_CABAC(CabacReader *r, int comp, int abs_sum, int *mvd) {
  const int base = kCtxMvd[comp];
  const int inc = abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1;
  const int v = unary_exp_golomb_mv_decode(r, base, base + inc);
  if (v < 0) return -1;
  *mvd = v && Bypass(r) ? -v : v;
  return 0;
}

namespace {

// condTermFlag of a neighbouring block's coded_block_flag: a missing
// neighbour counts as coded for intra macroblocks and as not coded for
// inter ones; skipped macroblocks have no coded blocks.
inline int CbfCond(const macroblock *cur, bool avail, const macroblock *nb, int bit) {
  if (!avail) return cur->pred_class == 0 ? 1 : 0;
  return int((nb->cbp_bits[0] >> bit) & 1);
}

// Reads the coded_block_flag of block `bit` of the macroblock with the
// neighbour blocks (a, abit) and (b, bbit) (a null neighbour is the current
// macroblock), and stores it for later contexts.
int read_and_store_CBP_block_bit(CabacSlice *s, macroblock *mb, int kind, int bit,
                                 const macroblock *a, int abit, const macroblock *b, int bbit) {
  const int ca =
      a ? CbfCond(mb, a != UnavailableMb(), a, abit) : int((mb->cbp_bits[0] >> abit) & 1);
  const int cb =
      b ? CbfCond(mb, b != UnavailableMb(), b, bbit) : int((mb->cbp_bits[0] >> bbit) & 1);
  const int cbf = Bin(s, kCtxCbf + kCbfCatOffset[kKindCat[kind]] + ca + 2 * cb);
  if (cbf) mb->cbp_bits[0] |= uint64_t(1) << bit;
  return cbf;
}

// 4x4 levels with the 4x4 dequantisation into raster order (start: 1 for
// blocks without their DC coefficient).
void Place4x4(const int *pos, const int *val, int n, int start, const int32_t *entry, int qp,
              int32_t *out) {
  const int q6 = qp / 6;
  for (int i = 0; i < n; ++i) {
    const int p = pos[i] + start;
    const int64_t v = (int64_t(val[i]) * entry[p] + (int64_t(1) << (9 - q6))) >> (10 - q6);
    out[kZigzag4x4[p]] = ClampCoef(v);
  }
}

int readRunLevel_CABAC(CabacSlice *s, macroblock *mb) {
  frameparam *fp = &s->c->fp;
  const bool intra = mb->pred_class == 0;
  const bool i16 = mb->mb_type == kI16x16;
  const int cbp = mb->cbp;
  const int qp = mb->qp;
  int32_t *nz = Nz(fp, mb->mb_addr);
  std::memset(nz, 0, sizeof(int32_t) * fp->nz_per_mb);
  macroblock *A = mb->mb_a, *B = mb->mb_b;
  int pos[64], val[64];
  if (i16) {
    if (read_and_store_CBP_block_bit(s, mb, kBlkLumaDc, kBitLumaDc, A, kBitLumaDc, B, kBitLumaDc)) {
      const int n = readRunLevel_CABAC_new(&s->r, kBlkLumaDc, pos, val);
      if (n < 0) return -1;
      int32_t dc[16] = {0};
      for (int i = 0; i < n; ++i) dc[kZigzag4x4[pos[i]]] = val[i];
      DequantLumaDc(fp, mb, dc);
    }
  }
  const int tY = intra ? kDqIntraY4 : kDqInterY4;
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!((cbp >> b8) & 1)) continue;
    if (mb->transform_8x8) {
      const int n = readRunLevel_CABAC_new(&s->r, kBlkLuma8x8, pos, val);
      if (n < 0) return -1;
      const int32_t *entry = fp->dequant[intra ? kDqIntraY8 : kDqInterY8].t[qp % 6];
      const int q6 = qp / 6;
      for (int i = 0; i < n; ++i) {
        const int k = pos[i];
        const int64_t v = (int64_t(val[i]) * entry[k] + (int64_t(1) << (11 - q6))) >> (12 - q6);
        fp->cof8[b8][kZigzag8x8[k]] = ClampCoef(v);
      }
      // The 8x8 block's flag is not sent; it counts as coded for each of its
      // 4x4 positions.
      const int c0 = (b8 & 1) * 2, r0 = (b8 >> 1) * 2;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int blk = (r0 + j) * 4 + c0 + i;
          nz[blk] = n;
          mb->cbp_bits[0] |= uint64_t(1) << blk;
        }
      if (n) mb->coded8x8 |= 1u << b8;
      continue;
    }
    for (int b4 = 0; b4 < 4; ++b4) {
      const int col = (b8 & 1) * 2 + (b4 & 1), row = (b8 >> 1) * 2 + (b4 >> 1);
      const int blk = row * 4 + col;
      const int kind = i16 ? kBlkLumaAc : kBlkLuma4x4;
      if (!read_and_store_CBP_block_bit(s, mb, kind, blk, col > 0 ? nullptr : A,
                                        col > 0 ? blk - 1 : row * 4 + 3, row > 0 ? nullptr : B,
                                        row > 0 ? blk - 4 : 12 + col))
        continue;
      const int n = readRunLevel_CABAC_new(&s->r, kind, pos, val);
      if (n < 0) return -1;
      nz[blk] = n;
      Place4x4(pos, val, n, i16 ? 1 : 0, fp->dequant[tY].t[qp % 6], qp, fp->cof[blk]);
      fp->cof_any |= uint64_t(1) << blk;
      mb->coded4x4 |= 1u << blk;
    }
  }
  for (int comp = 0; comp < 2; ++comp) {
    const int qpi = qp + fp->chroma_qp_offset[comp];
    mb->qpc[comp] = kChromaQp[qpi < 0 ? 0 : qpi > 51 ? 51 : qpi];
  }
  const int cpat = cbp >> 4;
  if (cpat) {
    for (int comp = 0; comp < 2; ++comp) {
      const int bit = kBitChromaDc + comp;
      if (!read_and_store_CBP_block_bit(s, mb, kBlkChromaDc, bit, A, bit, B, bit)) continue;
      const int n = readRunLevel_CABAC_new(&s->r, kBlkChromaDc, pos, val);
      if (n < 0) return -1;
      int32_t dc[4] = {0};
      for (int i = 0; i < n; ++i) dc[pos[i]] = val[i];
      const int table =
          comp == 0 ? (intra ? kDqIntraCb4 : kDqInterCb4) : (intra ? kDqIntraCr4 : kDqInterCr4);
      DequantChromaDc420(fp, comp, mb->qpc[comp], table, dc);
    }
  }
  if (cpat == 2) {
    for (int comp = 0; comp < 2; ++comp) {
      const int table =
          comp == 0 ? (intra ? kDqIntraCb4 : kDqInterCb4) : (intra ? kDqIntraCr4 : kDqInterCr4);
      const int qpc = mb->qpc[comp];
      const int base = kBitChromaAc + 4 * comp;
      for (int b = 0; b < 4; ++b) {
        const int col = b & 1, row = b >> 1;
        if (!read_and_store_CBP_block_bit(s, mb, kBlkChromaAc, base + b, col > 0 ? nullptr : A,
                                          col > 0 ? base + b - 1 : base + row * 2 + 1,
                                          row > 0 ? nullptr : B,
                                          row > 0 ? base + col : base + 2 + col))
          continue;
        const int n = readRunLevel_CABAC_new(&s->r, kBlkChromaAc, pos, val);
        if (n < 0) return -1;
        nz[16 + 4 * comp + b] = n;
        Place4x4(pos, val, n, 1, fp->dequant[table].t[qpc % 6], qpc, fp->cof[16 + 4 * comp + b]);
        fp->cof_any |= uint64_t(1) << (16 + 4 * comp + b);
      }
    }
  }
  return 0;
}

int readCBP_CABAC(CabacSlice *s, macroblock *mb) {
  const macroblock *A = mb->mb_a, *B = mb->mb_b;
  const bool has_a = A != UnavailableMb(), has_b = B != UnavailableMb();
  int luma = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    // A neighbouring 8x8 block without coefficients raises the increment;
    // a missing one does not.
    int ca, cb;
    if (b8 & 1)
      ca = !((luma >> (b8 - 1)) & 1);
    else
      ca = has_a && (IsSkip(A) || !((A->cbp >> (b8 + 1)) & 1));
    if (b8 & 2)
      cb = !((luma >> (b8 - 2)) & 1);
    else
      cb = has_b && (IsSkip(B) || !((B->cbp >> (b8 + 2)) & 1));
    luma |= Bin(s, kCtxCbpLuma + ca + 2 * cb) << b8;
  }
  auto chroma_of = [](const macroblock *m) { return IsSkip(m) ? 0 : m->cbp >> 4; };
  int ca = has_a && chroma_of(A) != 0, cb = has_b && chroma_of(B) != 0;
  int chroma = 0;
  if (Bin(s, kCtxCbpChroma + ca + 2 * cb)) {
    ca = has_a && chroma_of(A) == 2;
    cb = has_b && chroma_of(B) == 2;
    chroma = 1 + Bin(s, kCtxCbpChroma + 4 + ca + 2 * cb);
  }
  mb->cbp = luma | (chroma << 4);
  return 0;
}

int readDquant_CABAC(CabacSlice *s, macroblock *mb) {
  frameparam *fp = &s->c->fp;
  int k = 0;
  if (Bin(s, kCtxQpDelta + (s->r.prev_qp_delta != 0))) {
    k = 1;
    if (Bin(s, kCtxQpDelta + 2)) {
      k = 2;
      while (Bin(s, kCtxQpDelta + 3))
        if (++k > 52) return Err("mb_qp_delta");
    }
  }
  const int dq = (k & 1) ? (k + 1) / 2 : -(k / 2);
  if (dq < -26 || dq > 25) return Err("mb_qp_delta");
  mb->delta_quant = dq;
  if (dq) mb->flag_bits |= 2;
  s->r.prev_qp_delta = dq;
  fp->qp = (fp->qp + dq + 52) % 52;
  return 0;
}

int readMBTransformSizeFlag_CABAC(CabacSlice *s, const macroblock *mb) {
  const int ca = mb->mb_a->transform_8x8 ? 1 : 0, cb = mb->mb_b->transform_8x8 ? 1 : 0;
  return Bin(s, kCtxTransform8x8 + ca + cb);
}

// Coded block pattern, QP delta and residual of any macroblock type.
int ReadCbpQpResidual(CabacSlice *s, macroblock *mb) {
  frameparam *fp = &s->c->fp;
  const bool intra = mb->pred_class == 0;
  if (mb->mb_type != kI16x16) {
    readCBP_CABAC(s, mb);
    if (!intra && (mb->cbp & 15) && mb->all_8x8 && fp->transform_8x8_mode)
      mb->transform_8x8 = uint8_t(readMBTransformSizeFlag_CABAC(s, mb));
  }
  if (mb->cbp != 0 || mb->mb_type == kI16x16) {
    if (readDquant_CABAC(s, mb)) return -1;
  } else {
    s->r.prev_qp_delta = 0;
  }
  mb->qp = fp->qp;
  return readRunLevel_CABAC(s, mb);
}

// The I-slice part of mb_type (0 I_NxN, 1..24 I_16x16, 25 I_PCM); in P
// slices the suffix after the intra prefix, with its own contexts.
int ReadIntraMbTypeValue(CabacSlice *s, const macroblock *mb, bool in_p) {
  int b0;
  if (in_p) {
    b0 = Bin(s, kCtxIntraInP);
  } else {
    auto cond = [](const macroblock *m) {
      return m != UnavailableMb() && m->mb_type != kI4x4 && m->mb_type != kI8x8;
    };
    b0 = Bin(s, kCtxMbTypeI + cond(mb->mb_a) + cond(mb->mb_b));
  }
  if (!b0) return 0;
  if (biari_decode_final(&s->r.de)) return 25;
  const int base = in_p ? kCtxIntraInP : kCtxMbTypeI;
  const int luma = Bin(s, base + (in_p ? 1 : 3));
  int chroma = Bin(s, base + (in_p ? 2 : 4));
  if (chroma) chroma += Bin(s, base + (in_p ? 2 : 5));
  int pred = Bin(s, base + (in_p ? 3 : 6)) << 1;
  pred |= Bin(s, base + (in_p ? 3 : 7));
  return 1 + pred + 4 * chroma + 12 * luma;
}

// mb_type as the CAVLC reader numbers it: I slices 0..25; P slices the
// syntax value + 1 (1 16x16, 2 16x8, 3 8x16, 4 P_8x8, 6 I_NxN, 7..30
// I_16x16, 31 I_PCM).
int readMBType_CABAC(CabacSlice *s, const macroblock *mb, bool intra_slice) {
  if (intra_slice) return ReadIntraMbTypeValue(s, mb, false);
  if (Bin(s, kCtxMbTypeP)) return 6 + ReadIntraMbTypeValue(s, mb, true);
  if (!Bin(s, kCtxMbTypeP + 1)) return Bin(s, kCtxMbTypeP + 2) ? 4 : 1;
  return Bin(s, kCtxMbTypeP + 3) ? 2 : 3;
}

// sub_mb_type of a P_8x8 block, 0..3.
int readB8Type_CABAC(CabacSlice *s) {
  if (Bin(s, kCtxSubMbP)) return 0;
  if (!Bin(s, kCtxSubMbP + 1)) return 1;
  return Bin(s, kCtxSubMbP + 2) ? 2 : 3;
}

// -1 for the predicted mode, else rem_intra_pred_mode (least significant
// bin first).
int readIntraPredMode_CABAC(CabacSlice *s) {
  if (Bin(s, kCtxPrevIntraMode)) return -1;
  int rem = Bin(s, kCtxRemIntraMode);
  rem |= Bin(s, kCtxRemIntraMode) << 1;
  return rem | Bin(s, kCtxRemIntraMode) << 2;
}

int readCIPredMode_CABAC(CabacSlice *s, const macroblock *mb) {
  auto cond = [](const macroblock *m) {
    return m != UnavailableMb() && IsIntraType(m->mb_type) && m->c_ipred_mode != 0;
  };
  if (!Bin(s, kCtxChromaMode + cond(mb->mb_a) + cond(mb->mb_b))) return 0;
  int cm = 1;
  while (cm < 3 && Bin(s, kCtxChromaMode + 3)) ++cm;
  return cm;
}

int readMBSkipFlag_CABAC(CabacSlice *s, const macroblock *mb) {
  return Bin(s,
             kCtxSkipP + (mb->avail_a && !IsSkip(mb->mb_a)) + (mb->avail_b && !IsSkip(mb->mb_b)));
}

// end_of_slice_flag, read only when `flag` is set.
int cabac_startcode_follows(CabacSlice *s, int flag) {
  return flag ? biari_decode_final(&s->r.de) : 0;
}

int ReadIntraMb(CabacSlice *s, macroblock *mb, int t) {
  codec *c = s->c;
  frameparam *fp = &c->fp;
  if (t >= 25) return Err("I_PCM macroblocks are not supported");
  mb->qp = fp->qp;
  mb->pred_class = 0;
  mb->flag_bits |= 1;
  uint8_t **map = fp->ipredmode;
  const int bx = fp->block_x, by = fp->block_y;
  if (t >= 1) {
    mb->mb_type = kI16x16;
    mb->i16mode = (t - 1) % 4;
    const int chroma = ((t - 1) / 4) % 3;
    mb->cbp = (t >= 13 ? 15 : 0) | (chroma << 4);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) map[by + 1 + j][bx + 1 + i] = 2;
  } else {
    mb->transform_8x8 = fp->transform_8x8_mode ? uint8_t(readMBTransformSizeFlag_CABAC(s, mb)) : 0;
    mb->mb_type = mb->transform_8x8 ? kI8x8 : kI4x4;
    const int n = mb->transform_8x8 ? 1 : 4;
    for (int b8 = 0; b8 < 4; ++b8)
      for (int b4 = 0; b4 < n; ++b4) {
        const int col = (b8 & 1) * 2 + (b4 & 1), row = (b8 >> 1) * 2 + (b4 >> 1);
        const bool left = col > 0 || mb->intra_avail_a;
        const bool up = row > 0 || mb->intra_avail_b;
        int pred = 2;
        if (left && up) {
          const int a = map[by + 1 + row][bx + col];
          const int b = map[by + row][bx + 1 + col];
          pred = a < b ? a : b;
        }
        const int rem = readIntraPredMode_CABAC(s);
        const int mode = rem < 0 ? pred : rem < pred ? rem : rem + 1;
        if (mb->transform_8x8) {
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) map[by + 1 + row + j][bx + 1 + col + i] = uint8_t(mode);
        } else {
          map[by + 1 + row][bx + 1 + col] = uint8_t(mode);
        }
      }
  }
  mb->c_ipred_mode = readCIPredMode_CABAC(s, mb);
  if (ReadCbpQpResidual(s, mb)) return -1;
  if (DecodeMacroblock(c, mb)) return -1;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      fp->ref_idx[by + j][bx + i] = -1;
      fp->ref_pic[by + j][bx + i] = -1;
    }
  return 0;
}

// ref_idx_l0 of the partition whose upper-left 4x4 block is (col, row);
// refs holds the indexes read so far for the macroblock's 8x8 quadrants.
int readRefFrameIdx_CABAC(CabacSlice *s, const macroblock *mb, const int refs[4], int col, int row,
                          int *ref) {
  frameparam *fp = &s->c->fp;
  const int n = fp->num_ref_idx_active;
  int v = 0;
  if (n > 1) {
    auto quadrant = [](int cl, int rw) { return (rw >> 1) * 2 + (cl >> 1); };
    int ca, cb;
    if (col > 0)
      ca = refs[quadrant(col - 1, row)] > 0;
    else
      ca = mb->avail_a && fp->ref_idx[fp->block_y + row][fp->block_x - 1] > 0;
    if (row > 0)
      cb = refs[quadrant(col, row - 1)] > 0;
    else
      cb = mb->avail_b && fp->ref_idx[fp->block_y - 1][fp->block_x + col] > 0;
    if (Bin(s, kCtxRefIdx + ca + 2 * cb)) {
      v = 1;
      if (Bin(s, kCtxRefIdx + 4)) {
        v = 2;
        while (Bin(s, kCtxRefIdx + 5))
          if (++v >= n) return Err("ref_idx_l0");
      }
    }
    if (v >= n || v >= kMaxRefFrames) return Err("ref_idx_l0");
  }
  *ref = v;
  return 0;
}

// Picture of a reference index, falling back to the nearest lower index that
// holds one, as the CAVLC path does.
int UsableRef(const frameparam *fp, int v, int *ref) {
  while (v > 0 && !fp->list0[v]) --v;
  if (!fp->list0[v]) return Err("reference index without a picture");
  *ref = v;
  return 0;
}

// mvd of the partition at 4x4 (col, row), size cw x ch 4x4 blocks; stored
// in the macroblock record for the later contexts.
int ReadMvd(CabacSlice *s, macroblock *mb, int col, int row, int cw, int ch, int *dx, int *dy) {
  int d[2];
  for (int comp = 0; comp < 2; ++comp) {
    int a = 0, b = 0;
    if (col > 0)
      a = std::abs(mb->mvd[row * 4 + col - 1][comp]);
    else if (mb->avail_a)
      a = std::abs(mb->mb_a->mvd[row * 4 + 3][comp]);
    if (row > 0)
      b = std::abs(mb->mvd[(row - 1) * 4 + col][comp]);
    else if (mb->avail_b)
      b = std::abs(mb->mb_b->mvd[12 + col][comp]);
    if (readMVD_CABAC(&s->r, comp, a + b, &d[comp])) return -1;
  }
  // Vectors beyond the level limits are refused rather than wrapped.
  if (d[0] < -8192 || d[0] > 8191 || d[1] < -2048 || d[1] > 2047) return Err("mvd range");
  for (int j = row; j < row + ch; ++j)
    for (int i = col; i < col + cw; ++i) {
      mb->mvd[j * 4 + i][0] = int16_t(d[0]);
      mb->mvd[j * 4 + i][1] = int16_t(d[1]);
    }
  *dx = d[0];
  *dy = d[1];
  return 0;
}

int ReadInterMb(CabacSlice *s, macroblock *mb, int type) {
  codec *c = s->c;
  frameparam *fp = &c->fp;
  mb->pred_class = 1;
  mb->qp = fp->qp;
  uint32_t done = 0;
  int refs[4] = {0, 0, 0, 0};
  if (type != kP8x8) {
    const int parts = type == kP16x16 ? 1 : 2;
    const int pw = type == kP8x16 ? 8 : 16, ph = type == kP16x8 ? 8 : 16;
    mb->mb_type = uint32_t(type);
    for (int p = 0; p < parts; ++p) {
      const int x = type == kP8x16 ? 8 * p : 0, y = type == kP16x8 ? 8 * p : 0;
      int r;
      if (readRefFrameIdx_CABAC(s, mb, refs, x / 4, y / 4, &r)) return -1;
      for (int q = 0; q < 4; ++q) {
        const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
        if (qx >= x && qx < x + pw && qy >= y && qy < y + ph) refs[q] = r;
      }
    }
    for (int p = 0; p < parts; ++p) {
      const int x = type == kP8x16 ? 8 * p : 0, y = type == kP16x8 ? 8 * p : 0;
      const int q = (y / 8) * 2 + x / 8;
      int ref, dx, dy, px, py;
      if (UsableRef(fp, refs[q], &ref)) return -1;
      if (ReadMvd(s, mb, x / 4, y / 4, pw / 4, ph / 4, &dx, &dy)) return -1;
      const int shape = type == kP16x8 ? 1 : type == kP8x16 ? 2 : 0;
      InterPredictMv(c, mb, x, y, pw, ph, ref, done, shape, &px, &py);
      InterSetMotion(c, x, y, pw, ph, ref, px + dx, py + dy, &done);
      InterCompensate(c, x, y, pw, ph, ref, px + dx, py + dy);
    }
    mb->all_8x8 = 1;
  } else {
    mb->mb_type = kP8x8;
    int sub[4];
    for (int b = 0; b < 4; ++b) {
      const int v = readB8Type_CABAC(s);
      sub[b] = v;
      mb->sub_type[b] = uint8_t(kSub8x8 + v);
      mb->sub_parts[b] = uint8_t(v == 0 ? 1 : v == 3 ? 4 : 2);
    }
    for (int b = 0; b < 4; ++b) {
      int r;
      if (readRefFrameIdx_CABAC(s, mb, refs, (b & 1) * 2, (b >> 1) * 2, &r)) return -1;
      refs[b] = r;
    }
    mb->all_8x8 = 1;
    for (int b = 0; b < 4; ++b) {
      if (sub[b]) mb->all_8x8 = 0;
      int ref;
      if (UsableRef(fp, refs[b], &ref)) return -1;
      const int x0 = (b & 1) * 8, y0 = (b >> 1) * 8;
      const int sw = (sub[b] == 0 || sub[b] == 1) ? 8 : 4;
      const int sh = (sub[b] == 0 || sub[b] == 2) ? 8 : 4;
      for (int k = 0; k < mb->sub_parts[b]; ++k) {
        const int x = x0 + (sw == 4 ? (k & 1) * 4 : 0);
        const int y = y0 + (sh == 4 ? (sw == 4 ? (k >> 1) : k) * 4 : 0);
        int dx, dy, px, py;
        if (ReadMvd(s, mb, x / 4, y / 4, sw / 4, sh / 4, &dx, &dy)) return -1;
        InterPredictMv(c, mb, x, y, sw, sh, ref, done, 0, &px, &py);
        InterSetMotion(c, x, y, sw, sh, ref, px + dx, py + dy, &done);
        InterCompensate(c, x, y, sw, sh, ref, px + dx, py + dy);
      }
    }
  }
  if (ReadCbpQpResidual(s, mb)) return -1;
  InterReconstruct(c, mb);
  return 0;
}

// *pcm is set for an I_PCM macroblock (not supported: the read fails).
int ReadMacroblock(CabacSlice *s, macroblock *mb, bool intra_slice, bool *pcm) {
  static const int kPTypes[5] = {0, kP16x16, kP16x8, kP8x16, kP8x8};
  int t = readMBType_CABAC(s, mb, intra_slice);
  if (!intra_slice && t <= 4) return ReadInterMb(s, mb, kPTypes[t]);
  if (!intra_slice) t -= 6;
  *pcm = t == 25;
  return ReadIntraMb(s, mb, t);
}

}  // namespace

bool CABAC_start(frameparam *fp, const Bitstream *bs, CabacReader *r, bool intra_slice,
                 int cabac_init_idc, int qp) {
  r->ctx = fp->cabac_contexts;
  r->prev_qp_delta = 0;
  if (!cabac_init_contexts(r->ctx, intra_slice, cabac_init_idc, qp)) return false;
  if (bs->bitpos < 0 || bs->length < 0) return false;
  return arideco_start_decoding(&r->de, bs->buf, size_t(bs->length), size_t(bs->bitpos));
}

int DecodeSliceCabac(codec *c) {
  frameparam *fp = &c->fp;
  slice_t *sl = &c->slice;
  Bitstream *bs = &sl->bs;
  const bool intra_slice = sl->slice_type == kSliceI;
  fp->qp = sl->qp;
  fp->cabac_init_idc = sl->cabac_init_idc;
  CabacSlice s;
  s.c = c;
  if (!CABAC_start(fp, bs, &s.r, intra_slice, sl->cabac_init_idc, sl->qp))
    return Err("CABAC slice data do not start");
  const size_t payload_bits = size_t(bs->length) * 8;
  for (;;) {
    if (fp->current_mb_nr >= fp->pic_size_in_mbs) return Err("slice data beyond the picture");
    macroblock *mb = InitMacroblock_dec(c);
    CheckMbNeighborsNoMv(fp, mb, c->mbs);
    int r = 0;
    bool pcm = false;
    if (!intra_slice && readMBSkipFlag_CABAC(&s, mb)) {
      InterDecodeSkip(c, mb);
      s.r.prev_qp_delta = 0;
    } else {
      r = ReadMacroblock(&s, mb, intra_slice, &pcm);
    }
    // A valid slice never reads past its payload (the stop bit ends it).
    if (!r && arideco_bits_read(&s.r.de) > payload_bits)
      r = Err("CABAC slice data run past the payload");
    if (r) {
      // P slices report where they stopped on the library's error channel.
      if (!intra_slice) {
        char text[64];
        std::snprintf(text, sizeof text, pcm ? "MBTypeCheck: Stopped at MB %d" : "ReadMb_P: Stopped at MB %d",
                      mb->mb_addr);
        StoreErrorIntern(__FILE__, __LINE__, text, -1);
      }
      std::memcpy(mb, UnavailableMb(), sizeof *mb);
      return -1;
    }
    DeblockMb_dec(c, mb);
    fp->last_mb_nr = mb->mb_addr;
    ++fp->current_mb_nr;
    if (cabac_startcode_follows(&s, 1)) break;
  }
  if (arideco_bits_read(&s.r.de) > payload_bits)
    return Err("CABAC slice data run past the payload");
  arideco_end_decoding(&s.r.de, bs);
  return 0;
}

}  // namespace vexa
