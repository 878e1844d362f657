/*
 * Codes macroblocks as CABAC bins: type, prediction data, coded block pattern and QP change, then
 * the residual blocks. CABAC_start_enc passes the bit writer's position to the arithmetic engine
 * and CABAC_finish_enc passes it back; between them macroblocks go through WriteIntraMb_CABAC or
 * WriteMbPSlice_CABAC, which share WriteResidual. Contexts depend on the left neighbour a and the
 * upper neighbour b, null when unavailable, so what a call leaves in mb is input for later
 * macroblocks. The engine, the contexts and prev_qp_delta are reached through CabacWriter, which
 * TerminateMacroblockCabac can put back to a saved copy.
 */
#include "cabac_mb_enc.h"

#include <cstdlib>

#include "bitstream_enc.h"
#include "cabac_tables.h"
#include "mb_write_enc.h"

namespace vexa {

namespace {

// Coefficients of a block by context block category (0-4 as in the context
// offsets, 5 luma 8x8).
constexpr int kCatMax[6] = {16, 15, 16, 4, 15, 64};
constexpr int kCatLuma8x8 = 5;
constexpr int kCatChromaDc = 3;

inline void Bin(CabacWriter *w, int bin, int ctx) { biari_encode_symbol(&w->ee, bin, &w->ctx[ctx]); }
inline void Bypass(CabacWriter *w, int bin) { biari_encode_symbol_eq_prob(&w->ee, bin); }

// Exp-Golomb suffix of order k in bypass bins.
template <class E>
void ExpGolombBypassOn(E &e, unsigned v, int k) {
  // Each 1 takes 2^k off v and widens the suffix by a bit. With k 3, v 10 sends 1, which leaves 2
  // with k 4, then 0 and 0010.
  while (v >= (1u << k)) {
    CabacBypass(e, 1);
    v -= 1u << k;
    ++k;
  }
  CabacBypass(e, 0);
  while (k--) CabacBypass(e, (v >> k) & 1);
}

void ExpGolombBypass(CabacWriter *w, unsigned v, int k) {
  CabacEnv e(&w->ee);
  ExpGolombBypassOn(e, v, k);
}

bool IsINxN(const macroblock *m) { return m->mb_type == kI4x4 || m->mb_type == kI8x8; }

// mb_type of an intra macroblock: the I-slice binarisation starting at
// context `base` (3 in I slices, 17 after a P slice's prefix, where the
// first bin has no neighbour increment and the later bins fewer contexts).
void WriteIntraMbType(CabacWriter *w, const macroblock *mb, const macroblock *a, const macroblock *b, bool p_slice) {
  if (p_slice) Bin(w, 1, kCtxMbTypeP);  // prefix: intra
  const int first = p_slice ? kCtxIntraInP : kCtxMbTypeI + (a && !IsINxN(a)) + (b && !IsINxN(b));
  if (IsINxN(mb)) {
    Bin(w, 0, first);
    return;
  }
  Bin(w, 1, first);
  biari_encode_symbol_final(&w->ee, 0);  // not I_PCM
  // Intra 16x16 carries its pattern inside mb_type. One bin covers all of luma, so the AC blocks
  // are sent for the whole macroblock or not at all.
  const int luma = (mb->cbp & 15) ? 1 : 0;
  const int chroma = (mb->cbp >> 4) & 3;
  const int mode = mb->i16mode & 3;
  if (p_slice) {
    Bin(w, luma, kCtxIntraInP + 1);
    Bin(w, chroma != 0, kCtxIntraInP + 2);
    if (chroma) Bin(w, chroma == 2, kCtxIntraInP + 2);
    Bin(w, mode >> 1, kCtxIntraInP + 3);
    Bin(w, mode & 1, kCtxIntraInP + 3);
  } else {
    Bin(w, luma, kCtxMbTypeI + 3);
    Bin(w, chroma != 0, kCtxMbTypeI + 4);
    if (chroma) Bin(w, chroma == 2, kCtxMbTypeI + 5);
    Bin(w, mode >> 1, kCtxMbTypeI + 6);
    Bin(w, mode & 1, kCtxMbTypeI + 7);
  }
}

// A negative rem means the predicted mode is used and costs one bin. Otherwise three bins follow,
// lowest bit first: 6 is sent as 0, 1, 1.
void WriteIntraPredMode(CabacWriter *w, int rem) {
  if (rem < 0) {
    Bin(w, 1, kCtxPrevIntraMode);
    return;
  }
  Bin(w, 0, kCtxPrevIntraMode);
  for (int k = 0; k < 3; ++k) Bin(w, (rem >> k) & 1, kCtxRemIntraMode);
}

void WriteChromaPredMode(CabacWriter *w, const macroblock *mb, const macroblock *a, const macroblock *b) {
  auto cond = [](const macroblock *n) { return n && IsIntraType(n->mb_type) && n->c_ipred_mode != 0; };
  const int v = mb->c_ipred_mode & 3;
  const int first = kCtxChromaMode + cond(a) + cond(b);
  Bin(w, v > 0, first);
  if (v > 0) Bin(w, v > 1, kCtxChromaMode + 3);
  if (v > 1) Bin(w, v > 2, kCtxChromaMode + 3);
}

// Luma pattern bit of 8x8 block b8 of a neighbour: unavailable counts as
// coded (the condition is "no coefficients"), a skipped one as uncoded.
int NoLumaCoef(const macroblock *n, int b8) {
  if (!n) return 0;
  if (n->mb_type == kPSkip) return 1;
  return ((n->cbp >> b8) & 1) ? 0 : 1;
}

void WriteCbp(CabacWriter *w, const macroblock *mb, const macroblock *a, const macroblock *b) {
  const int cbp = mb->cbp;
  // At an inner edge the neighbour is an earlier 8x8 block of this macroblock; at the outer edge
  // block 0 looks at block 1 of a and block 2 of b. The increment adds 1 for an uncoded left block
  // and 2 for an uncoded upper one.
  for (int b8 = 0; b8 < 4; ++b8) {
    const int left = (b8 & 1) ? !((cbp >> (b8 - 1)) & 1) : NoLumaCoef(a, b8 + 1);
    const int up = (b8 & 2) ? !((cbp >> (b8 - 2)) & 1) : NoLumaCoef(b, b8 + 2);
    Bin(w, (cbp >> b8) & 1, kCtxCbpLuma + left + 2 * up);
  }
  auto chroma = [](const macroblock *n) { return n && n->mb_type != kPSkip ? (n->cbp >> 4) & 3 : 0; };
  const int c = (cbp >> 4) & 3;
  const int ca = chroma(a), cb = chroma(b);
  Bin(w, c != 0, kCtxCbpChroma + (ca != 0) + 2 * (cb != 0));
  if (c) Bin(w, c == 2, kCtxCbpChroma + 4 + (ca == 2) + 2 * (cb == 2));
}

// Changes 0, 1, -1, 2 become 0, 1, 2, 3 in unary, so -1 is sent as 1, 1, 0. The first bin's
// context depends on the previous change, which is why callers set prev_qp_delta to 0 where they
// send none.
void WriteDquant(CabacWriter *w, int dq) {
  const unsigned v = dq > 0 ? 2u * static_cast<unsigned>(dq) - 1 : 2u * static_cast<unsigned>(-dq);
  Bin(w, v > 0, kCtxQpDelta + (w->prev_qp_delta != 0));
  for (unsigned k = 1; k <= v; ++k) Bin(w, k < v, kCtxQpDelta + (k == 1 ? 2 : 3));
  w->prev_qp_delta = dq;
}

// coded_block_flag increment from the flags of the blocks left and above:
// bit numbers in this macroblock or, when the block lies outside, in the
// neighbour; an unavailable neighbour counts as coded for intra macroblocks.
int CbfInc(const macroblock *mb, const macroblock *a, const macroblock *b, bool a_inside, int a_bit, bool b_inside,
           int b_bit) {
  auto flag = [&](bool inside, const macroblock *n, int bit) -> int {
    if (inside) return static_cast<int>((mb->cbp_bits[0] >> bit) & 1);
    if (!n) return IsIntraType(mb->mb_type) ? 1 : 0;
    if (n->mb_type == kPSkip) return 0;
    return static_cast<int>((n->cbp_bits[0] >> bit) & 1);
  };
  return flag(a_inside, a, a_bit) + 2 * flag(b_inside, b, b_bit);
}

// Luma flags sit at bit r * 4 + c. Block c 0, r 2 takes bit 11 of a, the right end of the same
// row, and bit 4 of its own macroblock.
int LumaCbfInc(const macroblock *mb, const macroblock *a, const macroblock *b, int c, int r) {
  return CbfInc(mb, a, b, c > 0, c > 0 ? r * 4 + c - 1 : r * 4 + 3, r > 0, r > 0 ? (r - 1) * 4 + c : 12 + c);
}

int ChromaAcCbfInc(const macroblock *mb, const macroblock *a, const macroblock *b, int comp, int c, int r) {
  const int base = kCbfBitChromaAc + 4 * comp;
  return CbfInc(mb, a, b, c > 0, c > 0 ? base + 2 * r : base + 2 * r + 1, r > 0, r > 0 ? base + c : base + 2 + c);
}

// The 64 coefficients of an 8x8 block in its zig-zag order from the four
// interleaved CAVLC lists (list j holds scan positions 4k + j), as one list.
void Merge8x8(const cavlc_mb_lists *l, int b8, int16_t levels[65], int16_t runs[65]) {
  int16_t coef[64] = {};
  for (int j = 0; j < 4; ++j) {
    int k = 0;
    for (int n = 0; n < 16 && l->luma8_level[b8][j][n] != 0; ++n) {
      k += l->luma8_run[b8][j][n];
      // A run that leads past position 15 ends the list, which keeps 4 * k + j within 0..63.
      if (k > 15) break;
      coef[4 * k + j] = l->luma8_level[b8][j][n];
      ++k;
    }
  }
  int n = 0, run = 0;
  for (int16_t v : coef) {
    if (v == 0) {
      ++run;
      continue;
    }
    levels[n] = v;
    runs[n] = static_cast<int16_t>(run);
    ++n;
    run = 0;
  }
  levels[n] = 0;
  runs[n] = 0;
}

// |mvd| of component comp at 4x4 block (c, r) of an inter macroblock: one
// difference for P 16x16, one per 8x8 partition for P 8x8.
int AbsMvd(const macroblock *m, int c, int r, int comp) {
  if (!m || m->mb_type == kPSkip || IsIntraType(m->mb_type)) return 0;
  // The masks move a 4x4 position to its partition's corner: c 3, r 1 gives 2 and c 3, r 3 gives
  // 10, the same entries that WriteMvd codes.
  const int blk = m->mb_type == kP16x16 ? 0 : 4 * (r & 2) + (c & 2);
  return std::abs(m->mvd[blk][comp]);
}

// A neighbour that is unavailable, skipped or intra counts like one with index 0.
int RefAbove0(const macroblock *m) {
  return m && m->mb_type != kPSkip && !IsIntraType(m->mb_type) && m->ref_idx > 0 ? 1 : 0;
}

void WriteRefIdx(CabacWriter *w, const macroblock *mb, const macroblock *a, const macroblock *b, int b8) {
  // Partitions inside the macroblock share its reference index.
  const int left = (b8 & 1) ? (mb->ref_idx > 0) : RefAbove0(a);
  const int up = (b8 & 2) ? (mb->ref_idx > 0) : RefAbove0(b);
  const int ref = mb->ref_idx;
  Bin(w, ref > 0, kCtxRefIdx + left + 2 * up);
  for (int k = 1; k <= ref; ++k) Bin(w, k < ref, kCtxRefIdx + (k == 1 ? 4 : 5));
}

// Up to nine 1s in contexts carry the magnitude, closed by a 0 when it is below 9; from 9 on the
// rest follows in bypass bins. A magnitude of 12 is nine 1s, then 3 as 0011, then the sign. Zero
// has no sign.
void WriteMvdComp(CabacWriter *w, int mvd, int abs_sum, int comp) {
  static const uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  const int base = kCtxMvd[comp];
  const unsigned v = static_cast<unsigned>(std::abs(mvd));
  Bin(w, v > 0, base + (abs_sum < 3 ? 0 : abs_sum > 32 ? 2 : 1));
  if (v == 0) return;
  const unsigned prefix = v < 9 ? v : 9;
  for (unsigned k = 1; k < prefix; ++k) Bin(w, 1, base + kInc[k]);
  if (v < 9)
    Bin(w, 0, base + kInc[prefix]);
  else
    ExpGolombBypass(w, v - 9, 3);
  Bypass(w, mvd < 0);
}

// Vector differences of partition b8 (or the whole macroblock, b8 -1).
void WriteMvd(CabacWriter *w, const macroblock *mb, const macroblock *a, const macroblock *b, int b8) {
  const int c = b8 < 0 ? 0 : 2 * (b8 & 1), r = b8 < 0 ? 0 : 2 * (b8 >> 1);
  const int blk = 4 * r + c;
  for (int comp = 0; comp < 2; ++comp) {
    const int left = c > 0 ? AbsMvd(mb, c - 1, r, comp) : AbsMvd(a, 3, r, comp);
    const int up = r > 0 ? AbsMvd(mb, c, r - 1, comp) : AbsMvd(b, c, 3, comp);
    WriteMvdComp(w, mb->mvd[blk][comp], left + up, comp);
  }
}

void WriteResidual(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                   const cavlc_mb_lists *l);

}  // namespace

// The header bits have to be aligned and written out first, because the engine takes over at
// byte_pos and does not see the cache. zero_run goes along so that emulation prevention carries on
// across the join.
void CABAC_start_enc(Bitstream *bs, CabacWriter *w, bool intra_slice, int cabac_init_idc, int qp) {
  VLCCacheByteAlign(bs, 0xFFFFFFFFu);  // cabac_alignment_one_bit
  WriteOutVLCCache(bs);
  arienco_start_encoding(&w->ee, bs->buf, bs->capacity, bs->byte_pos, bs->zero_run);
  cabac_init_contexts(w->ctx, intra_slice, cabac_init_idc, qp);
  w->prev_qp_delta = 0;
}

void CABAC_continue_slice(CabacWriter *w) { biari_encode_symbol_final(&w->ee, 0); }

// The flush pads to a byte boundary, so the bit writer can resume at the engine's byte_pos with an
// empty cache.
void CABAC_finish_enc(CabacWriter *w, Bitstream *bs) {
  biari_encode_symbol_final(&w->ee, 1);
  arienco_done_encoding(&w->ee);
  bs->byte_pos = w->ee.byte_pos;
  bs->zero_run = w->ee.zero_run;
  bs->cache = 0;
  bs->bits_left = 32;
  if (w->ee.overflow) bs->overflow = 1;
}

int CabacSliceBytes(const CabacWriter *w) {
  // The terminating bin adds 7 bits, the flush at most 3 bytes beyond the
  // bits counted; every two further bytes may need an escape byte.
  const int bits = arienco_bits_written(&w->ee) + 7;
  // With 100 bits written, bits is 107 and the estimate is 14 + 3 + 2 = 19 bytes.
  const int tail = 3;
  return (bits + 7) / 8 + tail + (tail + 1) / 2;
}

// Decides after a macroblock is coded whether the slice ends: mode 1 counts macroblocks, mode 2
// compares the estimated bytes with the budget, and in other modes only the picture's end counts.
mb_end TerminateMacroblockCabac(CabacWriter *w, const CabacWriter *saved, slice_t *slice, int slice_mode, int budget,
                                bool last_mb_of_picture, bool first_mb_of_slice) {
  mb_end r{last_mb_of_picture, 0};
  if (slice_mode == 1) {
    if (++slice->mb_count >= budget) r.end_of_slice = 1;
  } else if (slice_mode == 2 && CabacSliceBytes(w) + slice->overhead_bytes > budget) {
    r.end_of_slice = 1;
    // Restoring the writer brings back the engine's old byte_pos, so later output overwrites what
    // this macroblock wrote, and recode asks for it to be coded again. A slice's first macroblock
    // is kept even over budget, since dropping it would leave the slice empty.
    if (!first_mb_of_slice) {
      r.recode = 1;
      *w = *saved;
    }
  }
  return r;
}

// Codes one block from lists in scan order that end at the first zero level or at the block's
// size. The result is the coded_block_flag, which callers record in cbp_bits; a luma 8x8 block
// sends no flag and returns true.
bool writeRunLevel_CABAC(CabacWriter *w, int kind, int cbf_inc, const int16_t *levels, const int16_t *runs) {
  const int max = kCatMax[kind];
  int n = 0;
  int pos[64];
  // Turns runs into scan positions: runs 0, 2, 1 give positions 0, 3, 5.
  for (int k = 0; n < max && levels[n] != 0; ++n) {
    k += runs[n];
    if (k >= max) break;  // a list that does not fit its block ends there
    pos[n] = k++;
  }
  const bool is8 = kind == kCatLuma8x8;
  // The engine stays in registers through the block (CabacRegs).
  CabacRegs e(&w->ee);
  BiContextType *const ctx = w->ctx;
  if (!is8) {
    CabacSymbol(e, n > 0, ctx + kCtxCbf + kCbfCatOffset[kind] + cbf_inc);
    if (n == 0) {
      // The early return has to store too, or the flag just coded would be lost from w->ee.
      e.Store();
      return false;
    }
  }
  // Significance map.
  const int sig = is8 ? kCtxSig8x8 : kCtxSig + kSigCatOffset[kind];
  const int last = is8 ? kCtxLast8x8 : kCtxLast + kSigCatOffset[kind];
  auto inc = [&](int k, bool is_last) -> int {
    if (is8) return is_last ? kCabacLast8x8Frame[k] : kCabacSig8x8Frame[k];
    if (kind == kCatChromaDc) return k < 2 ? k : 2;
    return k;
  };
  int k = 0;
  for (int i = 0; i < n; ++i) {
    for (; k < pos[i]; ++k) CabacSymbol(e, 0, ctx + sig + inc(k, false));
    // Nothing is sent for the block's final position: when no earlier coefficient was marked last,
    // a coefficient there is implied. For chroma DC that is position 3.
    if (k < max - 1) {
      CabacSymbol(e, 1, ctx + sig + inc(k, false));
      CabacSymbol(e, i == n - 1, ctx + last + inc(k, true));
    }
    ++k;
  }
  // Levels in reverse scan order.
  const int abs_base = is8 ? kCtxAbs8x8 : kCtxAbs + kAbsCatOffset[kind];
  const int gt1_cap = kind == kCatChromaDc ? 3 : 4;
  int eq1 = 0, gt1 = 0;
  for (int i = n - 1; i >= 0; --i) {
    const int level = levels[i];
    const unsigned mag1 = static_cast<unsigned>(std::abs(level)) - 1;
    // While the levels seen are all of magnitude 1, the increment climbs with their number from 1
    // to 4; after the first larger one it stays at 0.
    const int first = abs_base + (gt1 ? 0 : (eq1 < 4 ? eq1 + 1 : 4));
    CabacSymbol(e, mag1 > 0, ctx + first);
    if (mag1 > 0) {
      BiContextType *const rest = ctx + abs_base + 5 + (gt1 < gt1_cap ? gt1 : gt1_cap);
      // With the first bin this makes at most 14 ones, and a larger mag1 goes on in bypass bins.
      // Level -3 has mag1 2 and sends 1, 1, 0 and sign 1; level 20 has mag1 19 and sends 14 ones,
      // the suffix for 5 and sign 0.
      const unsigned prefix = mag1 < 14 ? mag1 : 14;
      for (unsigned j = 1; j < prefix; ++j) CabacSymbol(e, 1, rest);
      if (mag1 < 14)
        CabacSymbol(e, 0, rest);
      else
        ExpGolombBypassOn(e, mag1 - 14, 0);
      ++gt1;
    } else {
      ++eq1;
    }
    CabacBypass(e, level < 0);
  }
  e.Store();
  return true;
}

int WriteIntraMb_CABAC(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                       const cavlc_mb_lists *l, int transform_8x8_mode, bool p_slice) {
  if (!IsIntraType(mb->mb_type)) return -1;
  // WriteResidual only sets bits here, and CbfInc reads them while the macroblock is being coded,
  // so old flags must go first.
  mb->cbp_bits[0] = 0;
  mb->transform_8x8 = mb->mb_type == kI8x8;
  WriteIntraMbType(w, mb, a, b, p_slice);
  if (IsINxN(mb)) {
    if (transform_8x8_mode)
      Bin(w, mb->transform_8x8, kCtxTransform8x8 + (a && a->transform_8x8) + (b && b->transform_8x8));
    if (mb->mb_type == kI4x4) {
      for (int k = 0; k < 16; ++k) WriteIntraPredMode(w, mb->i4_rem[k]);
    } else {
      for (int k = 0; k < 4; ++k) {
        const int mode = mb->i8_mode[k], pred = mb->i8_pred[k];
        // The predicted mode is left out of the numbering: with pred 2, mode 5 is sent as 4 and
        // mode 1 as 1.
        WriteIntraPredMode(w, mode == pred ? -1 : mode < pred ? mode : mode - 1);
      }
    }
  }
  WriteChromaPredMode(w, mb, a, b);
  if (IsINxN(mb)) WriteCbp(w, mb, a, b);
  // Intra 16x16 sends its QP change even with an empty pattern, because its DC block is coded
  // regardless.
  const bool coded = mb->mb_type == kI16x16 || mb->cbp != 0;
  if (coded)
    WriteDquant(w, mb->delta_quant);
  else
    w->prev_qp_delta = 0;

  WriteResidual(fp, w, mb, a, b, l);
  return 0;
}

namespace {

int ListCount(const int16_t *levels, int max) {
  int n = 0;
  while (n < max && levels[n] != 0) ++n;
  return n;
}

// Also fills the coefficient counts of the picture's table, which the loop
// filter reads (as the CAVLC writers do; the Intra 16x16 DC is not counted).
void WriteResidual(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                   const cavlc_mb_lists *l) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  // Blocks that the pattern leaves out are passed over below, so their counts must already be 0.
  for (int k = 0; k < fp->nz_per_mb; ++k) nz[k] = 0;
  // Luma residual.
  if (mb->mb_type == kI16x16) {
    if (writeRunLevel_CABAC(w, 0, CbfInc(mb, a, b, false, kCbfBitLumaDc, false, kCbfBitLumaDc), l->dc_level, l->dc_run))
      mb->cbp_bits[0] |= 1ull << kCbfBitLumaDc;
    if (mb->cbp & 15)
      for (int i = 0; i < 16; ++i) {
        const int c = kLumaBlockCol[i], r = kLumaBlockRow[i];
        // The flag must be in cbp_bits before the next block is coded, since later blocks read it
        // as their left or upper neighbour.
        if (writeRunLevel_CABAC(w, 1, LumaCbfInc(mb, a, b, c, r), l->luma_level[i >> 2][i & 3], l->luma_run[i >> 2][i & 3]))
          mb->cbp_bits[0] |= 1ull << (r * 4 + c);
        nz[r * 4 + c] = ListCount(l->luma_level[i >> 2][i & 3], 15);
      }
  } else if (mb->transform_8x8) {
    for (int b8 = 0; b8 < 4; ++b8) {
      if (!((mb->cbp >> b8) & 1)) continue;
      int16_t levels[65], runs[65];
      Merge8x8(l, b8, levels, runs);
      writeRunLevel_CABAC(w, kCatLuma8x8, 0, levels, runs);
      const int c = 2 * (b8 & 1), r = 2 * (b8 >> 1);
      // An 8x8 block has no flag of its own, so its four 4x4 flags are all marked coded for later
      // neighbours: b8 3 sets bits 10, 11, 14 and 15.
      mb->cbp_bits[0] |= (3ull << (r * 4 + c)) | (3ull << ((r + 1) * 4 + c));
      for (int j = 0; j < 4; ++j)
        nz[kLumaBlockRow[4 * b8 + j] * 4 + kLumaBlockCol[4 * b8 + j]] = ListCount(l->luma8_level[b8][j], 16);
    }
  } else {
    for (int i = 0; i < 16; ++i) {
      if (!((mb->cbp >> (i >> 2)) & 1)) continue;
      const int c = kLumaBlockCol[i], r = kLumaBlockRow[i];
      if (writeRunLevel_CABAC(w, 2, LumaCbfInc(mb, a, b, c, r), l->luma_level[i >> 2][i & 3], l->luma_run[i >> 2][i & 3]))
        mb->cbp_bits[0] |= 1ull << (r * 4 + c);
      nz[r * 4 + c] = ListCount(l->luma_level[i >> 2][i & 3], 16);
    }
  }

  // Chroma residual: both DC blocks, then the AC blocks of Cb and of Cr.
  const int chroma = (mb->cbp >> 4) & 3;
  if (chroma) {
    for (int comp = 0; comp < 2; ++comp) {
      const int bit = kCbfBitChromaDc + comp;
      if (writeRunLevel_CABAC(w, 3, CbfInc(mb, a, b, false, bit, false, bit), l->chroma_dc_level[comp],
                              l->chroma_dc_run[comp]))
        mb->cbp_bits[0] |= 1ull << bit;
    }
  }
  if (chroma == 2) {
    for (int comp = 0; comp < 2; ++comp)
      for (int blk = 0; blk < 4; ++blk) {
        const int c = blk & 1, r = blk >> 1;
        if (writeRunLevel_CABAC(w, 4, ChromaAcCbfInc(mb, a, b, comp, c, r), l->chroma_ac_level[comp][blk],
                                l->chroma_ac_run[comp][blk]))
          mb->cbp_bits[0] |= 1ull << (kCbfBitChromaAc + 4 * comp + 2 * r + c);
        // Chroma counts follow the 16 luma ones as rows 4 and 5, with Cb in columns 0 and 1 and Cr
        // in 2 and 3. Cr block 2 lands at 22.
        nz[(4 + r) * 4 + 2 * comp + c] = ListCount(l->chroma_ac_level[comp][blk], 15);
      }
  }
}

}  // namespace

int WriteMbPSlice_CABAC(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                        const cavlc_mb_lists *l, int num_refs, int transform_8x8_mode) {
  const bool skip = mb->mb_type == kPSkip;
  Bin(w, skip, kCtxSkipP + (a && a->mb_type != kPSkip) + (b && b->mb_type != kPSkip));
  if (skip) {
    int *nz = NnzOfMb(fp, mb->mb_addr);
    for (int k = 0; k < fp->nz_per_mb; ++k) nz[k] = 0;
    mb->cbp_bits[0] = 0;
    // Later macroblocks read a neighbour's transform_8x8 without looking at its type, so a skipped
    // one must hold 0.
    mb->transform_8x8 = 0;
    mb->c_ipred_mode = 0;
    mb->delta_quant = 0;
    w->prev_qp_delta = 0;
    return 0;
  }
  if (IsIntraType(mb->mb_type)) return WriteIntraMb_CABAC(fp, w, mb, a, b, l, transform_8x8_mode, true);
  if (mb->mb_type != kP16x16 && mb->mb_type != kP8x8) return -1;
  mb->cbp_bits[0] = 0;
  mb->c_ipred_mode = 0;
  mb->p8x8ref0 = 0;  // P_8x8ref0 has no CABAC code: P_8x8 with its indices
  Bin(w, 0, kCtxMbTypeP);
  if (mb->mb_type == kP16x16) {
    Bin(w, 0, kCtxMbTypeP + 1);
    Bin(w, 0, kCtxMbTypeP + 2);
    if (num_refs > 1) WriteRefIdx(w, mb, a, b, 0);
    WriteMvd(w, mb, a, b, -1);
  } else {
    Bin(w, 0, kCtxMbTypeP + 1);
    Bin(w, 1, kCtxMbTypeP + 2);
    for (int k = 0; k < 4; ++k) Bin(w, 1, kCtxSubMbP);  // P_L0_8x8
    // The indices of all four partitions come before the first vector, so the two loops cannot be
    // merged. With a single reference no index is sent.
    if (num_refs > 1)
      for (int k = 0; k < 4; ++k) WriteRefIdx(w, mb, a, b, k);
    for (int k = 0; k < 4; ++k) WriteMvd(w, mb, a, b, k);
  }
  WriteCbp(w, mb, a, b);
  // Without luma coefficients the transform flag is not sent and a decoder takes it as 0. The
  // field has to agree, because later macroblocks derive their context from it.
  if (!transform_8x8_mode || !(mb->cbp & 15)) mb->transform_8x8 = 0;
  if (transform_8x8_mode && (mb->cbp & 15))
    Bin(w, mb->transform_8x8, kCtxTransform8x8 + (a && a->transform_8x8) + (b && b->transform_8x8));
  if (mb->cbp)
    WriteDquant(w, mb->delta_quant);
  else
    w->prev_qp_delta = 0;
  WriteResidual(fp, w, mb, a, b, l);
  return 0;
}

}  // namespace vexa
