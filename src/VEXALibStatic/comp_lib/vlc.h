// Bit reader and symbol readers: fixed-length codes, Exp-Golomb codes (with
// a table-driven fast path for macroblock data) and the CAVLC residual
// symbols. A failed read leaves the position where it was and sets the
// bitstream's sticky error flag.
#pragma once

#include <cstring>

#include "codec.h"

namespace vexa {

// The n (0..32) bits from bitpos on, most significant first, without moving;
// -1 when the read would pass byte length + 3.
int64_t ShowBits_Old(const uint8_t *buf, int bitpos, int length, int n);
int64_t ShowBits_MMX(const uint8_t *buf, int bitpos, int length, int n);

// Process-wide choice of bit reader, made once; every later call keeps it.
void InitFunctionPointer_ASM(uint32_t cpu_caps);
ShowBitsFctType ShowBitsFct();
void InitFctPtrDec_CodecLevel(codec *c);

int64_t read_U_V(int n, Bitstream *bs);
// prev_intra4x4_pred_mode_flag (or the 8x8 one) and rem_intra_pred_mode:
// -1 for the predicted mode, the remainder 0..7, or -2 when the data ran out
// (error flag set, as read_U_V leaves it).
int ReadIntraPredMode(Bitstream *bs);
int U_1_read(const char *name, Bitstream *bs);
int64_t U_v_read(int n, const char *name, Bitstream *bs);
// ue(v) codeNum (0 on failure), se(v) value.
uint32_t Ue_v_read(const char *name, Bitstream *bs);
int32_t Se_v_read(const char *name, Bitstream *bs);
// se(v) of at most 31 bits read inline where at least eight bytes (four past
// the payload's end) follow the position; false, with nothing read, for
// anything else: Se_v_read takes it then, with the same result.
inline bool ReadSeFast(Bitstream *bs, int32_t *v) {
  const int pos = bs->bitpos;
  if (pos < 0 || (pos >> 3) + 4 > bs->length) return false;
  uint64_t w;
  std::memcpy(&w, bs->buf + (pos >> 3), 8);
  w = __builtin_bswap64(w) << (pos & 7);
  if (!(w >> 48)) return false;  // 16 leading zeros or more
  const int len = 2 * __builtin_clzll(w) + 1;
  if (pos + len > bs->length * 8) return false;
  bs->bitpos = pos + len;
  const uint32_t k = uint32_t(w >> (64 - len));  // codeNum + 1
  *v = (k & 1) ? -int32_t(k >> 1) : int32_t(k >> 1);
  return true;
}
// Bit-by-bit Exp-Golomb read: code length 2M + 1 and the M info bits, or -1.
int GetVLCSymbol_old(Bitstream *bs, uint32_t *info);
uint32_t GetVLCSymbol(Bitstream *bs);
// ue(v) with the 9-bit table fast path.
uint32_t ReadVLCSymbol(Bitstream *bs);

struct vlc_egtab_entry {
  uint8_t code_num;
  uint8_t len;
};
extern const vlc_egtab_entry *const vlc_egtab;  // 512 entries, indexes 16..511 valid

// CAVLC residual symbols; 0 or -1 (se->error = -1 when no code matched).
int ReadSyntaxElement_NumCoeffTrailingOnes(Bitstream *bs, syntaxelement *se, int nc);
int ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(Bitstream *bs, syntaxelement *se);
int ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(Bitstream *bs, syntaxelement *se);
int ReadSyntaxElement_Level_VLC0(Bitstream *bs, syntaxelement *se);
int ReadSyntaxElement_Level_VLCN(Bitstream *bs, syntaxelement *se, int suffix_length);
int ReadSyntaxElement_TotalZeros(Bitstream *bs, syntaxelement *se, int total_coeff);
int ReadSyntaxElement_TotalZerosChromaDC_YUV420(Bitstream *bs, syntaxelement *se,
                                                int total_coeff);
int ReadSyntaxElement_TotalZerosChromaDC_YUV444(Bitstream *bs, syntaxelement *se,
                                                int total_coeff);
int ReadSyntaxElement_Run(Bitstream *bs, syntaxelement *se, int zeros_left);
// nc of the 16-coefficient chroma DC block of 4:4:4 (read with the nC 0-1
// tables).
constexpr int kNcChromaDc444Vlc = -3;
// One whole CAVLC residual block (coeff_token of the nc context, signs,
// levels, total_zeros, runs) as the symbol readers give it, with at most
// max coefficients: true with *count, levels and runs filled and the
// position advanced; false, with nothing changed, when the block lies near
// the payload's end or holds anything the symbol readers would refuse or
// read the long way (the caller then takes them).
bool ReadCavlcBlockFast(Bitstream *bs, int nc, int max, int *levels, int *runs, int *count);

// Where the levels of a residual block go: level k of the scan (from the
// block's first position) to out[raster[k]], dequantised as
// (level * scale[k] + round) >> shift within +-2^20, or as it is when scale
// is null.
struct CoefPlacement {
  const uint8_t *raster;
  const int32_t *scale;
  int32_t round, shift;
  int32_t *out;
};
// Dequantised values stay within +-2^20, what the inverse transforms can take.
inline int32_t ClampCoef(int64_t v) {
  return int32_t(v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v);
}
inline int32_t DequantCoef(int level, int32_t scale, int32_t round, int32_t shift) {
  return ClampCoef((int64_t(level) * scale + round) >> shift);
}
// The largest level magnitude the block reader's fast path delivers: a
// level code of prefix 15 and suffixLength 6 is at most (15 << 6) + 4095
// (+2 for a first level), and escapes beyond prefix 15 take the exact reader.
constexpr int64_t kFastLevelMax = ((15 << 6) + 4095 + 2) / 2 + 1;
// True when DequantCoef of any level of magnitude up to product / scale is
// (level * scale + round) >> shift in 32 bits: the product and the rounding
// stay below 2^31 and the result within the clamp.
inline bool DequantProductFits(int64_t product, int64_t round, int shift) {
  return product + round < (int64_t(1) << 31) && ((product + round) >> shift) <= (1 << 20) &&
         ((round - product) >> shift) >= -(1 << 20);
}
// The same for every level the fast path delivers, with scales up to max_scale.
inline bool DequantUnclamped(int32_t max_scale, int32_t round, int32_t shift) {
  return DequantProductFits(kFastLevelMax * max_scale, round, shift);
}
// ReadCavlcBlockFast with the levels placed as they are read (out holds
// junk when it returns false); PlaceCoefs: the same from levels and runs.
bool ReadCavlcBlockPlaced(Bitstream *bs, int nc, int max, const CoefPlacement &pl, int *count);
void PlaceCoefs(const int *levels, const int *runs, int total, const CoefPlacement &pl);

// -1 when the position's byte is at or past length; else 0, with *at_end set
// when only the RBSP stop bit (and zero bits) remain in the payload.
int MoreRbspData(const uint8_t *buf, int bitpos, int length, int *at_end);

// Copies a NAL unit's payload (header byte excluded) into dst, removing
// emulation-prevention bytes, and writes four zero bytes behind it. Returns
// the payload length, or -1 when it does not fit capacity (zero bytes included).
int PreparePayload(const uint8_t *src, int len, uint8_t *dst, int capacity);

}  // namespace vexa

namespace vexa {
// more_rbsp_data() of H.264 7.2: true while a 1 bit other than the RBSP stop
// bit lies at or after the position (trailing zero bytes are ignored).
bool MoreRbspDataStd(const Bitstream *bs);
}  // namespace vexa
