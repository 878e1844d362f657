// Scans, default scaling lists, normalisation factors and the chroma QP
// mapping of ITU-T H.264, one copy shared by decoder and encoder.
#pragma once

#include <cstdint>

namespace vexa {

// Frame zig-zag scan of 4x4 blocks (8.5.6, Table 8-12): raster index (4y + x)
// of the k-th coefficient.
extern const uint8_t kZigzag4x4[16];
// Frame zig-zag scan of 8x8 blocks (8.5.7, Table 8-13): raster index (8y + x).
extern const uint8_t kZigzag8x8[64];

// Default scaling lists (7.4.2.1.1, Tables 7-3 and 7-4), in zig-zag order as
// the standard lists them.
extern const uint8_t Default_4x4_Intra[16];
extern const uint8_t Default_4x4_Inter[16];
extern const uint8_t Default_8x8_Intra[64];
extern const uint8_t Default_8x8_Inter[64];
// The same in raster order.
extern const uint8_t quant_intra_default[16];
extern const uint8_t quant_inter_default[16];
extern const uint8_t quant8_intra_default[64];
extern const uint8_t quant8_inter_default[64];
extern const uint8_t quant_flat[64];

// normAdjust4x4 (8.5.9, v of Equation 8-315) by QP % 6 and raster position.
extern const int32_t dequant_coef[6][16];
// normAdjust8x8 (8.5.9, v of Equation 8-318) by QP % 6 and raster position.
extern const int32_t dequant_coef8x8[6][64];

// QPc by qPI 0..51 (8.5.8, Table 8-15).
extern const uint8_t kChromaQp[52];

}  // namespace vexa
