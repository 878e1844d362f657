// Portable quantisation and dequantisation kernels: a dead-zone scalar
// quantiser with per-position rounding offsets, and H.264's scaling.
//
// Products are formed in 64 bits (multipliers reach 16 x 13107 with a weight
// of 1), levels and dequantised values are clamped to 16 bits, and a
// coefficient of 0 always gives level 0.
#include <cstdlib>

#include "kernels.h"
#include "transform_core.h"

namespace {

// The rows are indexed by qpRem and the columns by posClass, so column 2 is the mixed class. For
// class 0 the multiplier times its kNormAdjust entry stays near 2^17 in each row (13107 * 10 =
// 131070, 7282 * 18 = 131076); change the two tables together or levels no longer scale back to
// the size of their coefficients.
const int32_t kQuantMult[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                  {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
const int16_t kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Position class in a 4x4 block: both coordinates even, both odd, mixed.
inline int posClass(int i) {
  // Position 5 gives u = 1, v = 1 and class 1; position 6 gives u = 2, v = 1 and class 2.
  int u = i & 3, v = i >> 2;
  if (!(u & 1) && !(v & 1)) return 0;
  if ((u & 1) && (v & 1)) return 1;
  return 2;
}

inline int16_t sat16(long long v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// sign(x) * ((|x| * q + off) >> shift), magnitude clamped to 32767.
inline int16_t quantise(int x, int32_t q, long long off, int shift) {
  // Without this exit, an offset of at least 1 << shift would turn a zero coefficient into a
  // non-zero level.
  if (x == 0) return 0;
  // Shifting a 64-bit value by a negative count or by 64 and more is undefined, so the count is
  // bounded first.
  shift = shift < 0 ? 0 : shift > 62 ? 62 : shift;
  long long a = x < 0 ? -static_cast<long long>(x) : x;
  // Negative multipliers and offsets have no meaning; they count as 0.
  long long m = (a * (q < 0 ? 0 : q) + (off < 0 ? 0 : off)) >> shift;
  // Clamping the magnitude before the sign goes back on keeps the range symmetric: -32768 is never
  // produced.
  if (m > 32767) m = 32767;
  return static_cast<int16_t>(x < 0 ? -m : m);
}

// H.264 scaling of a 4x4 level with a weighted scale: (level*scale << per + 8) >> 4.
inline int clampPer(int qpPer) { return qpPer < 0 ? 0 : qpPer > 15 ? 15 : qpPer; }

inline int16_t dequantQM(int level, int scale, int qpPer) {
  qpPer = clampPer(qpPer);
  // Multiplying by 1 << qpPer avoids left-shifting a negative level. The final shift rounds down
  // after adding 8: with scale 160 and qpPer 0, level 3 gives 488 >> 4 = 30 and level -3 gives
  // -472 >> 4 = -30.
  return sat16((static_cast<long long>(level) * scale * (1LL << qpPer) + 8) >> 4);
}

// Flat scaling: level * scale << per.
inline int16_t dequantFlat(int level, int scale, int qpPer) {
  qpPer = clampPer(qpPer);
  // No rounding shift follows, so scale must not carry the factor 16 of a flat weight: level 3
  // with scale 10 and qpPer 0 gives 30, as dequantQM does with scale 160.
  return sat16(static_cast<long long>(level) * scale * (1LL << qpPer));
}


}  // namespace

bool BuildQuantRows4x4(const uint8_t weights[16], int qpRem, int32_t quant[16], int16_t dequant[16]) {
  if (qpRem < 0 || qpRem > 5) return false;
  // All weights are checked before the first write, so a failed call leaves both rows untouched
  // and the division below never meets a zero.
  for (int i = 0; i < 16; ++i)
    if (weights[i] == 0) return false;
  for (int i = 0; i < 16; ++i) {
    int c = posClass(i);
    // A weight of 16 gives back the table value; larger weights shrink the multiplier and enlarge
    // the dequantiser's scale to match.
    quant[i] = 16 * kQuantMult[qpRem][c] / weights[i];
    // The largest product is 255 * 29 = 7395, which fits 16 bits.
    dequant[i] = static_cast<int16_t>(weights[i] * kNormAdjust[qpRem][c]);
  }
  return true;
}

// With no offset, levels truncate towards zero: coefficient 100, multiplier 13107 and shift16 0
// give 1310700 >> 16 = 19, and -100 gives -19.
void Quant_4x4(int16_t coef[16], const int32_t quant[16], int shift16) {
  for (int i = 0; i < 16; ++i) coef[i] = quantise(coef[i], quant[i], 0, shift16 + 16);
}

void QuantBlock4x4_QM(int16_t coef[16], const int32_t quant[16], const int32_t offsets[16], int qbits) {
  for (int i = 0; i < 16; ++i) coef[i] = quantise(coef[i], quant[i], offsets[i], qbits);
}

// Tells whether some DC value would survive quantisation, without changing dc. The doubled offset
// matches QuantDequantIDCT_DcChroma_QM, so the two agree when given that function's offsets[0],
// shift and count. A count of 0 or less gives false.
bool QuantDcChromaCheck(const int16_t* dc, const int32_t quant[16], int offset, int shift, int count) {
  for (int i = 0; i < count; ++i)
    if (quantise(dc[i], quant[0], 2LL * offset, shift) != 0) return true;
  return false;
}

void MbQuantDequantTrafo4x4QM(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                              const int16_t dequant[16], const int32_t offsets[16], int qbits, int qpPer) {
  for (int i = 0; i < 256; ++i) {
    // Blocks lie one after another, 16 coefficients each, so the low four bits select the entry of
    // the shared rows.
    int k = i & 15;
    int16_t level = quantise(coef[i], quant[k], offsets[k], qbits);
    coef[i] = level;
    // coef ends up holding levels; a caller that needs only those passes a null dq.
    if (dq) dq[i] = dequantQM(level, dequant[k], qpPer);
  }
}

// On return block holds dequantised coefficients, not samples: the inverse transform is left to
// the caller.
void DctQuantDequant_4x4_QM(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                            const int16_t dequant[16], const int32_t offsets[16], int qbits, int qpPer) {
  vexa_detail::ForwardCore4x4InPlace(block);
  for (int i = 0; i < 16; ++i) {
    int16_t level = quantise(block[i], quant[i], offsets[i], qbits);
    levels[i] = level;
    block[i] = dequantQM(level, dequant[i], qpPer);
  }
}

// Index 0 of each block is skipped in both arrays, so DC values stored there by the caller stay as
// they were.
void QuantDequantChromaAC_420_QM(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], const int32_t offsets[16], int qbits,
                                 int qpPer) {
  for (int b = 0; b < 4; ++b)
    for (int i = 1; i < 16; ++i) {
      int16_t level = quantise(coef[16 * b + i], quant[i], offsets[i], qbits);
      levels[16 * b + i] = level;
      coef[16 * b + i] = dequantQM(level, dequant[i], qpPer);
    }
}

int QuantDequantIDCT_DcChroma_QM(int16_t dc[4], int levels[19], int runs[4], const int32_t quant[16],
                                 const int16_t dequant[16], const int32_t offsets[16], int qpPer,
                                 int shift, int count) {
  if (count < 0) count = 0;
  if (count > 4) count = 4;  // a 4:2:0 component has four DC values
  int n = 0, run = 0;
  for (int i = 0; i < count; ++i) {
    int16_t level = quantise(dc[i], quant[0], 2LL * offsets[0], shift);
    dc[i] = level;
    if (level) {
      levels[n] = level;
      // Each run counts the zeros before its level; trailing zeros are not recorded. Levels 5, 0,
      // 0, -2 give levels {5, -2, 0} and runs {0, 2}.
      runs[n] = run;
      ++n;
      run = 0;
    } else {
      ++run;
    }
  }
  levels[n] = 0;
  // At most four levels and the terminator are written from the front, so the count in slot 18
  // never collides with them.
  levels[18] = n;
  int c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
  // The 2x2 transform runs on the levels before scaling, so a single DC level spreads to all four
  // outputs.
  const int f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  const long long scale = static_cast<long long>(dequant[0]) * (1LL << clampPer(qpPer));
  // A lone level of 1 with scale 160 and qpPer 0 gives 160 >> 5 = 5 in each output.
  for (int i = 0; i < 4; ++i) dc[i] = sat16((f[i] * scale) >> 5);
  return n ? 1 : 0;
}

// Unlike MbQuantDequantTrafo4x4QM, dq is written unconditionally and must not be null.
void QuantDequant_16x16(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                        const int16_t dequant[16], int shift16, int qpPer) {
  for (int i = 0; i < 256; ++i) {
    int k = i & 15;
    int16_t level = quantise(coef[i], quant[k], 0, shift16 + 16);
    coef[i] = level;
    dq[i] = dequantFlat(level, dequant[k], qpPer);
  }
}

// One offset serves every position, and index 0 of each block is quantised like the rest.
void QuantDequantChroma420_Intra(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], int qbits, int qpPer, int offset) {
  for (int i = 0; i < 64; ++i) {
    int k = i & 15;
    int16_t level = quantise(coef[i], quant[k], offset, qbits);
    levels[i] = level;
    coef[i] = dequantFlat(level, dequant[k], qpPer);
  }
}

void QuantDequantChroma420_Inter(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], int shift16, int qpPer, int /*unused*/) {
  for (int i = 0; i < 64; ++i) {
    int k = i & 15;
    int16_t level = quantise(coef[i], quant[k], 0, shift16 + 16);
    levels[i] = level;
    coef[i] = dequantFlat(level, dequant[k], qpPer);
  }
}

void DctQuantDequant_4x4_Intra(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                               const int16_t dequant[16], int qbits, int qpPer, int offset) {
  vexa_detail::ForwardCore4x4InPlace(block);
  for (int i = 0; i < 16; ++i) {
    int16_t level = quantise(block[i], quant[i], offset, qbits);
    levels[i] = level;
    block[i] = dequantFlat(level, dequant[i], qpPer);
  }
}

namespace {

// The encoder's level of one coefficient (Quant4x4Rows).
inline int levelOf(int32_t w, const Quant4x4Rows& q, int pos) {
  // A per-position row takes precedence over the single offset.
  const int64_t o = q.off ? q.off[pos] : q.offset;
  // There is no shortcut for zero as in quantise: a zero coefficient yields o >> shift. The caller
  // must keep shift within 0..63 and w above INT32_MIN, whose absolute value does not fit an int.
  const int m = static_cast<int>((static_cast<int64_t>(std::abs(w)) * q.mf[pos] + o) >> q.shift);
  const int l = w < 0 ? -m : m;
  return l > q.maxLevel ? q.maxLevel : l < -q.maxLevel ? -q.maxLevel : l;
}

}  // namespace

int QuantDequant4x4_i32(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16], int32_t d[16]) {
  int any = 0;
  for (int pos = 0; pos < 16; ++pos) {
    // With first = 1 the DC position is left out, yet its level and dequantised value are still
    // set to 0.
    if (pos < first) {
      levels[pos] = d[pos] = 0;
      continue;
    }
    const int l = levelOf(w[pos], q, pos);
    levels[pos] = l;
    // The result is not clamped to 16 bits here, unlike dequantQM.
    d[pos] = static_cast<int32_t>((static_cast<int64_t>(l) * q.ls[pos] * (int64_t{1} << q.per) + 8) >> 4);
    any |= l;
  }
  return any != 0;
}

void QuantAcChroma420(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]) {
  // DC slots are written as 0 rather than skipped. The narrowing cast relies on maxLevel fitting
  // 16 bits.
  for (int i = 0; i < 64; ++i) levels[i] = static_cast<int16_t>((i & 15) ? levelOf(coef[i], q, i & 15) : 0);
}

uint32_t LevelMasks4x4(const int16_t* coef, int blocks, const uint16_t one[16], const uint16_t two[16], uint16_t nz[],
                       uint16_t big[]) {
  uint32_t any = 0;
  for (int b = 0; b < blocks; ++b) {
    uint32_t n = 0, g = 0;
    for (int k = 0; k < 16; ++k) {
      // Taking the absolute value as int lets -32768 become 32768, which the unsigned type holds.
      const uint16_t a = static_cast<uint16_t>(std::abs(static_cast<int>(coef[16 * b + k])));
      // Thresholds are inclusive: with one[k] = 100 and two[k] = 300, a coefficient of -150 sets
      // bit k in nz but not in big.
      n |= static_cast<uint32_t>(a >= one[k]) << k;
      g |= static_cast<uint32_t>(a >= two[k]) << k;
    }
    nz[b] = static_cast<uint16_t>(n);
    big[b] = static_cast<uint16_t>(g);
    // Each block owns one bit of the result, so blocks must not exceed 32.
    any |= static_cast<uint32_t>(n != 0) << b;
  }
  return any;
}

uint32_t SubDctLevelMasks16x16(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                               const uint16_t one[16], const uint16_t two[16], uint16_t nz[16], uint16_t big[16]) {
  int16_t coef[256];
  SubDct_16x16(orig, pred, origPitch, predPitch, coef);
  return LevelMasks4x4(coef, 16, one, two, nz, big);
}

int CodeBlock4x4(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch, const Quant4x4Rows& q,
                 int32_t levels[16], uint8_t* dst, int dstPitch) {
  int32_t w[16], d[16];
  Fdct4x4_i32(src, srcPitch, pred, predPitch, w);
  // Starting at 0 includes the DC position. The dequantised d, not the levels, feeds the inverse,
  // and dst is written even when no level survives.
  const int any = QuantDequant4x4_i32(w, q, 0, levels, d);
  IdctAdd_4x4_i32(d, pred, dst, predPitch, dstPitch);
  return any;
}
