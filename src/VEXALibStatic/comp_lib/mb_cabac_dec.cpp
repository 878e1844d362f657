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
#include "simd_sse2.h"
#include "slice.h"

namespace vexa {

namespace {

int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}

// The standard's context block categories (ctxBlockCat).
enum BlockCat { kCatLumaDc, kCatLumaAc, kCatLuma4x4, kCatChromaDc, kCatChromaAc, kCatLuma8x8 };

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
  RefPlanes planes[kMaxRefFrames];  // of list 0 (P slices)
};

// A copy of the engine for a run of macroblock-level bins, written back
// when it goes out of scope: range, offset and read-ahead stay in registers
// from bin to bin instead of going through the slice record.
struct LocalEngine {
  explicit LocalEngine(CabacSlice *s) : r(&s->r), de(arideco_copy(&s->r.de)), ctx(s->r.ctx) {}
  // Only the fields a bin changes go back.
  ~LocalEngine() {
    r->de.range = de.range;
    r->de.value = de.value;
    r->de.pos = de.pos;
  }
  LocalEngine(const LocalEngine &) = delete;
  LocalEngine &operator=(const LocalEngine &) = delete;
  CabacReader *const r;
  DecodingEnvironment de;
  DecContext *const ctx;
};

[[gnu::always_inline]] inline int Bin(LocalEngine *e, int ctx) {
  return biari_decode_symbol(&e->de, e->ctx + ctx);
}

inline int32_t *Nz(const frameparam *fp, int addr) { return fp->nz_coeff + (addr & ~fp->nz_ring_off) * fp->nz_per_mb; }

inline bool IsSkip(const macroblock *m) { return (m->flag_bits & 4) != 0; }

// Exp-Golomb suffix of order k in bypass bins; -1 when its unary part is
// longer than kMaxEgUnary.
int ReadExpGolombBypass(DecodingEnvironment *de, int k) {
  int v = 0, ones = 0;
  while (biari_decode_symbol_eq_prob(de)) {
    if (++ones > kMaxEgUnary) return -1;
    v += 1 << k;
    ++k;
  }
  int suffix = 0;
  while (k-- > 0) suffix = (suffix << 1) | biari_decode_symbol_eq_prob(de);
  return v + suffix;
}

// An out-of-line reader of a rare element (a long suffix) on a copy of
// the engine: the residual readers keep theirs in a local that nothing
// else can reach, so it stays in registers (and is never stored and
// reloaded whole).
template <class Read>
[[gnu::always_inline]] inline int OnCopy(DecodingEnvironment *de, Read read) {
  DecodingEnvironment copy = arideco_copy(de);
  const int v = read(&copy);
  *de = arideco_copy(&copy);
  return v;
}

// The suffix of a large coeff_abs_level_minus1 (rare).
[[gnu::noinline]] int LevelSuffix(DecodingEnvironment *de) {
  DecodingEnvironment copy = *de;
  const int suffix = ReadExpGolombBypass(&copy, 0);
  *de = copy;
  return suffix < 0 ? Err("coeff_abs_level_minus1") : 14 + suffix;
}

// coeff_abs_level_minus1 with the two given contexts (prefix of 14, then
// the Exp-Golomb suffix); -1 when malformed.
[[gnu::always_inline]] inline int LevelMinus1(DecodingEnvironment *de, DecContext *first,
                                              DecContext *rest) {
  if (!biari_decode_symbol(de, first)) return 0;
  int v = 1;
  while (v < 14 && biari_decode_symbol(de, rest)) ++v;
  return v < 14 ? v : OnCopy(de, LevelSuffix);
}

// The level contexts follow the levels decoded so far in reverse scan
// order: while none was above 1, the first bin's increment is 1 + the ones
// seen (at most 4) and the further bins take 5; after one above 1, the
// first bin takes 0 and the further bins 5 + the count above 1 (capped at
// 4, at 3 for chroma DC). One node number 0..7 stands for that history.
constexpr uint8_t kLevelFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t kLevelRestInc[2][8] = {{5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 8}};
constexpr uint8_t kLevelAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr uint8_t kLevelAfterMore[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// Significance map and levels of a coded block of kMax coefficients
// (kSig8: the 8x8 map's context increments), engine in a local copy of
// *dep. put(k, position, level) receives the k-th coefficient (scan
// order) in reverse. Returns the number of coefficients, or -1.
template <int kMax, bool kSig8, bool kChromaDc, class Put>
[[gnu::always_inline]] inline int ReadCoeffs(DecodingEnvironment *dep, DecContext *sig,
                                             DecContext *last, DecContext *abs, Put put) {
  DecodingEnvironment de = arideco_copy(dep);
  int pos[kMax];
  int n = 0;
  int i = 0;
  if constexpr (kSig8) {
    for (; i < kMax - 1; ++i) {
      if (!biari_decode_symbol(&de, sig + kCabacSig8x8Frame[i])) continue;
      pos[n++] = i;
      if (biari_decode_symbol(&de, last + kCabacLast8x8Frame[i])) break;
    }
    if (i == kMax - 1) pos[n++] = kMax - 1;  // reached the end: the last one is significant
  } else {
    // The 4x4 map one bin a step, without a branch on the bins but at its
    // two ends: a step's outcome selects the next step's context among the
    // two it can be (last flag of i, significance of i + 1), whose words
    // are loaded before the bin. Every step's candidates differ from its
    // own context, so those words are current.
    const ptrdiff_t to_last = last - sig;
    uint32_t sm = sig->sm;
    uint32_t at_last = 0;  // this step reads last_significant_coeff_flag of i
    for (;;) {
      DecContext *const at = sig + i;
      const uint32_t sm_last = at[to_last].sm, sm_sig = at[1].sm;
      const uint32_t b = uint32_t(biari_decode_symbol_sel(&de, at + (to_last & -ptrdiff_t(at_last)), sm));
      pos[n] = i;
      if (b & at_last) break;
      const uint32_t coded = b & (at_last ^ 1);
      n += int(coded);
      i += int(coded ^ 1);
      at_last = coded;
      sm = sm_sig ^ ((sm_sig ^ sm_last) & (0 - coded));
      if (i == kMax - 1) {  // reached the end: the last one is significant
        pos[n++] = i;
        break;
      }
    }
  }
  const uint8_t *const rest_inc = kLevelRestInc[kChromaDc ? 1 : 0];
  int node = 0;
  for (int k = n - 1; k >= 0; --k) {
    const int v = LevelMinus1(&de, abs + kLevelFirstInc[node], abs + rest_inc[node]);
    if (v < 0) {
      *dep = de;
      return -1;
    }
    node = v ? kLevelAfterMore[node] : kLevelAfterOne[node];
    // The sign without a branch: (level ^ -1) + 1 is -level.
    const int minus = biari_decode_symbol_eq_prob(&de);
    put(k, pos[k], ((v + 1) ^ -minus) + minus);
  }
  *dep = de;
  return n;
}

// ReadCoeffs of a 4x4-map category with its context offsets.
template <int kMax, bool kChromaDc, class Put>
[[gnu::always_inline]] inline int ReadCat(DecodingEnvironment *de, DecContext *ctx, int cat,
                                          Put put) {
  return ReadCoeffs<kMax, false, kChromaDc>(de, ctx + kCtxSig + kSigCatOffset[cat],
                                            ctx + kCtxLast + kSigCatOffset[cat],
                                            ctx + kCtxAbs + kAbsCatOffset[cat], put);
}

// ReadCoeffs for a block kind.
template <class Put>
[[gnu::always_inline]] inline int ReadBlock(DecodingEnvironment *de, DecContext *ctx, int kind,
                                            Put put) {
  switch (kind) {
    case kBlkLumaDc:
      return ReadCat<16, false>(de, ctx, kCatLumaDc, put);
    case kBlkLumaAc:
      return ReadCat<15, false>(de, ctx, kCatLumaAc, put);
    case kBlkLuma4x4:
      return ReadCat<16, false>(de, ctx, kCatLuma4x4, put);
    case kBlkChromaDc:
      // Chroma DC's increments equal the position in 4:2:0.
      return ReadCat<4, true>(de, ctx, kCatChromaDc, put);
    case kBlkChromaAc:
      return ReadCat<15, false>(de, ctx, kCatChromaAc, put);
    case kBlkLuma8x8:
      return ReadCoeffs<64, true, false>(de, ctx + kCtxSig8x8, ctx + kCtxLast8x8, ctx + kCtxAbs8x8, put);
    default:
      return Err("residual block kind");
  }
}

}  // namespace

int unary_exp_golomb_level_decode(CabacReader *r, int ctx_first, int ctx_rest) {
  DecodingEnvironment de = arideco_copy(&r->de);
  const int v = LevelMinus1(&de, &r->ctx[ctx_first], &r->ctx[ctx_rest]);
  r->de = de;
  return v;
}

int readRunLevel_CABAC_new(CabacReader *r, int kind, int *pos, int *val) {
  DecodingEnvironment de = arideco_copy(&r->de);
  const int n = ReadBlock(&de, r->ctx, kind, [&](int k, int p, int v) {
    pos[k] = p;
    val[k] = v;
  });
  r->de = de;
  return n;
}

namespace {

[[gnu::noinline]] int MvdSuffix(DecodingEnvironment *de) {
  DecodingEnvironment copy = *de;  // see LevelSuffix
  const int suffix = ReadExpGolombBypass(&copy, 3);
  *de = copy;
  return suffix < 0 ? Err("mvd_l0") : 9 + suffix;
}

// Absolute value of a vector difference, engine in `de` as for the levels.
[[gnu::always_inline]] inline int MvdAbs(DecodingEnvironment *de, DecContext *ctx,
                                         int ctx_base, int ctx_first) {
  if (!biari_decode_symbol(de, ctx + ctx_first)) return 0;
  static const uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  int v = 1;
  while (v < 9 && biari_decode_symbol(de, ctx + ctx_base + kInc[v])) ++v;
  return v < 9 ? v : OnCopy(de, MvdSuffix);
}

// One component of mvd_l0 (the sum's context increment, the sign); false
// when malformed.
[[gnu::always_inline]] inline bool MvdComponent(DecodingEnvironment *de, DecContext *ctx,
                                                int comp, int abs_sum, int *mvd) {
  const int base = kCtxMvd[comp];
  const int inc = abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1;
  const int v = MvdAbs(de, ctx, base, base + inc);
  if (v < 0) return false;
  const int minus = v ? biari_decode_symbol_eq_prob(de) : 0;
  *mvd = (v ^ -minus) + minus;
  return true;
}

}  // namespace

int unary_exp_golomb_mv_decode(CabacReader *r, int ctx_base, int ctx_first) {
  DecodingEnvironment de = arideco_copy(&r->de);
  const int v = MvdAbs(&de, r->ctx, ctx_base, ctx_first);
  r->de = de;
  return v;
}

int readMVD_CABAC(CabacReader *r, int comp, int abs_sum, int *mvd) {
  DecodingEnvironment de = arideco_copy(&r->de);
  const bool ok = MvdComponent(&de, r->ctx, comp, abs_sum, mvd);
  r->de = de;
  return ok ? 0 : -1;
}

namespace {

// Puts each level of a block dequantised (DequantCoef) straight into its
// raster position. By value: the residual readers' stores cannot reach its
// fields, so they stay in registers.
struct DequantPut {
  DequantPut(int32_t *o, const uint8_t *z, const int32_t *e, int down)
      : out(o), zz(z), entry(e), round(int32_t(1) << (down - 1)), shift(down) {}
  void operator()(int, int p, int level) const { out[zz[p]] = DequantCoef(level, entry[p], round, shift); }
  int32_t *out;
  const uint8_t *zz;     // raster position by scan position
  const int32_t *entry;  // scale by scan position
  int32_t round;
  int32_t shift;
};

// One reader of each block shape, out of line: inlined at every block of
// ReadResidual they made it larger than the instruction cache. Six
// arguments, all in registers (a functor by value went through the stack);
// the last-flag contexts and the scan follow from the shape, and `down` is
// the dequantising shift.
template <int kMax, bool kSig8>
[[gnu::noinline]] int ReadDequantised(DecodingEnvironment *de, DecContext *sig, DecContext *abs,
                                      int32_t *out, const int32_t *entry, int down) {
  DecContext *const last = sig + (kSig8 ? kCtxLast8x8 - kCtxSig8x8 : kCtxLast - kCtxSig);
  const uint8_t *const zz = kSig8 ? kZigzag8x8 : kZigzag4x4 + (16 - kMax);
  return ReadCoeffs<kMax, kSig8, false>(de, sig, last, abs, DequantPut(out, zz, entry, down));
}
// A 4x4-map category (luma 4x4, luma AC, chroma AC).
template <int kMax>
inline int ReadDequantisedCat(DecodingEnvironment *de, DecContext *ctx, int cat, int32_t *out,
                              const int32_t *entry, int down) {
  return ReadDequantised<kMax, false>(de, ctx + kCtxSig + kSigCatOffset[cat], ctx + kCtxAbs + kAbsCatOffset[cat],
                                      out, entry, down);
}
[[gnu::noinline]] int ReadLumaDc(DecodingEnvironment *de, DecContext *ctx, int32_t dc[16]) {
  return ReadCat<16, false>(de, ctx, kCatLumaDc, [dc](int, int p, int v) { dc[kZigzag4x4[p]] = v; });
}
[[gnu::noinline]] int ReadChromaDc(DecodingEnvironment *de, DecContext *ctx, int32_t dc[4]) {
  // Chroma DC's increments equal the position in 4:2:0.
  return ReadCat<4, true>(de, ctx, kCatChromaDc, [dc](int, int p, int v) { dc[p] = v; });
}

// coded_block_flag with the condTermFlags ca (left) and cb (upper).
[[gnu::always_inline]] inline int ReadCbf(DecodingEnvironment *de, DecContext *ctx, int cat,
                                          int ca, int cb) {
  return biari_decode_symbol(de, ctx + kCtxCbf + kCbfCatOffset[cat] + ca + 2 * cb);
}

// The residual of a macroblock, engine in `de` (a local of the caller, so
// it stays in registers across all the blocks).
[[gnu::always_inline]] inline int ReadResidual(CabacSlice *s, macroblock *mb,
                                               DecodingEnvironment *de) {
  DecContext *const ctx = s->r.ctx;
  frameparam *fp = &s->c->fp;
  const bool intra = mb->pred_class == 0;
  const bool i16 = mb->mb_type == kI16x16;
  const int cbp = mb->cbp;
  const int qp = mb->qp;
  int32_t *nz = Nz(fp, mb->mb_addr);
  if (fp->nz_per_mb == 24)
    vexa_detail::ZeroBytes<sizeof(int32_t) * 24>(nz);
  else
    std::memset(nz, 0, sizeof(int32_t) * fp->nz_per_mb);
  // The coded_block_flags of the left and upper macroblocks as later
  // blocks' contexts need them: a missing neighbour counts as coded for
  // intra macroblocks and as not coded for inter ones; skipped macroblocks
  // have no coded blocks. `cur` collects this macroblock's flags.
  const macroblock *A = mb->mb_a, *B = mb->mb_b;
  const uint64_t missing = intra ? ~uint64_t(0) : 0;
  const uint64_t fa = A != UnavailableMb() ? A->cbp_bits[0] : missing;
  const uint64_t fb = B != UnavailableMb() ? B->cbp_bits[0] : missing;
  uint64_t cur = mb->cbp_bits[0];
  auto bit = [](uint64_t f, int b) { return int((f >> b) & 1); };
  if (i16) {
    if (ReadCbf(de, ctx, kCatLumaDc, bit(fa, kBitLumaDc), bit(fb, kBitLumaDc))) {
      cur |= uint64_t(1) << kBitLumaDc;
      int32_t dc[16] = {0};
      if (ReadLumaDc(de, ctx, dc) < 0) return -1;
      DequantLumaDc(fp, mb, dc);
    }
  }
  const int q6 = qp / 6;
  for (int b8 = 0; b8 < 4; ++b8) {
    if (!((cbp >> b8) & 1)) continue;
    if (mb->transform_8x8) {
      const int32_t *entry = fp->dequant[intra ? kDqIntraY8 : kDqInterY8].t[qp % 6];
      const int n = ReadDequantised<64, true>(de, ctx + kCtxSig8x8, ctx + kCtxAbs8x8, fp->cof8[b8], entry,
                                              12 - q6);
      if (n < 0) return -1;
      // The 8x8 block's flag is not sent; it counts as coded for each of its
      // 4x4 positions.
      const int blk0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
      nz[blk0] = nz[blk0 + 1] = nz[blk0 + 4] = nz[blk0 + 5] = n;
      cur |= uint64_t(0x33) << blk0;
      if (n) mb->coded8x8 |= 1u << b8;
      continue;
    }
    const int cat = i16 ? kCatLumaAc : kCatLuma4x4;
    const int start = i16 ? 1 : 0;
    const int32_t *entry = fp->dequant[intra ? kDqIntraY4 : kDqInterY4].t[qp % 6] + start;
    for (int b4 = 0; b4 < 4; ++b4) {
      const int col = (b8 & 1) * 2 + (b4 & 1), row = (b8 >> 1) * 2 + (b4 >> 1);
      const int blk = row * 4 + col;
      const int ca = col > 0 ? bit(cur, blk - 1) : bit(fa, blk + 3);
      const int cb = row > 0 ? bit(cur, blk - 4) : bit(fb, blk + 12);
      if (!ReadCbf(de, ctx, cat, ca, cb)) continue;
      cur |= uint64_t(1) << blk;
      const int n = i16 ? ReadDequantisedCat<15>(de, ctx, cat, fp->cof[blk], entry, 10 - q6)
                        : ReadDequantisedCat<16>(de, ctx, cat, fp->cof[blk], entry, 10 - q6);
      if (n < 0) return -1;
      nz[blk] = n;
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
      const int b = kBitChromaDc + comp;
      if (!ReadCbf(de, ctx, kCatChromaDc, bit(fa, b), bit(fb, b))) continue;
      cur |= uint64_t(1) << b;
      int32_t dc[4] = {0};
      if (ReadChromaDc(de, ctx, dc) < 0) return -1;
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
      const int qc6 = qpc / 6;
      const int32_t *entry = fp->dequant[table].t[qpc % 6] + 1;
      const int base = kBitChromaAc + 4 * comp;
      for (int b = 0; b < 4; ++b) {
        const int col = b & 1, row = b >> 1;
        const int blk = base + b;
        const int ca = col > 0 ? bit(cur, blk - 1) : bit(fa, blk + 1);
        const int cb = row > 0 ? bit(cur, blk - 2) : bit(fb, blk + 2);
        if (!ReadCbf(de, ctx, kCatChromaAc, ca, cb)) continue;
        cur |= uint64_t(1) << blk;
        const int n = ReadDequantisedCat<15>(de, ctx, kCatChromaAc, fp->cof[16 + 4 * comp + b], entry, 10 - qc6);
        if (n < 0) return -1;
        nz[16 + 4 * comp + b] = n;
        fp->cof_any |= uint64_t(1) << (16 + 4 * comp + b);
      }
    }
  }
  mb->cbp_bits[0] = cur;
  return 0;
}

[[gnu::always_inline]] inline int readCBP_CABAC(LocalEngine *e, macroblock *mb) {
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
    luma |= Bin(e, kCtxCbpLuma + ca + 2 * cb) << b8;
  }
  auto chroma_of = [](const macroblock *m) { return IsSkip(m) ? 0 : m->cbp >> 4; };
  int ca = has_a && chroma_of(A) != 0, cb = has_b && chroma_of(B) != 0;
  int chroma = 0;
  if (Bin(e, kCtxCbpChroma + ca + 2 * cb)) {
    ca = has_a && chroma_of(A) == 2;
    cb = has_b && chroma_of(B) == 2;
    chroma = 1 + Bin(e, kCtxCbpChroma + 4 + ca + 2 * cb);
  }
  mb->cbp = luma | (chroma << 4);
  return 0;
}

[[gnu::always_inline]] inline int readDquant_CABAC(LocalEngine *e, frameparam *fp, macroblock *mb) {
  int k = 0;
  if (Bin(e, kCtxQpDelta + (e->r->prev_qp_delta != 0))) {
    k = 1;
    if (Bin(e, kCtxQpDelta + 2)) {
      k = 2;
      while (Bin(e, kCtxQpDelta + 3))
        if (++k > 52) return Err("mb_qp_delta");
    }
  }
  const int dq = (k & 1) ? (k + 1) / 2 : -(k / 2);
  if (dq < -26 || dq > 25) return Err("mb_qp_delta");
  mb->delta_quant = dq;
  if (dq) mb->flag_bits |= 2;
  e->r->prev_qp_delta = dq;
  fp->qp = (fp->qp + dq + 52) % 52;
  return 0;
}

[[gnu::always_inline]] inline int readMBTransformSizeFlag_CABAC(LocalEngine *e,
                                                                const macroblock *mb) {
  const int ca = mb->mb_a->transform_8x8 ? 1 : 0, cb = mb->mb_b->transform_8x8 ? 1 : 0;
  return Bin(e, kCtxTransform8x8 + ca + cb);
}

// Coded block pattern, QP delta and residual of any macroblock type.
int ReadCbpQpResidual(CabacSlice *s, macroblock *mb) {
  frameparam *fp = &s->c->fp;
  const bool intra = mb->pred_class == 0;
  LocalEngine e(s);
  if (mb->mb_type != kI16x16) {
    readCBP_CABAC(&e, mb);
    if (!intra && (mb->cbp & 15) && mb->all_8x8 && fp->transform_8x8_mode)
      mb->transform_8x8 = uint8_t(readMBTransformSizeFlag_CABAC(&e, mb));
  }
  if (mb->cbp != 0 || mb->mb_type == kI16x16) {
    if (readDquant_CABAC(&e, fp, mb)) return -1;
  } else {
    s->r.prev_qp_delta = 0;
  }
  mb->qp = fp->qp;
  return ReadResidual(s, mb, &e.de);
}

// The I-slice part of mb_type (0 I_NxN, 1..24 I_16x16, 25 I_PCM); in P
// slices the suffix after the intra prefix, with its own contexts.
[[gnu::always_inline]] inline int ReadIntraMbTypeValue(LocalEngine *e, const macroblock *mb,
                                                       bool in_p) {
  int b0;
  if (in_p) {
    b0 = Bin(e, kCtxIntraInP);
  } else {
    auto cond = [](const macroblock *m) {
      return m != UnavailableMb() && m->mb_type != kI4x4 && m->mb_type != kI8x8;
    };
    b0 = Bin(e, kCtxMbTypeI + cond(mb->mb_a) + cond(mb->mb_b));
  }
  if (!b0) return 0;
  if (biari_decode_final(&e->de)) return 25;
  const int base = in_p ? kCtxIntraInP : kCtxMbTypeI;
  const int luma = Bin(e, base + (in_p ? 1 : 3));
  int chroma = Bin(e, base + (in_p ? 2 : 4));
  if (chroma) chroma += Bin(e, base + (in_p ? 2 : 5));
  int pred = Bin(e, base + (in_p ? 3 : 6)) << 1;
  pred |= Bin(e, base + (in_p ? 3 : 7));
  return 1 + pred + 4 * chroma + 12 * luma;
}

// mb_type as the CAVLC reader numbers it: I slices 0..25; P slices the
// syntax value + 1 (1 16x16, 2 16x8, 3 8x16, 4 P_8x8, 6 I_NxN, 7..30
// I_16x16, 31 I_PCM).
[[gnu::always_inline]] inline int readMBType_CABAC(LocalEngine *e, const macroblock *mb,
                                                   bool intra_slice) {
  if (intra_slice) return ReadIntraMbTypeValue(e, mb, false);
  if (Bin(e, kCtxMbTypeP)) return 6 + ReadIntraMbTypeValue(e, mb, true);
  if (!Bin(e, kCtxMbTypeP + 1)) return Bin(e, kCtxMbTypeP + 2) ? 4 : 1;
  return Bin(e, kCtxMbTypeP + 3) ? 2 : 3;
}

// sub_mb_type of a P_8x8 block, 0..3.
[[gnu::always_inline]] inline int readB8Type_CABAC(LocalEngine *e) {
  if (Bin(e, kCtxSubMbP)) return 0;
  if (!Bin(e, kCtxSubMbP + 1)) return 1;
  return Bin(e, kCtxSubMbP + 2) ? 2 : 3;
}

// -1 for the predicted mode, else rem_intra_pred_mode (least significant
// bin first).
[[gnu::always_inline]] inline int readIntraPredMode_CABAC(LocalEngine *e) {
  if (Bin(e, kCtxPrevIntraMode)) return -1;
  int rem = Bin(e, kCtxRemIntraMode);
  rem |= Bin(e, kCtxRemIntraMode) << 1;
  return rem | Bin(e, kCtxRemIntraMode) << 2;
}

[[gnu::always_inline]] inline int readCIPredMode_CABAC(LocalEngine *e, const macroblock *mb) {
  auto cond = [](const macroblock *m) {
    return m != UnavailableMb() && IsIntraType(m->mb_type) && m->c_ipred_mode != 0;
  };
  if (!Bin(e, kCtxChromaMode + cond(mb->mb_a) + cond(mb->mb_b))) return 0;
  int cm = 1;
  while (cm < 3 && Bin(e, kCtxChromaMode + 3)) ++cm;
  return cm;
}

[[gnu::always_inline]] inline int readMBSkipFlag_CABAC(LocalEngine *e, const macroblock *mb) {
  return Bin(e,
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
  {
    LocalEngine e(s);
    if (t >= 1) {
      mb->mb_type = kI16x16;
      mb->i16mode = (t - 1) % 4;
      const int chroma = ((t - 1) / 4) % 3;
      mb->cbp = (t >= 13 ? 15 : 0) | (chroma << 4);
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) map[by + 1 + j][bx + 1 + i] = 2;
    } else {
      mb->transform_8x8 =
          fp->transform_8x8_mode ? uint8_t(readMBTransformSizeFlag_CABAC(&e, mb)) : 0;
      mb->mb_type = mb->transform_8x8 ? kI8x8 : kI4x4;
      const int n = mb->transform_8x8 ? 1 : 4;
      for (int b8 = 0; b8 < 4; ++b8)
        for (int b4 = 0; b4 < n; ++b4) {
          const int col = (b8 & 1) * 2 + (b4 & 1), row = (b8 >> 1) * 2 + (b4 >> 1);
          const int pred = PredIntraMode(map, mb, bx, by, col, row);
          StoreIntraMode(map, bx, by, col, row, pred, readIntraPredMode_CABAC(&e),
                         mb->transform_8x8);
        }
    }
    mb->c_ipred_mode = readCIPredMode_CABAC(&e, mb);
  }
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
[[gnu::always_inline]] inline int readRefFrameIdx_CABAC(LocalEngine *e, const frameparam *fp,
                                                        const macroblock *mb, const int refs[4],
                                                        int col, int row, int *ref) {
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
    if (Bin(e, kCtxRefIdx + ca + 2 * cb)) {
      v = 1;
      if (Bin(e, kCtxRefIdx + 4)) {
        v = 2;
        while (Bin(e, kCtxRefIdx + 5))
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
  DecodingEnvironment de = arideco_copy(&s->r.de);  // see OnCopy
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
    if (!MvdComponent(&de, s->r.ctx, comp, a + b, &d[comp])) {
      s->r.de = de;
      return -1;
    }
  }
  s->r.de = de;
  // Vectors beyond the level limits are refused rather than wrapped.
  if (d[0] < -8192 || d[0] > 8191 || d[1] < -2048 || d[1] > 2047) return Err("mvd range");
  // Both components of a block in one 32-bit store, two blocks in one
  // 64-bit store.
  const int16_t pair[2] = {int16_t(d[0]), int16_t(d[1])};
  uint32_t one;
  std::memcpy(&one, pair, sizeof one);
  const uint64_t two = one * 0x100000001ull;
  for (int j = row; j < row + ch; ++j) {
    char *at = reinterpret_cast<char *>(mb->mvd[j * 4 + col]);
    if (cw == 1) {
      std::memcpy(at, &one, 4);
    } else {
      std::memcpy(at, &two, 8);
      if (cw == 4) std::memcpy(at + 8, &two, 8);
    }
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
  InterPart part[16];
  int n = 0;
  if (type != kP8x8) {
    const int parts = type == kP16x16 ? 1 : 2;
    const int pw = type == kP8x16 ? 8 : 16, ph = type == kP16x8 ? 8 : 16;
    mb->mb_type = uint32_t(type);
    if (fp->num_ref_idx_active > 1) {
      LocalEngine e(s);
      for (int p = 0; p < parts; ++p) {
        const int x = type == kP8x16 ? 8 * p : 0, y = type == kP16x8 ? 8 * p : 0;
        int r;
        if (readRefFrameIdx_CABAC(&e, fp, mb, refs, x / 4, y / 4, &r)) return -1;
        // The 8x8 quadrants the partition covers.
        if (type == kP16x16) {
          refs[0] = refs[1] = refs[2] = refs[3] = r;
        } else if (type == kP16x8) {
          refs[2 * p] = refs[2 * p + 1] = r;
        } else {
          refs[p] = refs[p + 2] = r;
        }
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
      part[n++] = InterPart{int8_t(x), int8_t(y), int8_t(pw), int8_t(ph), ref, px + dx, py + dy};
    }
    mb->all_8x8 = 1;
  } else {
    mb->mb_type = kP8x8;
    int sub[4];
    {
      LocalEngine e(s);
      for (int b = 0; b < 4; ++b) {
        const int v = readB8Type_CABAC(&e);
        sub[b] = v;
        mb->sub_type[b] = uint8_t(kSub8x8 + v);
        mb->sub_parts[b] = uint8_t(v == 0 ? 1 : v == 3 ? 4 : 2);
      }
      for (int b = 0; b < 4; ++b) {
        int r;
        if (readRefFrameIdx_CABAC(&e, fp, mb, refs, (b & 1) * 2, (b >> 1) * 2, &r)) return -1;
        refs[b] = r;
      }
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
        part[n++] = InterPart{int8_t(x), int8_t(y), int8_t(sw), int8_t(sh), ref, px + dx, py + dy};
      }
    }
  }
  if (ReadCbpQpResidual(s, mb)) return -1;
  InterPredictAndReconstruct(c, mb, part, n, s->planes);
  return 0;
}

// *pcm is set for an I_PCM macroblock (not supported: the read fails).
// t is mb_type as readMBType_CABAC returns it.
int ReadMacroblock(CabacSlice *s, macroblock *mb, bool intra_slice, int t, bool *pcm) {
  static const int kPTypes[5] = {0, kP16x16, kP16x8, kP8x16, kP8x8};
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
  if (!arideco_init_contexts(r->ctx, intra_slice, cabac_init_idc, qp)) return false;
  if (bs->bitpos < 0 || bs->length < 0) return false;
  return arideco_start_decoding(&r->de, bs->buf, size_t(bs->length), size_t(bs->bitpos));
}

namespace {
int DecodeSliceCabacLoop(codec *c) {
  frameparam *fp = &c->fp;
  slice_t *sl = &c->slice;
  Bitstream *bs = &sl->bs;
  const bool intra_slice = sl->slice_type == kSliceI;
  fp->qp = sl->qp;
  fp->cabac_init_idc = sl->cabac_init_idc;
  CabacSlice s;
  s.c = c;
  if (!intra_slice) InterSlicePlanes(c, s.planes);
  if (!CABAC_start(fp, bs, &s.r, intra_slice, sl->cabac_init_idc, sl->qp))
    return Err("CABAC slice data do not start");
  const size_t payload_bits = size_t(bs->length) * 8;
  for (;;) {
    if (fp->current_mb_nr >= fp->pic_size_in_mbs) return Err("slice data beyond the picture");
    macroblock *mb = InitMacroblock_dec(c);
    CheckMbNeighborsNoMv(fp, mb, c->slice.first_mb_in_slice);
    int r = 0;
    bool pcm = false;
    bool skip;
    int t = 0;
    {
      LocalEngine e(&s);
      skip = !intra_slice && readMBSkipFlag_CABAC(&e, mb);
      if (!skip) t = readMBType_CABAC(&e, mb, intra_slice);
    }
    if (skip) {
      InterDecodeSkip(c, mb, s.planes[0]);
      s.r.prev_qp_delta = 0;
    } else {
      r = ReadMacroblock(&s, mb, intra_slice, t, &pcm);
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
    FilterBehind(c, mb);
    fp->last_mb_nr = mb->mb_addr;
    ++fp->current_mb_nr;
    if (cabac_startcode_follows(&s, 1)) break;
  }
  if (arideco_bits_read(&s.r.de) > payload_bits)
    return Err("CABAC slice data run past the payload");
  arideco_end_decoding(&s.r.de, bs);
  return 0;
}
}  // namespace

int DecodeSliceCabac(codec *c) {
  const int r = DecodeSliceCabacLoop(c);
  FilterPending(c);
  return r;
}

}  // namespace vexa
