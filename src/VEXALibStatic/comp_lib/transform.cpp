// Portable forward and inverse integer transforms (the H.264 4x4 core
// transform, its 8x8 inverse, and the DC Hadamard transforms).
//
// All inverse transforms keep 32-bit values between their passes, so the
// encoder's 16x16 and 8x8 reconstructions equal the decoder's 4x4 one for
// every coefficient, not only for those a conforming stream carries.
#include "kernels.h"

#include "transform_core.h"

// Start of each 4x4 block's 16 coefficients, by block row and column. Blocks are stored one 8x8
// quadrant after the other, so row 1, column 2 is block 6 and starts at 96. The forward and
// inverse 16x16 functions and DctDcChroma_444 must share this order.
const uint8_t kMbBlockOffset[4][4] = {
    {0, 16, 64, 80}, {32, 48, 96, 112}, {128, 144, 192, 208}, {160, 176, 224, 240}};

namespace {

inline uint8_t clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }


void subDct4(const uint8_t* o, const uint8_t* p, int op, int pp, int16_t* coef) {
  int d[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) d[4 * y + x] = o[y * op + x] - p[y * pp + x];
  int32_t f[16];
  vexa_detail::ForwardCore4x4(d, f);
  // The narrowing loses nothing: residuals reach 255 in size and each pass gains at most 6, so 255
  // * 36 = 9180 is the limit.
  for (int i = 0; i < 16; ++i) coef[i] = static_cast<int16_t>(f[i]);
}

template <typename Coef>
void idct4Add(const Coef rowOrder[16], const uint8_t* pred, uint8_t* dst, int pp, int dp) {
  int f[16];
  vexa_detail::InverseCore4x4(rowOrder, f);
  // The residual is scaled by 64, so the prediction is scaled up to join it before one common
  // rounding. With f = -100 and a prediction of 10, (-100 + 640 + 32) >> 6 gives 8.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * dp + x] = clip255((f[4 * y + x] + 64 * pred[y * pp + x] + 32) >> 6);
}

// One 8-point inverse butterfly of H.264 over v[0], v[s], ..., v[7s].
void idct8(int* v, int s) {
  // All eight inputs are read before any is written, because the result replaces them in place.
  int d0 = v[0], d1 = v[s], d2 = v[2 * s], d3 = v[3 * s], d4 = v[4 * s], d5 = v[5 * s],
      d6 = v[6 * s], d7 = v[7 * s];
  // The even inputs form b0 to b6 and the odd ones b1 to b7; the outputs are their sums and,
  // mirrored, their differences. With only v[0] = 64 set, all eight outputs are 64.
  int a0 = d0 + d4, a4 = d0 - d4, a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
  int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  int a1 = -d3 + d5 - d7 - (d7 >> 1);
  int a3 = d1 + d7 - d3 - (d3 >> 1);
  int a5 = -d1 + d7 + d5 + (d5 >> 1);
  int a7 = d3 + d5 + d1 + (d1 >> 1);
  int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  v[0] = b0 + b7;
  v[s] = b2 + b5;
  v[2 * s] = b4 + b3;
  v[3 * s] = b6 + b1;
  v[4 * s] = b6 - b1;
  v[5 * s] = b4 - b3;
  v[6 * s] = b2 - b5;
  v[7 * s] = b0 - b7;
}

void idct8Add(const int32_t coef[64], const uint8_t* pred, int pp, uint8_t* dst, int dp) {
  int v[64];
  for (int i = 0; i < 64; ++i) v[i] = coef[i];
  // Rows must come before columns: the right shifts drop bits, so the other order can round
  // differently. A lone DC of 64 leaves 64 everywhere and raises each pixel by 1 before clipping.
  for (int r = 0; r < 8; ++r) idct8(v + 8 * r, 1);
  for (int c = 0; c < 8; ++c) idct8(v + c, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dp + x] = clip255((v[8 * y + x] + 64 * pred[y * pp + x] + 32) >> 6);
}

// Multiplier by QP % 6; invDcPlane doubles it for every full 6 steps of QP.
const int kDcScale[6] = {10, 11, 13, 14, 16, 18};

inline int16_t sat16(long long v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Replaces the DC values of 16 blocks with their transformed and scaled values, leaving the other
// coefficients alone. The first index of cof is the block column, the second the block row counted
// from `first`.
void invDcPlane(int16_t (*cof)[12][16], int first, int qpPer, int qpRem) {
  int32_t m[16];
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) m[4 * by + bx] = cof[bx][first + by][0];
  vexa_detail::Hadamard4x4(m, m);
  // 64 bits are needed, since qpPer may reach 16 and the product then outgrows 32 bits. For QP 28,
  // qpPer and qpRem are both 4 and s is 256, so a transformed 5 becomes (1280 + 2) >> 2 = 320.
  const long long s = kDcScale[qpRem] * (1LL << qpPer);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) cof[bx][first + by][0] = sat16((m[4 * by + bx] * s + 2) >> 2);
}

}  // namespace

namespace vexa_detail {
// Rows first, then columns, on row-ordered input. Both passes work in int for either coefficient
// type, and out is written only after t is complete.
template <typename Coef>
void inverseCore(const Coef in[16], int out[16]) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    int x0 = in[4 * i], x1 = in[4 * i + 1], x2 = in[4 * i + 2], x3 = in[4 * i + 3];
    int e0 = x0 + x2, e1 = x0 - x2, e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
    t[4 * i] = e0 + e3;
    t[4 * i + 1] = e1 + e2;
    t[4 * i + 2] = e1 - e2;
    t[4 * i + 3] = e0 - e3;
  }
  for (int i = 0; i < 4; ++i) {
    int x0 = t[i], x1 = t[4 + i], x2 = t[8 + i], x3 = t[12 + i];
    int e0 = x0 + x2, e1 = x0 - x2, e2 = (x1 >> 1) - x3, e3 = x1 + (x3 >> 1);
    out[i] = e0 + e3;
    out[4 + i] = e1 + e2;
    out[8 + i] = e1 - e2;
    out[12 + i] = e0 - e3;
  }
}

void InverseCore4x4(const int16_t in[16], int out[16]) { inverseCore(in, out); }
void InverseCore4x4(const int32_t in[16], int out[16]) { inverseCore(in, out); }

// Has no scaling of its own: applied twice it returns 16 times the input. in and out may be the
// same array, as invDcPlane uses it, because out is written only from t.
void Hadamard4x4(const int32_t in[16], int32_t out[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t a = in[4 * i], b = in[4 * i + 1], c = in[4 * i + 2], d = in[4 * i + 3];
    t[4 * i] = a + b + c + d;
    t[4 * i + 1] = a + b - c - d;
    t[4 * i + 2] = a - b - c + d;
    t[4 * i + 3] = a - b + c - d;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t a = t[i], b = t[4 + i], c = t[8 + i], d = t[12 + i];
    out[i] = a + b + c + d;
    out[4 + i] = a + b - c - d;
    out[8 + i] = a - b - c + d;
    out[12 + i] = a - b + c - d;
  }
}
}  // namespace vexa_detail

void Fdct4x4_i32(const uint8_t* src, int src_pitch, const uint8_t* pred, int pred_pitch, int32_t coef[16]) {
  int32_t d[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d[4 * i + j] = src[i * src_pitch + j] - pred[i * pred_pitch + j];
  vexa_detail::ForwardCore4x4(d, coef);
}

void SubDct_16x16(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                  int16_t coef[256]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      subDct4(orig + 4 * r * origPitch + 4 * c, pred + 4 * r * predPitch + 4 * c, origPitch, predPitch,
              coef + kMbBlockOffset[r][c]);
}

void SubDct_8x8(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                int16_t coef[64]) {
  for (int b = 0; b < 4; ++b) {
    // Blocks lie in raster order, 16 coefficients apart: b = 2 is the lower left one.
    // DctDcChroma_420 finds the DC values at 0, 16, 32 and 48 because of this.
    int r = b >> 1, c = b & 1;
    subDct4(orig + 4 * r * origPitch + 4 * c, pred + 4 * r * predPitch + 4 * c, origPitch, predPitch,
            coef + 16 * b);
  }
}

// Works in place on the block at column x, row y of a row-pointer array, so the residual there is
// lost. A block of all 10s ends as 160 in its first position and 0 elsewhere.
void Dct4x42(const void*, int16_t* const* rows, int x, int y) {
  // The row pass is stored back as 16 bits before the column pass.
  for (int i = 0; i < 4; ++i) {
    int16_t* r = rows[y + i] + x;
    int s03 = r[0] + r[3], d03 = r[0] - r[3], s12 = r[1] + r[2], d12 = r[1] - r[2];
    r[0] = static_cast<int16_t>(s03 + s12);
    r[1] = static_cast<int16_t>(2 * d03 + d12);
    r[2] = static_cast<int16_t>(s03 - s12);
    r[3] = static_cast<int16_t>(d03 - 2 * d12);
  }
  for (int i = 0; i < 4; ++i) {
    int x0 = rows[y][x + i], x1 = rows[y + 1][x + i], x2 = rows[y + 2][x + i], x3 = rows[y + 3][x + i];
    int s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    rows[y][x + i] = static_cast<int16_t>(s03 + s12);
    rows[y + 1][x + i] = static_cast<int16_t>(2 * d03 + d12);
    rows[y + 2][x + i] = static_cast<int16_t>(s03 - s12);
    rows[y + 3][x + i] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

void DctDcChroma_420(const int16_t coef[64], int16_t dc[4]) {
  int c0 = coef[0], c1 = coef[16], c2 = coef[32], c3 = coef[48];
  // dc[1] holds the left-right difference and dc[2] the top-bottom one. DC values from SubDct_8x8
  // reach 4080 in size, so the sum of four, 16320, fits 16 bits.
  dc[0] = static_cast<int16_t>(c0 + c1 + c2 + c3);
  dc[1] = static_cast<int16_t>(c0 - c1 + c2 - c3);
  dc[2] = static_cast<int16_t>(c0 + c1 - c2 - c3);
  dc[3] = static_cast<int16_t>(c0 - c1 - c2 + c3);
}

void DctDcChroma_444(const int16_t coef[256], int16_t dc[16]) {
  int16_t t[16];
  for (int r = 0; r < 4; ++r) {
    int a = coef[kMbBlockOffset[r][0]], b = coef[kMbBlockOffset[r][1]], c = coef[kMbBlockOffset[r][2]],
        d = coef[kMbBlockOffset[r][3]];
    t[4 * r] = static_cast<int16_t>(a + b + c + d);
    t[4 * r + 1] = static_cast<int16_t>(a + b - c - d);
    t[4 * r + 2] = static_cast<int16_t>(a - b - c + d);
    t[4 * r + 3] = static_cast<int16_t>(a - b + c - d);
  }
  for (int i = 0; i < 4; ++i) {
    int a = t[i], b = t[4 + i], c = t[8 + i], d = t[12 + i];
    // Halving only in this pass keeps the result in 16 bits: 16 DC values of 4080 sum to 65280,
    // which becomes 32640.
    dc[i] = static_cast<int16_t>((a + b + c + d) >> 1);
    dc[4 + i] = static_cast<int16_t>((a + b - c - d) >> 1);
    dc[8 + i] = static_cast<int16_t>((a - b - c + d) >> 1);
    dc[12 + i] = static_cast<int16_t>((a - b + c - d) >> 1);
  }
}

void IdctAdd_4x4(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch) {
  idct4Add(coef, pred, dst, predPitch, dstPitch);
}

void IdctAdd_4x4_i32(const int32_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch) {
  idct4Add(coef, pred, dst, predPitch, dstPitch);
}

void IdctAdd_4x4x2_i32(const int32_t* left, const int32_t* right, const uint8_t* pred, uint8_t* dst, int predPitch,
                       int dstPitch) {
  idct4Add(left, pred, dst, predPitch, dstPitch);
  idct4Add(right, pred + 4, dst + 4, predPitch, dstPitch);
}

void IdctAdd_8x8_i32(const int32_t* coef, const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch) {
  idct8Add(coef, pred, predPitch, dst, dstPitch);
}

void IdctAdd_4x4_dec(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch,
                     int dstPitch) {
  int16_t rowOrder[16];
  // The input is stored by columns, so coef[1] moves to rowOrder[4]. Without this reordering the
  // two passes would swap roles, and their shifts could round differently.
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) rowOrder[4 * v + u] = coef[4 * u + v];
  idct4Add(rowOrder, pred, dst, predPitch, dstPitch);
}

void IdctAdd_8x8(const int16_t coef[64], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch) {
  for (int b = 0; b < 4; ++b) {
    int r = b >> 1, c = b & 1;
    idct4Add(coef + 16 * b, pred + 4 * r * predPitch + 4 * c, dst + 4 * r * dstPitch + 4 * c, predPitch,
             dstPitch);
  }
}

void IdctAdd_16x16(const int16_t coef[256], const uint8_t* pred, uint8_t* dst, int predPitch,
                   int dstPitch) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      idct4Add(coef + kMbBlockOffset[r][c], pred + 4 * r * predPitch + 4 * c,
               dst + 4 * r * dstPitch + 4 * c, predPitch, dstPitch);
}

void Idct4x42(const void*, int16_t* const* rows, const uint8_t* const* predRows, uint8_t* dst, int x,
              int y, const int* rowOffsets) {
  int16_t in[16];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) in[4 * k + i] = rows[y + k][x + i];
  int f[16];
  vexa_detail::InverseCore4x4(in, f);
  for (int k = 0; k < 4; ++k) {
    // Adding two offsets relies on evenly spaced rows: at a pitch of 16, y = 4 and k = 2 give 64 +
    // 32 = 96.
    uint8_t* out = dst + rowOffsets[y] + rowOffsets[k] + x;
    for (int i = 0; i < 4; ++i) {
      out[i] = clip255((f[4 * k + i] + 64 * predRows[y + k][x + i] + 32) >> 6);
      // What goes back into rows is the residual still scaled by 64, without rounding or
      // prediction.
      rows[y + k][x + i] = static_cast<int16_t>(f[4 * k + i]);
    }
  }
}

void IDCT8x8Add(const int32_t coef[64], const uint8_t* pred, uint32_t predPitch, uint8_t* dst,
                uint32_t dstPitch) {
  idct8Add(coef, pred, static_cast<int>(predPitch), dst, static_cast<int>(dstPitch));
}

void IdctAdd_8x8_dec(const int32_t coef[64], const uint8_t* pred, uint8_t* dst, int dstPitch) {
  // The prediction pitch is fixed at 16 here and at 8 in the intra variant, so the caller's buffer
  // must have that layout.
  idct8Add(coef, pred, 16, dst, dstPitch);
}

void IdctAdd_8x8_dec_intra(const int32_t coef[64], const uint8_t* pred, uint8_t* dst, int dstPitch) {
  idct8Add(coef, pred, 8, dst, dstPitch);
}

void InvTransformDC(int16_t (*cof)[12][16], int qp) {
  // The clamp keeps qp % 6 inside kDcScale and the shift at 8 or less.
  qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
  invDcPlane(cof, 0, qp / 6, qp % 6);
}

void InvTransformDC_Chroma(int16_t (*cof)[12][16], int qpPer, int qpRem, int first) {
  // Values out of range leave cof untouched, with no report. `first` ends at 8 because four block
  // rows are used and the array has 12.
  if (first < 0 || first > 8 || qpRem < 0 || qpRem > 5 || qpPer < 0 || qpPer > 16) return;
  invDcPlane(cof, first, qpPer, qpRem);
}
