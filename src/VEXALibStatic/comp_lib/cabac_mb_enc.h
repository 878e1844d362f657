// CABAC slice data of the encoder: the macroblock-layer syntax elements of
// I slices with their binarisations and context selections, the residual
// blocks (coded_block_flag, significance map, levels) and the slice ends.
// Contexts use the standard's ctxIdx numbering shared with the decoder.
#pragma once

#include "cabac_context.h"
#include "cabac_enc.h"
#include "cavlc_enc.h"
#include "codec.h"
#include "slice_enc.h"

namespace vexa {

// Coder state of one CABAC slice; a plain value, so that slice mode 2 can
// save it before a macroblock and take the macroblock back.
struct CabacWriter {
  EncodingEnvironment ee;
  BiContextType ctx[kCabacContexts];
  int32_t prev_qp_delta;  // mb_qp_delta of the slice's previous macroblock (0 when none was sent)
};

// Bits of macroblock::cbp_bits[0] kept for the neighbours' coded_block_flag
// contexts: luma 4x4 blocks at column + 4 x row, chroma AC at 16 + column +
// 2 x row + 4 x component, Intra 16x16 DC at 24, chroma DC at 25 + component.
constexpr int kCbfBitChromaAc = 16;
constexpr int kCbfBitLumaDc = 24;
constexpr int kCbfBitChromaDc = 25;

// After the slice header: aligns the bit writer with 1 bits, flushes it,
// takes over its position and emulation-prevention state, and initialises
// every context for the slice.
void CABAC_start_enc(Bitstream *bs, CabacWriter *w, bool intra_slice, int cabac_init_idc, int qp);

// end_of_slice_flag 0 (another macroblock follows).
void CABAC_continue_slice(CabacWriter *w);

// end_of_slice_flag 1 and the flush; the bit writer takes the position back
// (byte-aligned, the stop bit written), ready for NALU_EndPayload.
void CABAC_finish_enc(CabacWriter *w, Bitstream *bs);

// Bytes of the NAL payload if the slice ended now: the terminating bin and
// the flush counted at their largest.
int CabacSliceBytes(const CabacWriter *w);

// After a macroblock: whether the slice ends here. Slice mode 1 counts
// macroblocks; slice mode 2 takes a macroblock that would bring the slice
// over `budget` bytes back (restoring *saved, the coder before it) unless it
// is the first of its slice.
mb_end TerminateMacroblockCabac(CabacWriter *w, const CabacWriter *saved, slice_t *slice, int slice_mode, int budget,
                                bool last_mb_of_picture, bool first_mb_of_slice);

// Writes one intra macroblock of an I slice (types kI4x4, kI8x8, kI16x16)
// or of a P slice (p_slice: after the P prefix). a and b: the left and upper
// macroblocks when they are available (same slice, inside the picture),
// else null. Sets mb->cbp_bits[0] and mb->transform_8x8 for later
// neighbours, and the block counts of fp's coefficient-count table (read by
// the loop filter). Returns 0, or -1 (nothing written) for another type.
int WriteIntraMb_CABAC(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                       const cavlc_mb_lists *l, int transform_8x8_mode, bool p_slice);

// Writes one macroblock of a P slice: mb_skip_flag, then for P 16x16 and
// P 8x8 (one reference index for the macroblock, one difference per
// partition in mb->mvd at the partition's first 4x4 block) the prediction
// syntax, pattern, transform flag, mb_qp_delta and residual; intra types go
// through the intra writer. Returns 0, or -1 for another type.
int WriteMbPSlice_CABAC(frameparam *fp, CabacWriter *w, macroblock *mb, const macroblock *a, const macroblock *b,
                        const cavlc_mb_lists *l, int num_refs, int transform_8x8_mode);

// One residual block from its (level, run) list (a level 0 ends it; runs
// count the skipped positions from the block's first coded position).
// kind: the context block category (0 Intra 16x16 DC, 1 Intra 16x16 AC,
// 2 luma 4x4, 3 chroma DC, 4 chroma AC, 5 luma 8x8); cbf_inc: the
// coded_block_flag context increment (ignored for 8x8). Returns whether the
// block is coded.
bool writeRunLevel_CABAC(CabacWriter *w, int kind, int cbf_inc, const int16_t *levels, const int16_t *runs);

}  // namespace vexa
