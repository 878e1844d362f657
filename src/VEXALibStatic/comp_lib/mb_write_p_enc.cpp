/*
 * Writes P-slice macroblocks as CAVLC, carrying the run of skipped ones in the slice between
 * calls. A skip puts no bits; the next coded macroblock emits the run, resets it, and then writes
 * its own syntax through the same register. A run still pending after the last macroblock stays in
 * slice->skip_run for the caller.
 */
#include "mb_write_p_enc.h"

#include <cstring>

#include "bitstream_enc.h"
#include "mb_write_enc.h"

namespace vexa {

namespace {

void PutRef(BitRegister &out, int ref, int num_refs) {
  if (num_refs <= 1) return;
  // With two references the index is a single inverted bit: 0 is sent as 1, and 1 as 0.
  if (num_refs == 2)
    out.Put(!ref, 1);
  else
    out.PutUe(static_cast<uint32_t>(ref));
}

void PutMvd(BitRegister &out, const macroblock *mb, int blk) {
  out.PutSe(mb->mvd[blk][0]);
  out.PutSe(mb->mvd[blk][1]);
}

// A coded macroblock, apart from the skips (most macroblocks), which then
// need not pay for this one's registers.
__attribute__((noinline)) int WriteCodedMb(frameparam *fp, slice_t *slice, macroblock *mb, const cavlc_mb_lists *lists,
                                           int num_refs, int transform_8x8_mode) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  BitRegister out(&slice->bs);
  out.PutUe(static_cast<uint32_t>(slice->skip_run));
  slice->skip_run_before = slice->skip_run;
  slice->skip_run = 0;
  if (IsIntraType(mb->mb_type)) {
    const bool written = PutMbISlice(out, fp, mb, lists, transform_8x8_mode, 5);
    out.Close();
    return written ? out.Bits() : -1;
  }
  mb->c_ipred_mode = 0;
  if (mb->mb_type == kP16x16) {
    out.Put(1, 1);  // P_L0_16x16
    PutRef(out, mb->ref_idx, num_refs);
    PutMvd(out, mb, 0);
  } else {
    mb->p8x8ref0 = mb->ref_idx == 0;
    // Type 4 tells the decoder that all four references are 0, so they are left out; type 3 sends
    // them.
    out.PutUe(mb->p8x8ref0 ? 4 : 3);
    // Each sub type is ue(0), a single 1 bit, so four make 1111.
    out.Put(15, 4);  // sub_mb_type P_L0_8x8, four times
    if (!mb->p8x8ref0)
      for (int k = 0; k < 4; ++k) PutRef(out, mb->ref_idx, num_refs);
    // Raster 4x4 index of each quadrant's top-left block; 10 is row 2, column 2.
    static const int kFirstBlock[4] = {0, 2, 8, 10};
    for (int k = 0; k < 4; ++k) PutMvd(out, mb, kFirstBlock[k]);
  }
  out.PutUe(static_cast<uint32_t>(CbpCodeNum(mb->cbp, false)));
  // The field must match what the decoder infers before the luma residual is written from it.
  if (!transform_8x8_mode || !(mb->cbp & 15)) mb->transform_8x8 = 0;  // absent: 0
  if (transform_8x8_mode && (mb->cbp & 15)) out.Put(mb->transform_8x8 ? 1 : 0, 1);
  if (mb->cbp) out.PutSe(mb->delta_quant);
  if (((mb->cbp >> 4) & 3) != 2)
    ClearNzCounts(nz, fp->nz_per_mb);
  else
    std::memset(nz, 0, 16 * sizeof *nz);
  PutCoeffsLuma(out, fp, mb, lists);
  PutCoeffsChroma(out, fp, mb, lists);
  out.Close();
  return out.Bits();
}

}  // namespace

int WriteMbPSlice(frameparam *fp, slice_t *slice, macroblock *mb, const cavlc_mb_lists *lists, int num_refs,
                  int transform_8x8_mode) {
  if (mb->mb_type == kPSkip) {
    slice->skip_run++;
    ClearNzCounts(NnzOfMb(fp, mb->mb_addr), fp->nz_per_mb);
    mb->c_ipred_mode = 0;
    return 0;
  }
  // Refused types must return here, because WriteCodedMb puts and resets the skip run straight
  // away.
  if (mb->mb_type != kP16x16 && mb->mb_type != kP8x8 && !IsIntraType(mb->mb_type)) return -1;
  return WriteCodedMb(fp, slice, mb, lists, num_refs, transform_8x8_mode);
}

}  // namespace vexa
