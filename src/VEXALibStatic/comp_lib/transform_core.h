// Shared helpers of the transform kernels (not part of the kernel tables).
#pragma once

#include <cstdint>

namespace vexa_detail {
// H.264 inverse 4x4 core transform of a row-order block, rows then columns,
// in 32 bits; out holds f before the (f + 32) >> 6 rounding.
void InverseCore4x4(const int16_t in[16], int out[16]);
void InverseCore4x4(const int32_t in[16], int out[16]);
// H * m * H on a raster 4x4 matrix, H's rows (1,1,1,1), (1,1,-1,-1),
// (1,-1,-1,1), (1,-1,1,-1): the DC transforms of Intra 16x16 luma and 4:4:4
// chroma (in and out may be the same array).
void Hadamard4x4(const int32_t in[16], int32_t out[16]);
}  // namespace vexa_detail
