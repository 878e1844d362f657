/*
 * Turns an intra macroblock whose decisions are already made into CAVLC bits. Type and pattern are
 * checked before the first bit is put, so a refusal leaves the stream untouched. The mode syntax
 * follows, then luma and finally chroma residual, while the coefficient counts at the macroblock's
 * address are reset along the way. P slices share this path by adding an offset to mb_type.
 */
#include "mb_write_enc.h"

#include "bitstream_enc.h"
#include "cavlc_tables.h"

namespace vexa {

namespace {

// Inverse of kCbpFromCodeNum, indexed by pattern and then by column: 0 for intra, 1 for inter.
struct CbpCodes {
  int8_t code[48][2];
  CbpCodes() {
    for (int n = 0; n < 48; ++n)
      for (int k = 0; k < 2; ++k) code[kCbpFromCodeNum[n][k]][k] = static_cast<int8_t>(n);
  }
};
const CbpCodes kCbpCodes;  // built at start-up, before any encoder runs

}  // namespace

int CbpCodeNum(int cbp, bool intra) {
  if (cbp < 0 || cbp > 47) return -1;
  return kCbpCodes.code[cbp][intra ? 0 : 1];
}

static void ClearLumaCounts(frameparam *fp, macroblock *mb) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  for (int k = 0; k < 16; ++k) nz[k] = 0;
}

static void ClearChromaCounts(frameparam *fp, macroblock *mb) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  for (int k = 16; k < fp->nz_per_mb; ++k) nz[k] = 0;
}

// Coded block pattern, mb_qp_delta when anything is coded, then the residual.
static void PutPatternAndResidual(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l) {
  out.PutUe(static_cast<uint32_t>(CbpCodeNum(mb->cbp, true)));
  // With an empty pattern mb_qp_delta is absent from the syntax, so delta_quant goes unsent.
  if (mb->cbp) out.PutSe(mb->delta_quant);
  // Clearing has to come before the luma residual, or it would wipe counts stored while that is
  // written.
  ClearLumaCounts(fp, mb);
  PutCoeffsLuma(out, fp, mb, l);
}

bool PutMbISlice(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, int transform_8x8_mode,
                 int mb_type_offset) {
  if (mb->mb_type != kI4x4 && mb->mb_type != kI16x16 && mb->mb_type != kI8x8) return false;
  // Intra 16x16 is exempt because its pattern travels inside mb_type.
  if (mb->mb_type != kI16x16 && CbpCodeNum(mb->cbp, true) < 0) return false;
  if (((mb->cbp >> 4) & 3) != 2) ClearChromaCounts(fp, mb);
  switch (mb->mb_type) {
    case kI16x16:
      // Mode 2 with cbp 47 gives 1 + 2 + 8 + 12 = 23, or 28 with the P-slice offset.
      out.PutUe(static_cast<uint32_t>(mb_type_offset + Intra16x16MbType(mb)));
      out.PutUe(static_cast<uint32_t>(mb->c_ipred_mode));
      out.PutSe(mb->delta_quant);
      PutCoeffsLuma16x16(out, fp, mb, l);
      break;
    case kI4x4:
      mb->transform_8x8 = 0;
      out.PutUe(static_cast<uint32_t>(mb_type_offset));  // I_NxN
      if (transform_8x8_mode) out.Put(0, 1);
      for (int b = 0; b < 16; ++b) {
        // A negative remainder means the predicted mode is used, which costs one bit instead of
        // four.
        if (mb->i4_rem[b] < 0)
          out.Put(1, 1);
        else
          out.Put(static_cast<uint32_t>(mb->i4_rem[b] & 7), 4);  // flag 0, 3-bit remainder
      }
      out.PutUe(static_cast<uint32_t>(mb->c_ipred_mode));
      PutPatternAndResidual(out, fp, mb, l);
      break;
    default:  // kI8x8
      mb->transform_8x8 = 1;
      out.PutUe(static_cast<uint32_t>(mb_type_offset));  // I_NxN
      out.Put(1, 1);                                      // transform_size_8x8_flag
      for (int b = 0; b < 4; ++b) {
        const int mode = mb->i8_mode[b], pred = mb->i8_pred[b];
        if (mode == pred)
          out.Put(1, 1);
        else
          out.Put(static_cast<uint32_t>(mode < pred ? mode : mode - 1), 4);
        if (fp->ipredmode) {
          // Each 8x8 mode fills 2x2 entries of a 4x4-block map that has one border row and column,
          // hence the + 1.
          const int x4 = mb->mb_x * 4 + 2 * (b & 1), y4 = mb->mb_y * 4 + 2 * (b >> 1);
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) fp->ipredmode[y4 + dy + 1][x4 + dx + 1] = static_cast<uint8_t>(mode);
        }
      }
      out.PutUe(static_cast<uint32_t>(mb->c_ipred_mode));
      PutPatternAndResidual(out, fp, mb, l);
      break;
  }
  PutCoeffsChroma(out, fp, mb, l);
  return true;
}

int WriteMbISlice(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, int transform_8x8_mode, Bitstream *bs,
                  int mb_type_offset) {
  BitRegister out(bs);
  const bool written = PutMbISlice(out, fp, mb, l, transform_8x8_mode, mb_type_offset);
  out.Close();
  return written ? out.Bits() : -1;
}

}  // namespace vexa
