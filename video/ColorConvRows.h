#pragma once
// Row kernels of the I420-to-RGB conversion (ColorConv.h), shared by the
// portable code and its SIMD twin, which must give the same pixels.

#include <cstdint>

// The matrix in 16-bit steps (what one SIMD lane holds): luma (Y - 16) x 64,
// chroma centred on zero x 16 after the 3:1 blends, colours x 64 before the
// final shift. Each constant c multiplies as (v * c) >> 16.
constexpr int kYFrac = 10748;  // 1.164 = 1 + 10748 / 65536
constexpr int kRV = 26149;     // 1.596 x 4 x 4096
constexpr int kGU = 6423;      // 0.392 x 4 x 4096
constexpr int kGV = 13320;     // 0.813 x 4 x 4096
constexpr int kBUFrac = 279;   // 2.017 x 4 = 8 + 279 / 4096

// Columns past the last chroma sample the row buffers hold (edge copies),
// enough for a SIMD step to read beyond the picture's right edge.
constexpr int kRowPad = 16;

// One pixel: luma and chroma after the 3:1 blends (x16, so 0..4080).
uint32_t yuvToRgb32(int y, int u16, int v16);
// Pixels from..width-1 of a row: u and v hold the vertically blended chroma
// (x4) with one column before index 0 and kRowPad after the last.
void yuvRowToRgb32(uint32_t *out, const unsigned char *y, const int16_t *u, const int16_t *v, int from, int width);
// The first pixels of a row in steps of 16; returns how many it did.
int yuvRowToRgb32Sse2(uint32_t *out, const unsigned char *y, const int16_t *u, const int16_t *v, int width);

// The first outputs of a halved row pair in steps of 16; returns how many.
int halveRowSse2(unsigned char *dst, const unsigned char *a, const unsigned char *b, int dstW);
// Chroma rows blended 3:1 (3 x near + far) into 16 bits, in steps of 16;
// returns how many.
int blendRowsSse2(int16_t *out, const unsigned char *near, const unsigned char *far, int n);
