/*
 * Converts pictures between packed camera or window formats and planar I420 using integer
 * arithmetic only, apart from building the tables. The public converters toward I420 are thin
 * wrappers that choose byte offsets or pixel size and settle the stride, then call one shared loop
 * per family. Drawing goes the other way: two chroma rows are blended vertically into padded
 * buffers, then each pixel blends horizontally and goes through the matrix. Where SSE2 is
 * available, its row functions do the first part of a row and return how far they got, and the
 * scalar loops finish it.
 */
#include "ColorConv.h"
#include "ColorConvRows.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Each table holds one colour channel's share of Y, U or V for a byte value, so a pixel costs
// lookups and additions instead of multiplications.
struct ColorTables {
    int tBY[256], tGY[256], tRY[256], tGU[256], tRU[256], tBV[256], tGV[256];
    unsigned char clipStore[1024];  // indices -512..511
    // Values outside the stored range are answered before the lookup, so any int is a valid
    // argument.
    int clip(int v) const
    {
        if (v < -512)
            return 0;
        if (v > 511)
            return 255;
        return clipStore[v + 512];
    }
};

ColorTables g_tables;
std::once_flag g_tablesBuilt;

void buildTables()
{
    ColorTables &t = g_tables;
    // Each product is truncated on its own, so sums can fall slightly short: white gives 29 + 149
    // + 76 = 254 for Y, not 255.
    for (int i = 0; i < 256; ++i) {
        t.tBY[i] = int(i * 0.114);
        t.tGY[i] = int(i * 0.587);
        t.tRY[i] = int(i * 0.299);
        t.tGU[i] = int(i * 0.3316);
        t.tRU[i] = int(i * 0.169);
        t.tBV[i] = int(i * 0.0813);
        t.tGV[i] = int(i * 0.4186);
    }
    for (int i = -512; i < 512; ++i)
        t.clipStore[i + 512] = static_cast<unsigned char>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// y0, y1, u, v: where the two Y samples and the chroma sit in a 4-byte pixel
// pair; stride: bytes from one source row to the next.
void packed422ToI420(unsigned char *dst, const unsigned char *src, int w, int h, size_t stride, int y0, int y1,
                     int u, int v)
{
    if (!dst || !src || w < 2 || h < 2)
        return;
    unsigned char *dstU = dst + w * h;
    unsigned char *dstV = dstU + (w * h) / 4;
    const int pairs = w / 2;
    for (int r = 0; r < (h / 2) * 2; ++r) {
        const unsigned char *s = src + size_t(r) * stride;
        unsigned char *yRow = dst + size_t(r) * w;
        for (int p = 0; p < pairs; ++p) {
            // For YUYV the offsets are 0, 2, 1, 3, so pair 1 takes luma from bytes 4 and 6, U from
            // 5 and V from 7.
            yRow[2 * p] = s[4 * p + y0];
            yRow[2 * p + 1] = s[4 * p + y1];
        }
        if (r % 2 == 0) {
            unsigned char *uRow = dstU + size_t(r / 2) * (w / 2);
            unsigned char *vRow = dstV + size_t(r / 2) * (w / 2);
            for (int p = 0; p < pairs; ++p) {
                uRow[p] = s[4 * p + u];
                vRow[p] = s[4 * p + v];
            }
        }
    }
}

void rgbToI420(unsigned char *dst, int dstW, int dstH, int x, int y, const unsigned char *src, int srcW, int srcH,
               int bytesPerPixel, size_t srcStride)
{
    if (!dst || !src || dstW < 2 || dstH < 2 || srcW < 2 || srcH < 2 || x < 0 || y < 0)
        return;
    initColorLUT();
    const ColorTables &t = g_tables;
    // Whole blocks only, and only those inside the destination.
    int blocksX = srcW / 2, blocksY = srcH / 2;
    // With dstW 10, x 6 and four blocks, 6 + 8 passes the edge and (10 - 6) / 2 leaves two. An
    // origin beyond the edge gives zero or less, which the test below rejects.
    if (x + 2 * blocksX > dstW)
        blocksX = (dstW - x) / 2;
    if (y + 2 * blocksY > dstH)
        blocksY = (dstH - y) / 2;
    if (blocksX <= 0 || blocksY <= 0)
        return;
    unsigned char *planeU = dst + size_t(dstW) * dstH;
    unsigned char *planeV = dst + (size_t(dstW) * dstH * 5) / 4;
    // Chroma position of the top-left corner: dstW 640 at x 10, y 4 gives 640 * 2 / 2 + 5 = 645.
    const size_t chromaOrigin = (size_t(dstW) * (y / 2)) / 2 + x / 2;
    for (int i = 0; i < blocksY; ++i) {
        for (int j = 0; j < blocksX; ++j) {
            int u = 0, v = 0;
            // Top left, top right, bottom left, bottom right.
            for (int k = 0; k < 4; ++k) {
                const int row = 2 * i + k / 2, col = 2 * j + k % 2;
                const unsigned char *p = src + row * srcStride + size_t(col) * bytesPerPixel;
                const int B = p[0], G = p[1], R = p[2];
                dst[size_t(y + row) * dstW + x + col] =
                    static_cast<unsigned char>(t.clip(t.tBY[B] + t.tGY[G] + t.tRY[R]));
                // Each pixel adds a quarter of its chroma, offset included, so four of them make
                // the block's mean. White gives (255 - 84 - 43) >> 2 = 32 for U, and four times 32
                // is the neutral 128.
                const int du = ((128 + B / 2) - t.tGU[G] - t.tRU[R]) >> 2;
                const int dv = ((128 + R / 2) - t.tGV[G] - t.tBV[B]) >> 2;
                u = k == 0 ? t.clip(du) : t.clip(u + du);
                v = k == 0 ? t.clip(dv) : t.clip(v + dv);
            }
            const size_t c = chromaOrigin + size_t(i) * (dstW / 2) + j;
            planeU[c] = static_cast<unsigned char>(u);
            planeV[c] = static_cast<unsigned char>(v);
        }
    }
}

} // namespace

// rgbToI420 calls this too, so the tables are ready even if nobody did so earlier. call_once makes
// concurrent first callers wait until they are filled.
void initColorLUT()
{
    std::call_once(g_tablesBuilt, buildTables);
}

namespace {
// The row stride of a source: packed rows when none is given.
size_t strideOf(int stride, int width, int bytesPerPixel)
{
    return stride > 0 ? size_t(stride) : size_t(width) * bytesPerPixel;
}
} // namespace

void colorConvYUYVtoYUV420(unsigned char *dst, const unsigned char *, const unsigned char *src, int width,
                           int height, int srcStride)
{
    packed422ToI420(dst, src, width, height, strideOf(srcStride, width, 2), 0, 2, 1, 3);
}

void colorConvUYVYtoYUV420(unsigned char *dst, const unsigned char *, const unsigned char *src, int width,
                           int height, int srcStride)
{
    packed422ToI420(dst, src, width, height, strideOf(srcStride, width, 2), 1, 3, 0, 2);
}

void colorConvBGR32toYUV420(unsigned char *dst, int dstW, int dstH, int x, int y, const unsigned char *src,
                            int srcW, int srcH, int srcStride)
{
    rgbToI420(dst, dstW, dstH, x, y, src, srcW, srcH, 4, strideOf(srcStride, srcW, 4));
}

void colorConvRGB24toYUV420(unsigned char *dst, int dstW, int dstH, int x, int y, const unsigned char *src,
                            int srcW, int srcH, int srcStride)
{
    rgbToI420(dst, dstW, dstH, x, y, src, srcW, srcH, 3, strideOf(srcStride, srcW, 3));
}

namespace {
// Clamps like a saturating 16-bit SIMD addition.
inline int sat16(int v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// The high half of a signed 16 by 16 bit product. The shift rounds down, so -1 times 1 gives -1,
// not 0.
inline int mulhi16(int a, int c)
{
    return (a * c) >> 16;
}

// The input is the channel value times 64; adding 32 rounds to nearest, so 100 (about 1.56)
// becomes 2.
inline uint32_t toByte(int v64)
{
    const int v = sat16(v64 + 32) >> 6;
    return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
} // namespace

// u16 and v16 are chroma samples times 16, so 2048 is neutral. After centring they span -2048 to
// 2032, and times 16 that still fits 16 bits. Luma 16 with neutral chroma gives opaque black.
uint32_t yuvToRgb32(int y, int u16, int v16)
{
    const int a = (y - 16) * 64;
    const int ty = a + mulhi16(a, kYFrac);
    const int u = u16 - 2048;
    const int v = v16 - 2048;
    const int r = sat16(ty + mulhi16(v * 16, kRV));
    const int g = sat16(sat16(ty - mulhi16(u * 16, kGU)) - mulhi16(v * 16, kGV));
    const int b = sat16(sat16(ty + u * 8) + mulhi16(u * 16, kBUFrac));
    return 0xff000000u | (toByte(r) << 16) | (toByte(g) << 8) | toByte(b);
}

namespace {
// Leaves the sum at four times the sample scale; its maximum of 1020 fits int16_t.
void blendRows(int16_t *out, const unsigned char *near, const unsigned char *far, int n)
{
    int i = 0;
#if defined(__SSE2__)
    i = blendRowsSse2(out, near, far, n);
#endif
    for (; i < n; ++i)
        out[i] = int16_t(3 * near[i] + far[i]);
}
} // namespace

// Even pixels lean on the chroma column to the left, odd ones on the right: x 5 uses 3 * u[2] +
// u[3]. Pixel 0 reads u[-1], so the caller must supply a padded row.
void yuvRowToRgb32(uint32_t *out, const unsigned char *y, const int16_t *u, const int16_t *v, int from, int width)
{
    for (int x = from; x < width; ++x) {
        const int c = x / 2;
        const int side = x % 2 ? c + 1 : c - 1;
        out[x] = yuvToRgb32(y[x], 3 * u[c] + u[side], 3 * v[c] + v[side]);
    }
}

void colorConvYUV420toRGB32(uint32_t *dst, int dstStride, const unsigned char *y, int yStride,
                            const unsigned char *u, const unsigned char *v, int chromaStride, int chromaW,
                            int chromaH, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const bool grey = chromaW <= 0 || chromaH <= 0;
    const int cw = grey ? 1 : chromaW;
    // Each chroma row after the vertical blend (x4), from one column before
    // the first to past the last that a row of `width` reaches, edges repeated,
    // so the horizontal blend needs no edge tests.
    const int columns = std::max(cw, (width + 1) / 2) + kRowPad;
    // The extra element in front makes index -1 valid for tu and tv.
    std::vector<int16_t> rowU(size_t(columns) + 1), rowV(size_t(columns) + 1);
    int16_t *tu = rowU.data() + 1;
    int16_t *tv = rowV.data() + 1;
    for (int j = 0; j < height; ++j) {
        if (grey) {
            // Neutral chroma at the vertical blend's scale: 512 becomes 3 * 512 + 512 = 2048 in
            // the horizontal blend.
            tu[0] = tv[0] = 4 * 128;
        } else {
            // Luma row 2m sits a quarter chroma row above chroma row m, 2m+1 a
            // quarter below.
            const int m = std::min(j / 2, chromaH - 1);
            const int n = std::clamp(j % 2 ? m + 1 : m - 1, 0, chromaH - 1);
            const unsigned char *um = u + size_t(m) * chromaStride, *un = u + size_t(n) * chromaStride;
            const unsigned char *vm = v + size_t(m) * chromaStride, *vn = v + size_t(n) * chromaStride;
            blendRows(tu, um, un, cw);
            blendRows(tv, vm, vn, cw);
        }
        tu[-1] = tu[0];
        tv[-1] = tv[0];
        // Must follow the blend, as it repeats the last real column over the padding. In the grey
        // case cw is 1, so the single value fills the row.
        std::fill(tu + cw, tu + columns, tu[cw - 1]);
        std::fill(tv + cw, tv + columns, tv[cw - 1]);
        auto *out = reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(dst) + size_t(j) * dstStride);
        const unsigned char *ly = y + size_t(j) * yStride;
        int done = 0;
#if defined(__SSE2__)
        done = yuvRowToRgb32Sse2(out, ly, tu, tv, width);
#endif
        yuvRowToRgb32(out, ly, tu, tv, done, width);
    }
}

// Reads source rows 2j and 2j + 1, so the source needs twice dstH rows. Samples 10, 11, 12 and 14
// give (47 + 2) >> 2 = 12.
void halvePlane(unsigned char *dst, int dstStride, const unsigned char *src, int srcStride, int dstW, int dstH)
{
    for (int j = 0; j < dstH; ++j) {
        const unsigned char *a = src + size_t(2 * j) * srcStride;
        const unsigned char *b = a + srcStride;
        unsigned char *out = dst + size_t(j) * dstStride;
        int x = 0;
#if defined(__SSE2__)
        x = halveRowSse2(out, a, b, dstW);
#endif
        for (; x < dstW; ++x)
            out[x] = static_cast<unsigned char>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}
