// Shared helpers of the transform kernels (not part of the kernel tables).
#pragma once

#include <cstdint>

namespace vexa_detail {
// H.264 forward 4x4 core transform of a row-order residual block, rows then
// columns, in 32 bits (inline: the callers' loops keep it in registers).
template <typename In>
inline void ForwardCore4x4(const In in[16], int32_t out[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const In* x = in + 4 * i;
    const int32_t s03 = x[0] + x[3], d03 = x[0] - x[3], s12 = x[1] + x[2], d12 = x[1] - x[2];
    t[4 * i] = s03 + s12;
    t[4 * i + 1] = 2 * d03 + d12;
    t[4 * i + 2] = s03 - s12;
    t[4 * i + 3] = d03 - 2 * d12;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t x0 = t[i], x1 = t[4 + i], x2 = t[8 + i], x3 = t[12 + i];
    const int32_t s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    out[i] = s03 + s12;
    out[4 + i] = 2 * d03 + d12;
    out[8 + i] = s03 - s12;
    out[12 + i] = d03 - 2 * d12;
  }
}
// The same in place on 16-bit values (results narrowed to 16 bits).
inline void ForwardCore4x4InPlace(int16_t b[16]) {
  int32_t f[16];
  ForwardCore4x4(b, f);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<int16_t>(f[i]);
}
// H.264 inverse 4x4 core transform of a row-order block, rows then columns,
// in 32 bits; out holds f before the (f + 32) >> 6 rounding.
void InverseCore4x4(const int16_t in[16], int out[16]);
void InverseCore4x4(const int32_t in[16], int out[16]);
// H * m * H on a raster 4x4 matrix, H's rows (1,1,1,1), (1,1,-1,-1),
// (1,-1,-1,1), (1,-1,1,-1): the DC transforms of Intra 16x16 luma and 4:4:4
// chroma (in and out may be the same array).
void Hadamard4x4(const int32_t in[16], int32_t out[16]);
}  // namespace vexa_detail
