#include "mb_write_enc.h"

#include "bitstream_enc.h"
#include "cavlc_tables.h"

namespace vexa {

namespace {

struct CbpCodes {
  int8_t code[48][2];
  CbpCodes() {
    for (int n = 0; n < 48; ++n)
      for (int k = 0; k < 2; ++k) code[kCbpFromCodeNum[n][k]][k] = static_cast<int8_t>(n);
  }
};

}  // namespace

int CbpCodeNum(int cbp, bool intra) {
  static const CbpCodes codes;  // built once, thread-safe
  if (cbp < 0 || cbp > 47) return -1;
  return codes.code[cbp][intra ? 0 : 1];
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
static int WritePatternAndResidual(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  int bits = Ue_v(static_cast<uint32_t>(CbpCodeNum(mb->cbp, true)), bs);
  if (mb->cbp) bits += Se_v("MB: mb_qp_delta", mb->delta_quant, bs);
  ClearLumaCounts(fp, mb);
  bits += WriteCoeffsLuma(fp, mb, l, bs);
  return bits;
}

int WriteMbISlice(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, int transform_8x8_mode, Bitstream *bs,
                  int mb_type_offset) {
  if (mb->mb_type != kI4x4 && mb->mb_type != kI16x16 && mb->mb_type != kI8x8) return -1;
  if (mb->mb_type != kI16x16 && CbpCodeNum(mb->cbp, true) < 0) return -1;
  int bits = 0;
  if (((mb->cbp >> 4) & 3) != 2) ClearChromaCounts(fp, mb);
  switch (mb->mb_type) {
    case kI16x16:
      bits += Ue_v(static_cast<uint32_t>(mb_type_offset + Intra16x16MbType(mb)), bs);
      bits += Ue_v(static_cast<uint32_t>(mb->c_ipred_mode), bs);
      bits += Se_v("MB: mb_qp_delta", mb->delta_quant, bs);
      bits += WriteCoeffsLuma16x16(fp, mb, l, bs);
      break;
    case kI4x4:
      mb->transform_8x8 = 0;
      bits += Ue_v(static_cast<uint32_t>(mb_type_offset), bs);  // I_NxN
      if (transform_8x8_mode) bits += U_1(0, bs);
      for (int b = 0; b < 16; ++b) {
        if (mb->i4_rem[b] < 0) {
          bits += U_1(1, bs);
        } else {
          WriteBits(static_cast<uint32_t>(mb->i4_rem[b] & 7), 4, bs);  // flag 0, 3-bit remainder
          bits += 4;
        }
      }
      bits += Ue_v(static_cast<uint32_t>(mb->c_ipred_mode), bs);
      bits += WritePatternAndResidual(fp, mb, l, bs);
      break;
    default:  // kI8x8
      mb->transform_8x8 = 1;
      bits += Ue_v(static_cast<uint32_t>(mb_type_offset), bs);  // I_NxN
      bits += U_1(1, bs);   // transform_size_8x8_flag
      for (int b = 0; b < 4; ++b) {
        const int mode = mb->i8_mode[b], pred = mb->i8_pred[b];
        if (mode == pred) {
          bits += U_1(1, bs);
        } else {
          WriteBits(static_cast<uint32_t>(mode < pred ? mode : mode - 1), 4, bs);
          bits += 4;
        }
        if (fp->ipredmode) {
          const int x4 = mb->mb_x * 4 + 2 * (b & 1), y4 = mb->mb_y * 4 + 2 * (b >> 1);
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) fp->ipredmode[y4 + dy + 1][x4 + dx + 1] = static_cast<uint8_t>(mode);
        }
      }
      bits += Ue_v(static_cast<uint32_t>(mb->c_ipred_mode), bs);
      bits += WritePatternAndResidual(fp, mb, l, bs);
      break;
  }
  bits += WriteCoeffsChroma(fp, mb, l, bs);
  return bits;
}

}  // namespace vexa
