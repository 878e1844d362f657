// Tools of the 8x8 luma transform shared by the encoder's intra and inter
// coding: the forward transform matching H.264's 8x8 inverse (8.5.13), the
// 8x8 quantisation with its level lists for both entropy coders, and the
// flat quantisation tables.
#pragma once

#include <cstdint>

namespace vexa {

// Forward 8x8 integer transform, rows then columns, in place (raster order).
void DCT_8x8(int32_t block[64]);

// Level lists of one 8x8 block. CAVLC codes it as four 4x4 blocks: scan
// position k goes to list k & 3, each list ended by a 0 level with its count
// in entry 18. CABAC takes one list of up to 64 levels ended by 0, the count
// in entry 65.
constexpr int kList8x8Cabac = 66;
constexpr int kList8x8CabacCount = 65;

// Coefficient cost of a kept level by the run of zeros in front of it:
// row 0 lets the inter coder drop blocks of a few isolated ones, row 1 keeps
// everything. A level above 1 in magnitude costs kCostLargeLevel.
extern const int kCoeffCost8x8[2][64];
constexpr int kCostLargeLevel = 99999999;

// Quantises coef (raster order) in 8x8 zig-zag order: level = (|w| x quant +
// round) >> qshift with w's sign, clamped to max_level; each coefficient
// becomes its dequantised value ((level x dequant) << qp_per) + 32 >> 6, as
// every decoder computes it. quant, dequant and round are per raster position.
// Returns whether any level is nonzero; *cost sums the cost row over the
// kept levels (runs counted within their own list).
bool QuantDequant_8x8_CAVLC(int32_t coef[64], const int32_t quant[64], const int32_t dequant[64],
                            const int32_t round[64], int qp_per, int qshift, const int *cost_row,
                            int16_t levels[4][19], int16_t runs[4][19], int *cost);
bool QuantDequant_8x8_CABAC(int32_t coef[64], const int32_t quant[64], const int32_t dequant[64],
                            const int32_t round[64], int qp_per, int qshift, const int *cost_row,
                            int16_t levels[kList8x8Cabac], int16_t runs[kList8x8Cabac], int *cost);

// Flat (no scaling list) 8x8 tables by QP % 6 and raster position:
// dequant = 16 x normAdjust8x8 (LevelScale8x8 of H.264 8.5.9 with weight
// 16) and quant, its inverse through the transform's norms, so that
// quantising and dequantising keep the coefficient's scale with
// qshift = QP / 6 + 16.
struct quant8_tables {
  int32_t quant[6][64];
  int32_t dequant[6][64];
};
const quant8_tables &FlatQuant8x8();

}  // namespace vexa
