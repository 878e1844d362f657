/*
 * Turns an 8x8 block of residuals into level and run lists for an entropy coder, leaving in the
 * same array the coefficients a decoder would rebuild. DCT_8x8 comes first, then one of the two
 * quantisers, which share QuantOne and the scan order and differ in how they split the lists.
 * FlatQuant8x8 supplies quant and dequant tables for one QP % 6; the caller passes rounding, shift
 * and cost row.
 */
#include "transform8x8.h"

#include <cmath>
#include <cstdlib>

#include "cavlc_enc.h"
#include "scan_tables.h"

namespace vexa {

namespace {

// One line of the forward transform; arithmetic shifts as the inverse uses.
void Fdct8(const int32_t *in, int step, int32_t *out) {
  const int32_t p0 = in[0], p1 = in[step], p2 = in[2 * step], p3 = in[3 * step];
  const int32_t p4 = in[4 * step], p5 = in[5 * step], p6 = in[6 * step], p7 = in[7 * step];
  const int32_t a0 = p0 + p7, a1 = p1 + p6, a2 = p2 + p5, a3 = p3 + p4;
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int32_t a4 = p0 - p7, a5 = p1 - p6, a6 = p2 - p5, a7 = p3 - p4;
  // a4 + (a4 >> 1) is one and a half times a4, rounded down: 3 gives 4, -3 gives -5.
  const int32_t b4 = a5 + a6 + (a4 >> 1) + a4;
  const int32_t b5 = a4 - a7 - (a6 >> 1) - a6;
  const int32_t b6 = a4 + a7 - (a5 >> 1) - a5;
  const int32_t b7 = a5 - a6 + (a7 >> 1) + a7;
  out[0] = b0 + b1;
  out[step] = b4 + (b7 >> 2);
  out[2 * step] = b2 + (b3 >> 1);
  out[3 * step] = b5 + (b6 >> 2);
  out[4 * step] = b0 - b1;
  out[5 * step] = b6 - (b5 >> 2);
  out[6 * step] = (b2 >> 1) - b3;
  out[7 * step] = (b4 >> 2) - b7;
}

struct Level8x8 {
  int level;
  int dequantised;
};

inline Level8x8 QuantOne(int32_t w, int32_t quant, int32_t dequant, int32_t round, int qp_per, int qshift,
                         int max_level) {
  // Rounding works on the magnitude, so w and -w get opposite levels, and the product needs 64
  // bits. With w = -100, quant 13107, round 21845 and qshift 16, m is 1332545 >> 16 = 20; dequant
  // 320 and qp_per 0 then give (-6400 + 32) >> 6 = -100.
  int64_t m = (static_cast<int64_t>(std::abs(w)) * quant + round) >> qshift;
  // Clamped before dequantising, so the rebuilt coefficient belongs to the level actually coded.
  if (m > max_level) m = max_level;
  const int level = w < 0 ? -static_cast<int>(m) : static_cast<int>(m);
  // A product, not a shift of a negative value; the sum fits: |level| <= 2^15.
  const int64_t d = (static_cast<int64_t>(level) * dequant * (int64_t(1) << qp_per) + 32) >> 6;
  return {level, static_cast<int>(d)};
}

// Largest magnitude of CABAC's 16-bit level lists (CAVLC: kCavlcMaxLevel).
constexpr int kMaxLevelCabac = 32767;

}  // namespace

// Unnormalised: a block filled with 1 becomes 64 at position 0 and 0 elsewhere.
void DCT_8x8(int32_t block[64]) {
  int32_t t[64];
  for (int r = 0; r < 8; ++r) Fdct8(block + 8 * r, 1, t + 8 * r);
  for (int c = 0; c < 8; ++c) Fdct8(t + c, 8, block + c);
}

const int kCoeffCost8x8[2][64] = {
    {3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
     9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
};

bool QuantDequant_8x8_CAVLC(int32_t coef[64], const int32_t quant[64], const int32_t dequant[64],
                            const int32_t round[64], int qp_per, int qshift, const int *cost_row,
                            int16_t levels[4][19], int16_t runs[4][19], int *cost) {
  int count[4] = {0, 0, 0, 0}, run[4] = {0, 0, 0, 0};
  int total = 0;
  for (int k = 0; k < 64; ++k) {
    // Lists interleave: k = 5 is the second position of list 1.
    const int pos = kZigzag8x8[k], list = k & 3;
    const Level8x8 q = QuantOne(coef[pos], quant[pos], dequant[pos], round[pos], qp_per, qshift, kCavlcMaxLevel);
    if (q.level == 0) {
      coef[pos] = 0;
      ++run[list];
      continue;
    }
    coef[pos] = q.dequantised;
    levels[list][count[list]] = static_cast<int16_t>(q.level);
    runs[list][count[list]] = static_cast<int16_t>(run[list]);
    ++count[list];
    // The run is still that of the zeros before this level, so it is reset only afterwards. A lone
    // 1 at k = 24 has run 6 here and costs 2 from row 0; in the single CABAC list its run is 24
    // and it costs 0.
    total += std::abs(q.level) == 1 ? cost_row[run[list]] : kCostLargeLevel;
    // Capping at every step keeps the sum within int, which a few large levels would otherwise
    // overflow.
    if (total > kCostLargeLevel) total = kCostLargeLevel;
    run[list] = 0;
  }
  bool any = false;
  for (int l = 0; l < 4; ++l) {
    // A full list has 16 levels, so the terminator lands at entry 16 at most, clear of the count.
    // Zeros after the last level are recorded nowhere.
    levels[l][count[l]] = 0;
    runs[l][count[l]] = 0;
    levels[l][18] = static_cast<int16_t>(count[l]);
    any |= count[l] > 0;
  }
  *cost = total;
  return any;
}

bool QuantDequant_8x8_CABAC(int32_t coef[64], const int32_t quant[64], const int32_t dequant[64],
                            const int32_t round[64], int qp_per, int qshift, const int *cost_row,
                            int16_t levels[kList8x8Cabac], int16_t runs[kList8x8Cabac], int *cost) {
  int count = 0, run = 0, total = 0;
  for (int k = 0; k < 64; ++k) {
    const int pos = kZigzag8x8[k];
    const Level8x8 q = QuantOne(coef[pos], quant[pos], dequant[pos], round[pos], qp_per, qshift, kMaxLevelCabac);
    if (q.level == 0) {
      coef[pos] = 0;
      ++run;
      continue;
    }
    coef[pos] = q.dequantised;
    levels[count] = static_cast<int16_t>(q.level);
    runs[count] = static_cast<int16_t>(run);
    ++count;
    total += std::abs(q.level) == 1 ? cost_row[run] : kCostLargeLevel;
    if (total > kCostLargeLevel) total = kCostLargeLevel;
    run = 0;
  }
  // With all 64 levels kept this is entry 64, just below the count.
  levels[count] = 0;
  runs[count] = 0;
  levels[kList8x8CabacCount] = static_cast<int16_t>(count);
  *cost = total;
  return count > 0;
}

namespace {

// Squared norms of the forward transform's basis rows: 8 for rows 0 and 4,
// 5 for rows 2 and 6, 289/32 for the odd rows.
double RowNorm(int i) { return (i & 1) ? 289.0 / 32.0 : (i & 3) == 2 ? 5.0 : 8.0; }

struct FlatTables {
  quant8_tables t;
  FlatTables() {
    for (int m = 0; m < 6; ++m)
      for (int pos = 0; pos < 64; ++pos) {
        const int v = dequant_coef8x8[m][pos];
        t.dequant[m][pos] = 16 * v;
        // The row and column norms multiply. At position 0 with v = 20 this is 16777216 / (20 x
        // 64) = 13107.2, stored as 13107.
        const double q = 16777216.0 / (v * RowNorm(pos >> 3) * RowNorm(pos & 7));
        t.quant[m][pos] = static_cast<int32_t>(std::lround(q));
      }
  }
};

}  // namespace

const quant8_tables &FlatQuant8x8() {
  static const FlatTables tables;  // built once; thread-safe initialisation
  return tables.t;
}

}  // namespace vexa
