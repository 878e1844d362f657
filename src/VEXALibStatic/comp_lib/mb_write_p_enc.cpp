#include "mb_write_p_enc.h"

#include <cstring>

#include "bitstream_enc.h"
#include "mb_write_enc.h"

namespace vexa {

namespace {

int WriteRef(int ref, int num_refs, Bitstream *bs) {
  if (num_refs <= 1) return 0;
  if (num_refs == 2) return U_1(!ref, bs);
  return Ue_v(static_cast<uint32_t>(ref), bs);
}

int WriteMvd(const macroblock *mb, int blk, Bitstream *bs) {
  int bits = Se_v("MB: mvd_l0 x", mb->mvd[blk][0], bs);
  bits += Se_v("MB: mvd_l0 y", mb->mvd[blk][1], bs);
  return bits;
}

}  // namespace

int WriteMbPSlice(frameparam *fp, slice_t *slice, macroblock *mb, const cavlc_mb_lists *lists, int num_refs,
                  int transform_8x8_mode) {
  Bitstream *bs = &slice->bs;
  int *nz = NnzOfMb(fp, mb->mb_addr);
  if (mb->mb_type == kPSkip) {
    slice->skip_run++;
    ClearNzCounts(nz, fp->nz_per_mb);
    mb->c_ipred_mode = 0;
    return 0;
  }
  if (mb->mb_type != kP16x16 && mb->mb_type != kP8x8 && !IsIntraType(mb->mb_type)) return -1;
  int bits = Ue_v(static_cast<uint32_t>(slice->skip_run), bs);
  slice->skip_run_before = slice->skip_run;
  slice->skip_run = 0;
  if (IsIntraType(mb->mb_type)) return bits + WriteMbISlice(fp, mb, lists, transform_8x8_mode, bs, 5);
  mb->c_ipred_mode = 0;
  if (mb->mb_type == kP16x16) {
    bits += Ue_v(0, bs);  // P_L0_16x16
    bits += WriteRef(mb->ref_idx, num_refs, bs);
    bits += WriteMvd(mb, 0, bs);
  } else {
    mb->p8x8ref0 = mb->ref_idx == 0;
    bits += Ue_v(mb->p8x8ref0 ? 4 : 3, bs);
    for (int k = 0; k < 4; ++k) bits += Ue_v(0, bs);  // sub_mb_type P_L0_8x8
    if (!mb->p8x8ref0)
      for (int k = 0; k < 4; ++k) bits += WriteRef(mb->ref_idx, num_refs, bs);
    static const int kFirstBlock[4] = {0, 2, 8, 10};
    for (int k = 0; k < 4; ++k) bits += WriteMvd(mb, kFirstBlock[k], bs);
  }
  bits += Ue_v(static_cast<uint32_t>(CbpCodeNum(mb->cbp, false)), bs);
  if (!transform_8x8_mode || !(mb->cbp & 15)) mb->transform_8x8 = 0;  // absent: 0
  if (transform_8x8_mode && (mb->cbp & 15)) bits += U_1(mb->transform_8x8, bs);
  if (mb->cbp) bits += Se_v("MB: mb_qp_delta", mb->delta_quant, bs);
  for (int k = 0; k < 16; ++k) nz[k] = 0;
  if (((mb->cbp >> 4) & 3) != 2)
    for (int k = 16; k < fp->nz_per_mb; ++k) nz[k] = 0;
  bits += WriteCoeffsLuma(fp, mb, lists, bs);
  bits += WriteCoeffsChroma(fp, mb, lists, bs);
  return bits;
}

}  // namespace vexa
