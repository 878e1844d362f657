// Portable block distortion, residual and copy kernels: the definition of
// every result the SIMD twins must reproduce.
#include "kernels.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both strides advance the pointers a row at a time, so the blocks may sit in planes of different
// pitch. The largest sum, 16x16 samples each 255 apart, is 65,280.
template <int W, int H>
uint32_t sad(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y, s += ss, r += rs)
    for (int x = 0; x < W; ++x) sum += static_cast<uint32_t>(std::abs(s[x] - r[x]));
  return sum;
}

// The largest 16x16 result is 256 x 65,025 = 16,646,400, so the 32-bit sum cannot wrap.
template <int W, int H>
uint32_t ssd(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  uint32_t sum = 0;
  for (int y = 0; y < H; ++y, s += ss, r += rs)
    for (int x = 0; x < W; ++x) {
      int d = s[x] - r[x];
      sum += static_cast<uint32_t>(d * d);
    }
  return sum;
}

// Leaves s - r, within +-255, so int16_t holds it as well as int32_t. resStride counts elements of
// T, not bytes.
template <int W, int H, typename T>
void sub(const uint8_t* s, int ss, const uint8_t* r, int rs, T* res, int resStride) {
  for (int y = 0; y < H; ++y, s += ss, r += rs, res += resStride)
    for (int x = 0; x < W; ++x) res[x] = static_cast<T>(s[x] - r[x]);
}

// Sum of |H * d * H^T| over the 16 coefficients of a 4x4 array d (row order).
int hadamardAbsSum(const int d[16]) {
  int t[16];
  // Two butterfly stages give a+b+c+e, a+b-c-e, a-b-c+e and a-b+c-e, the same row order as kH in
  // hadamard32.
  for (int i = 0; i < 4; ++i) {  // rows
    int a = d[4 * i], b = d[4 * i + 1], c = d[4 * i + 2], e = d[4 * i + 3];
    int s0 = a + b, s1 = a - b, s2 = c + e, s3 = c - e;
    t[4 * i] = s0 + s2;
    t[4 * i + 1] = s0 - s2;
    t[4 * i + 2] = s1 - s3;
    t[4 * i + 3] = s1 + s3;
  }
  int sum = 0;
  for (int i = 0; i < 4; ++i) {  // columns
    int a = t[i], b = t[4 + i], c = t[8 + i], e = t[12 + i];
    int s0 = a + b, s1 = a - b, s2 = c + e, s3 = c - e;
    sum += std::abs(s0 + s2) + std::abs(s0 - s2) + std::abs(s1 - s3) + std::abs(s1 + s3);
  }
  return sum;
}

// 4x4 Hadamard in 32 bits; out in row order (u rows of H over rows of in).
void hadamard32(const int in[16], int out[16]) {
  // The matrix is symmetric, so the second pass can use kH[v][x] where the formula has the
  // transpose. out[0] is the plain sum of all 16 inputs, which dist_I16x16 relies on as the DC
  // term.
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int t[16];
  for (int u = 0; u < 4; ++u)
    for (int x = 0; x < 4; ++x) {
      int acc = 0;
      for (int y = 0; y < 4; ++y) acc += kH[u][y] * in[4 * y + x];
      t[4 * u + x] = acc;
    }
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) {
      int acc = 0;
      for (int x = 0; x < 4; ++x) acc += t[4 * u + x] * kH[v][x];
      out[4 * u + v] = acc;
    }
}

// 8-point Walsh-Hadamard in three butterfly stages (natural order is not
// needed: only the sum of absolute values is used).
void wht8(int* v, int step) {
  // Works in place on elements half apart, at distances 1, 2 and 4. A step of 1 transforms a row
  // of an 8x8 array and a step of 8 a column.
  for (int half = 1; half < 8; half <<= 1)
    for (int i = 0; i < 8; i += 2 * half)
      for (int j = i; j < i + half; ++j) {
        int a = v[j * step], b = v[(j + half) * step];
        v[j * step] = a + b;
        v[(j + half) * step] = a - b;
      }
}

}  // namespace

// Stamps out the fixed-size entry points from the templates above. The X4 form measures one source
// block against four references sharing a single stride. SATD goes to the run-time sized
// BlockSATD_WxH, whose result is already halved.
#define VEXA_DEFINE_SIZE(W, H)                                                                     \
  uint32_t BlockSad_##W##x##H(const uint8_t* s, int ss, const uint8_t* r, int rs) {                \
    return sad<W, H>(s, ss, r, rs);                                                                \
  }                                                                                                \
  void BlockSadX4_##W##x##H(const uint8_t* s, int ss, const uint8_t* const r[4], int rs, uint32_t d[4]) { \
    for (int k = 0; k < 4; ++k) d[k] = sad<W, H>(s, ss, r[k], rs);                                \
  }                                                                                                \
  uint32_t BlockSsd_##W##x##H(const uint8_t* s, int ss, const uint8_t* r, int rs) {                \
    return ssd<W, H>(s, ss, r, rs);                                                                \
  }                                                                                                \
  int BlockSATD_##W##x##H(const uint8_t* s, int ss, const uint8_t* r, int rs) {                    \
    return BlockSATD_WxH(s, ss, r, rs, W, H);                                                      \
  }                                                                                                \
  void BlockSub_##W##x##H(const uint8_t* s, int ss, const uint8_t* r, int rs, int16_t* d, int ds) { \
    sub<W, H>(s, ss, r, rs, d, ds);                                                                \
  }                                                                                                \
  void BlockSubInt_##W##x##H(const uint8_t* s, int ss, const uint8_t* r, int rs, int32_t* d,       \
                             int ds) {                                                             \
    sub<W, H>(s, ss, r, rs, d, ds);                                                                \
  }
// The 8x8 instances are also called directly further down, by BlockSadGrid_8x8 and SATD_t8x8.
VEXA_DEFINE_SIZE(16, 16)
VEXA_DEFINE_SIZE(16, 8)
VEXA_DEFINE_SIZE(8, 16)
VEXA_DEFINE_SIZE(8, 8)
VEXA_DEFINE_SIZE(8, 4)
VEXA_DEFINE_SIZE(4, 8)
VEXA_DEFINE_SIZE(4, 4)
#undef VEXA_DEFINE_SIZE

int BlockSATD_WxH(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int width,
                  int height) {
  int sum = 0;
  // Only whole 4x4 blocks are measured: a width of 10 would cover columns 0-7 and ignore the last
  // two.
  for (int by = 0; by + 4 <= height; by += 4)
    for (int bx = 0; bx + 4 <= width; bx += 4) {
      int d[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          d[4 * y + x] = src[(by + y) * srcStride + bx + x] - ref[(by + y) * refStride + bx + x];
      // A block whose 16 differences are all 1 has a single nonzero coefficient, 16, and so adds 8
      // to the halved result.
      sum += hadamardAbsSum(d);
    }
  return sum / 2;  // always even: every coefficient has the parity of the block sum
}

// Measures against the average of two references without the caller building it. Width and height
// must not exceed 16, the size of the local buffer.
int BlockSatdAvg_WxH(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b, int refStride,
                     int width, int height) {
  uint8_t avg[16 * 16];
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      avg[16 * y + x] = static_cast<uint8_t>((a[y * refStride + x] + b[y * refStride + x] + 1) >> 1);
  return BlockSATD_WxH(src, srcStride, avg, 16, width, height);
}

// SADs for the 25 offsets within two samples of ref, so ref must be readable two samples beyond
// the block on every side. Results lie in five rows of eight entries, the zero offset at sad[18].
// Entries 5-7 of a row are left untouched here but written by the AVX2 twin, so only the first
// five are comparable.
void BlockSadGrid_8x8(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, uint32_t sad[40]) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      sad[8 * (dy + 2) + dx + 2] = BlockSad_8x8(src, srcStride, ref + dy * refStride + dx, refStride);
}

// Quarters come in the order top left, top right, bottom left, bottom right. Each 4x4 sum is even,
// so halving loses nothing and the four results add up exactly to the 16x16 SATD.
void BlockSatdQuad_16x16(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int satd[4]) {
  for (int q = 0; q < 4; ++q) {
    const int x = 8 * (q & 1), y = 8 * (q >> 1);
    satd[q] = BlockSATD_WxH(src + y * srcStride + x, srcStride, ref + y * refStride + x, refStride, 8, 8);
  }
}

void BlockSatdAvgQuad_16x16(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b, int refStride,
                            int satd[4]) {
  for (int q = 0; q < 4; ++q) {
    // One offset o serves both planes because a and b share refStride.
    const int x = 8 * (q & 1), y = 8 * (q >> 1), o = y * refStride + x;
    satd[q] = BlockSatdAvg_WxH(src + y * srcStride + x, srcStride, a + o, b + o, refStride, 8, 8);
  }
}

int sad_4x4(const int16_t res[16]) {
  int sum = 0;
  for (int i = 0; i < 16; ++i) sum += std::abs(res[i]);
  return sum;
}

// Returns the full sum, not the half that BlockSATD_WxH gives: 16 residuals of 1 yield 16 here and
// 8 there. Widening to int first keeps the butterflies exact for any 16-bit residual.
int satd_4x4(const int16_t res[16]) {
  int d[16];
  for (int i = 0; i < 16; ++i) d[i] = res[i];
  return hadamardAbsSum(d);
}

// The nine blocks are packed one after another, block m starting at res[16 * m].
void satd_4x4x9(const int16_t res[9 * 16], int satd[9]) {
  for (int m = 0; m < 9; ++m) satd[m] = satd_4x4(res + 16 * m);
}

// For each 4x4 quarter, gives both the absolute and the signed sum of the differences. Opposite
// signs cancel only in the latter: +3 and -3 add 6 to sad and 0 to sum.
void SadSum_8x8(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t sad[4],
                int32_t sum[4]) {
  for (int b = 0; b < 4; ++b) {
    const int x0 = 4 * (b & 1), y0 = 4 * (b >> 1);
    int32_t a = 0, t = 0;
    for (int y = y0; y < y0 + 4; ++y)
      for (int x = x0; x < x0 + 4; ++x) {
        const int d = src[y * srcStride + x] - pred[y * predStride + x];
        a += std::abs(d);
        t += d;
      }
    sad[b] = a;
    sum[b] = t;
  }
}

// The input is copied before anything is stored, so in and out may be the same array, as
// dist_I16x16 has it.
void hadamard4x4(const int16_t in[16], int16_t out[16]) {
  int d[16], t[16];
  for (int i = 0; i < 16; ++i) d[i] = in[i];
  hadamard32(d, t);
  // The shift rounds towards minus infinity, so -3 becomes -2. Differences of 8-bit samples give
  // terms up to 4,080, or 2,040 once halved, well inside int16_t.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<int16_t>(t[i] >> 1);
}

// Transforms each 4x4 block, sums the AC magnitudes, then transforms the 16 DC terms as a block of
// their own. pred holds one pointer per row. The result never exceeds best, so an improvement
// shows only as a strictly smaller value.
int dist_I16x16(const uint8_t* src, unsigned srcStride, const uint8_t* const pred[16], int best) {
  // The final sum is scaled by 32, so the bound is scaled down to match. With best = 1000 the
  // limit is 31: a sum of 31 returns 992, a sum of 32 returns 1000.
  const int limit = best >> 5;
  int sum = 0;
  int16_t dc[16];
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      int16_t blk[16];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          int row = 4 * by + y, col = 4 * bx + x;
          blk[4 * y + x] = static_cast<int16_t>(src[row * srcStride + col] - pred[row][col]);
        }
      hadamard4x4(blk, blk);
      sum += std::abs(blk[1]) + std::abs(blk[2]) + std::abs(blk[3]);
      // Only magnitudes are added, so once past the limit the sum cannot come back, and leaving
      // early does not alter the result.
      if (sum > limit) return best;
      for (int i = 4; i < 16; ++i) sum += std::abs(blk[i]);
      if (sum > limit) return best;
      // The DC term stays out of the AC sum and is halved a second time, to at most 1,020 in
      // magnitude. A constant difference of 1 gives 16, then 8, then 4.
      dc[4 * by + bx] = static_cast<int16_t>(blk[0] >> 1);
    }
  // Needs all 16 DC terms, so it must follow the block loop. With every term 4 it leaves a single
  // 32, and the function returns 32 x 32 = 1024 if best allows.
  hadamard4x4(dc, dc);
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; i < 4; ++i) sum += std::abs(dc[4 * row + i]);
    if (sum > limit) return best;
  }
  return sum * 32;
}

// Residual magnitudes below 16,384 cannot wrap the 32-bit sum.
uint32_t BlockSsd_Intra_4x4(const int16_t res[16]) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += static_cast<uint32_t>(res[i] * res[i]);
  return sum;
}

// Gives the distortion and the residual in one pass. Only src has a stride; pred and res are
// packed 16 to a row.
uint32_t BlockSsdAndResiduals_16x16(const uint8_t* src, const uint8_t* pred, int srcStride,
                                    int16_t res[256]) {
  uint32_t sum = 0;
  for (int y = 0; y < 16; ++y, src += srcStride)
    for (int x = 0; x < 16; ++x) {
      int d = src[x] - pred[16 * y + x];
      res[16 * y + x] = static_cast<int16_t>(d);
      sum += static_cast<uint32_t>(d * d);
    }
  return sum;
}

// Callers pass residuals formed from this source, so src - res is a sample;
// for any other input the result is clamped, as in the SIMD twin.
void CalcPrediction_4x4(const uint8_t* src, uint8_t* dst, const int16_t res[16], int srcStride,
                        int /*srcStride3*/) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Undoes the subtraction: a source of 120 with residual -5 gives back the prediction 125.
      // Rows of dst are 16 apart, while res is packed four to a row.
      int v = src[y * srcStride + x] - res[4 * y + x];
      dst[16 * y + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// The source is a packed 16x16 array; only the destination has a stride. The rows copied must not
// overlap, as memcpy requires.
void CopyArray16x16ToBuffer(uint8_t* dst, const uint8_t* src, int dstStride) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * dstStride, src + 16 * y, 16);
}

void BlockCopy16x16(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 16);
}

void BlockCopy8x8(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
}

// Returns the unscaled sum of the 64 coefficient magnitudes; distortion8x8 does the scaling. A
// constant difference of 1 gives 64.
int SATD_t8x8(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride) {
  int16_t diff[64];
  BlockSub_8x8(src, srcStride, ref, refStride, diff, 8);
  int v[64];
  for (int i = 0; i < 64; ++i) v[i] = diff[i];
  for (int r = 0; r < 8; ++r) wht8(v + 8 * r, 1);
  for (int c = 0; c < 8; ++c) wht8(v + c, 8);
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += std::abs(v[i]);
  return sum;
}

// Goes through the kernel table, so whichever 8x8 SATD is installed there is used. The sum is
// quartered with rounding: 64 becomes (64 + 2) >> 2 = 16.
int distortion8x8(const MbKernels* k, const uint8_t* src, int srcStride, const uint8_t* ref,
                  int refStride) {
  return (k->Satd8x8Fct(src, srcStride, ref, refStride) + 2) >> 2;
}

// Adds the four 8x8 quarters, each rounded on its own before the addition. Passing p as source and
// o as reference only flips the sign of the differences, which the absolute sum ignores.
int DistortionTrafo8x8_Block16x16(const MbKernels* k, const uint8_t* o, unsigned op, const uint8_t* p,
                                  unsigned pp) {
  const int O = static_cast<int>(op), P = static_cast<int>(pp);
  return distortion8x8(k, p, P, o, O) + distortion8x8(k, p + 8, P, o + 8, O) +
         distortion8x8(k, p + 8 * P, P, o + 8 * O, O) +
         distortion8x8(k, p + 8 * P + 8, P, o + 8 * O + 8, O);
}

// Left and right 8x8 halves.
int DistortionTrafo8x8_Block16x8(const MbKernels* k, const uint8_t* o, unsigned op, const uint8_t* p,
                                 unsigned pp) {
  const int O = static_cast<int>(op), P = static_cast<int>(pp);
  return distortion8x8(k, p, P, o, O) + distortion8x8(k, p + 8, P, o + 8, O);
}

// Upper and lower 8x8 halves.
int DistortionTrafo8x8_Block8x16(const MbKernels* k, const uint8_t* o, unsigned op, const uint8_t* p,
                                 unsigned pp) {
  const int O = static_cast<int>(op), P = static_cast<int>(pp);
  return distortion8x8(k, p, P, o, O) + distortion8x8(k, p + 8 * P, P, o + 8 * O, O);
}

int DistortionTrafo8x8_Block8x8(const MbKernels* k, const uint8_t* o, unsigned op, const uint8_t* p,
                                unsigned pp) {
  return distortion8x8(k, p, static_cast<int>(pp), o, static_cast<int>(op));
}

// Partitions below 8x8 cannot use the 8x8 transform.
int DistortionTrafo8x8_BlockXxY(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned) {
  // The largest 32-bit int, so a search for the smallest distortion will not prefer it to a lower
  // value. Adding a positive cost to it as an int would overflow.
  return 2147483647;
}

// The index selects the partition shape and must lie within 0-8. Entries 0 and 1 both measure
// 16x16, 4 and 8 both measure 8x8, and 5-7 give the unusable maximum.
const DistortionTrafo8x8Fn DistortionTrafo8x8[9] = {
    DistortionTrafo8x8_Block16x16, DistortionTrafo8x8_Block16x16, DistortionTrafo8x8_Block16x8,
    DistortionTrafo8x8_Block8x16,  DistortionTrafo8x8_Block8x8,   DistortionTrafo8x8_BlockXxY,
    DistortionTrafo8x8_BlockXxY,   DistortionTrafo8x8_BlockXxY,   DistortionTrafo8x8_Block8x8,
};
