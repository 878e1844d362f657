// Shared helpers of the transform kernels (not part of the kernel tables).
#pragma once

#include <cstdint>

namespace vexa_detail {
// H.264 inverse 4x4 core transform of a row-order block, rows then columns,
// in 32 bits; out holds f before the (f + 32) >> 6 rounding.
void InverseCore4x4(const int16_t in[16], int out[16]);
void InverseCore4x4(const int32_t in[16], int out[16]);
}  // namespace vexa_detail
