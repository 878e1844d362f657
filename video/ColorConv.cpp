#include "ColorConv.h"

#include <mutex>

namespace {

struct ColorTables {
    int tBY[256], tGY[256], tRY[256], tGU[256], tRU[256], tBV[256], tGV[256];
    unsigned char clipStore[1024];  // indices -512..511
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
    if (x + 2 * blocksX > dstW)
        blocksX = (dstW - x) / 2;
    if (y + 2 * blocksY > dstH)
        blocksY = (dstH - y) / 2;
    if (blocksX <= 0 || blocksY <= 0)
        return;
    unsigned char *planeU = dst + size_t(dstW) * dstH;
    unsigned char *planeV = dst + (size_t(dstW) * dstH * 5) / 4;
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
