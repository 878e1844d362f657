#include "FrameConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
constexpr int kMinWidth = 128;
constexpr int kMinHeight = 96;
constexpr long kMaxPixels = 5529600;

constexpr unsigned char kBorderY = 212;
constexpr unsigned char kBorderU = 126;
constexpr unsigned char kBorderV = 129;

// Enlargement factor for a scale ratio of at least 1.
int repeatFactor(float u)
{
    if (u < 2)
        return 1;
    if (u >= 6)
        return 6;
    return int(u);
}

// Copies cols x rows samples of the source enlarged r times, starting at
// (srcCol, srcRow) of the enlargement, to (dstCol, dstRow) of the target.
void placePlane(const unsigned char *src, int sw, int sh, int r, int srcCol, int srcRow, unsigned char *dst,
                int dstStride, int dstCol, int dstRow, int cols, int rows)
{
    if (sw < 1 || sh < 1 || cols < 1 || rows < 1)
        return;
    for (int y = 0; y < rows; ++y) {
        const unsigned char *s = src + size_t(std::min((srcRow + y) / r, sh - 1)) * sw;
        unsigned char *d = dst + size_t(dstRow + y) * dstStride + dstCol;
        if (r == 1 && srcCol + cols <= sw) {
            std::memcpy(d, s + srcCol, cols);
            continue;
        }
        for (int x = 0; x < cols; ++x)
            d[x] = s[std::min((srcCol + x) / r, sw - 1)];
    }
}

void copyRect(const unsigned char *src, int srcStride, unsigned char *dst, int dstStride, int width, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, width);
}
} // namespace

namespace MyImageScale {

std::vector<int> qimageCalcApoints(int s, int d)
{
    std::vector<int> points(d);
    const int step = int((long(s) << 16) / d);
    const int Cp = ((d << 14) / s) + 1;
    int pos = 0;
    for (int i = 0; i < d; ++i, pos += step) {
        const int ap = ((256 - ((pos >> 8) & 255)) * Cp) >> 8;
        points[i] = (Cp << 16) | ap;
    }
    return points;
}

ScaleInfo qimageCalcScaleInfo(int sw, int sh, int dw, int dh)
{
    ScaleInfo info;
    info.xpoints.resize(dw);
    info.ypoints.resize(dh);
    const long xstep = (long(sw) << 16) / dw;
    const long ystep = (long(sh) << 16) / dh;
    for (int j = 0; j < dw; ++j)
        info.xpoints[j] = int((j * xstep) >> 16);
    for (int i = 0; i < dh; ++i)
        info.ypoints[i] = int((i * ystep) >> 16);
    info.xapoints = qimageCalcApoints(sw, dw);
    info.yapoints = qimageCalcApoints(sh, dh);
    return info;
}

} // namespace MyImageScale

namespace {
// Weighted sum along one row, in units of 32 per sample value. The index is
// kept inside the row: the weights of the last target column may reach one
// sample past it.
int rowSum(const unsigned char *row, int sw, int x0, int apoint)
{
    const int ap = apoint & 0xffff, Cp = apoint >> 16;
    int x = x0;
    int v = (row[x] * ap) >> 9;
    int rest = 16384 - ap;
    for (; rest > Cp; rest -= Cp)
        v += (row[std::min(++x, sw - 1)] * Cp) >> 9;
    if (rest > 0)
        v += (row[std::min(++x, sw - 1)] * rest) >> 9;
    return v;
}
} // namespace

void qSmoothScaleImage(const unsigned char *src, int sw, int sh, unsigned char *dst, int dw, int dh)
{
    if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1 || dw > sw || dh > sh)
        return;
    const MyImageScale::ScaleInfo info = MyImageScale::qimageCalcScaleInfo(sw, sh, dw, dh);
    for (int i = 0; i < dh; ++i) {
        const int yap = info.yapoints[i] & 0xffff, Cy = info.yapoints[i] >> 16;
        const int y0 = info.ypoints[i];
        unsigned char *out = dst + size_t(i) * dw;
        for (int j = 0; j < dw; ++j) {
            const int x0 = info.xpoints[j], xap = info.xapoints[j];
            int y = y0;
            long v = (long(rowSum(src + size_t(y) * sw, sw, x0, xap)) * yap) >> 14;
            int rest = 16384 - yap;
            for (; rest > Cy; rest -= Cy)
                v += (long(rowSum(src + size_t(std::min(++y, sh - 1)) * sw, sw, x0, xap)) * Cy) >> 14;
            if (rest > 0)
                v += (long(rowSum(src + size_t(std::min(++y, sh - 1)) * sw, sw, x0, xap)) * rest) >> 14;
            out[j] = static_cast<unsigned char>(std::min<long>(v >> 5, 255));
        }
    }
}

frame_converter::frame_converter(int width, int height)
    : m_W(std::max(width, 2) & ~1), m_H(std::max(height, 2) & ~1), m_work(size_t(m_W) * m_H * 4, 0)
{
    std::fill(m_work.begin(), m_work.begin() + (size_t(m_W) * m_H * 3) / 2, 128);
}

unsigned char *frame_converter::work(size_t bytes)
{
    if (m_work.size() < bytes)
        m_work.resize(bytes);
    return m_work.data();
}

bool frame_converter::convertFrame(int w, int h, const unsigned char *src, unsigned char *dst)
{
    if (!dst)
        return false;
    if (!src || w < kMinWidth || h < kMinHeight || long(w) * h > kMaxPixels) {
        std::memset(dst, 128, (size_t(m_W) * m_H * 3) / 2);
        return false;
    }
    const float sW = float(m_W) / w;
    const float sH = float(m_H) / h;
    if (sW < 1 && sH < 1)
        reduceAndCut(w, h, src, dst);
    else
        enlargeAndPlace(w, h, sW, sH, src, dst);
    return true;
}

void frame_converter::reduceInto(const unsigned char *src, int w, int h, int tw, int th, unsigned char **y,
                                 unsigned char **u, unsigned char **v)
{
    // Y, then U at tw x th, then V at 5/4 of that, in the work buffer.
    *y = work((size_t(tw) * th * 3) / 2 + tw);
    *u = *y + size_t(tw) * th;
    *v = *y + (size_t(th) * tw * 5) / 4;
    const unsigned char *srcU = src + size_t(w) * h;
    const unsigned char *srcV = srcU + size_t(w / 2) * (h / 2);
    qSmoothScaleImage(src, w, h, *y, tw, th);
    qSmoothScaleImage(srcU, w / 2, h / 2, *u, tw / 2, th / 2);
    qSmoothScaleImage(srcV, w / 2, h / 2, *v, tw / 2, th / 2);
}

void frame_converter::reduceAndCut(int w, int h, const unsigned char *src, unsigned char *dst)
{
    const int W = m_W, H = m_H;
    unsigned char *dstU = dst + size_t(W) * H;
    unsigned char *dstV = dstU + size_t(W / 2) * (H / 2);
    if (float(W) / H >= float(w) / h) {
        // Reduce to the target width; the height still covers the target.
        int hs = int(uint16_t((long(h) * W / w) & ~3));
        hs = std::max(hs, H);
        unsigned char *buf, *bufU, *bufV;
        reduceInto(src, w, h, W, hs, &buf, &bufU, &bufV);
        const int row = (hs - H) / 2;
        const int crow = (hs / 2 - H / 2) / 2;
        std::memcpy(dst, buf + size_t(row) * W, size_t(W) * H);
        std::memcpy(dstU, bufU + size_t(crow) * (W / 2), size_t(W / 2) * (H / 2));
        std::memcpy(dstV, bufV + size_t(crow) * (W / 2), size_t(W / 2) * (H / 2));
    } else {
        // Reduce to the target height; the width still covers the target.
        int ws = int(uint16_t((long(w) * H / h) & ~1));
        ws = std::max(ws, W);
        unsigned char *buf, *bufU, *bufV;
        reduceInto(src, w, h, ws, H, &buf, &bufU, &bufV);
        const int col = (ws - W) / 2;
        const int ccol = (ws / 2 - W / 2) / 2;
        copyRect(buf + col, ws, dst, W, W, H);
        copyRect(bufU + ccol, ws / 2, dstU, W / 2, W / 2, H / 2);
        copyRect(bufV + ccol, ws / 2, dstV, W / 2, W / 2, H / 2);
    }
}

void frame_converter::enlargeAndPlace(int w, int h, float sW, float sH, const unsigned char *src,
                                      unsigned char *dst)
{
    const int W = m_W, H = m_H;
    const float u = (sW >= 1 && sH >= 1) ? std::min(sW, sH) : (sW >= 1 ? sW : sH);
    const int r = repeatFactor(u);
    // The enlarged picture (w2 x h2) is never built: each target sample reads
    // its source sample directly, so a source much wider than the target
    // whose height is enlarged needs no room for the whole enlargement.
    const int w2 = w * r, h2 = h * r;

    // Rows: the middle H of a taller picture when the width matches, else
    // its first H; a shorter one is centred. Columns: the middle W of a wider
    // picture; a narrower one is centred.
    int dstRow, srcRow, rows;
    if (h2 >= H) {
        dstRow = 0;
        srcRow = W == w2 ? (h2 - H) / 2 : 0;
        rows = H;
    } else {
        dstRow = (H - h2) / 2;
        srcRow = 0;
        rows = 2 * (h2 / 2);
    }
    int dstCol, srcCol, cols;
    if (w2 >= W) {
        dstCol = 0;
        srcCol = (w2 - W) / 2;
        cols = W;
    } else {
        dstCol = (W - w2) / 2;
        srcCol = 0;
        cols = w2;
    }

    unsigned char *dstU = dst + size_t(W) * H;
    unsigned char *dstV = dstU + size_t(W / 2) * (H / 2);
    if (rows < H || cols < W) {
        std::memset(dst, kBorderY, size_t(W) * H);
        std::memset(dstU, kBorderU, size_t(W / 2) * (H / 2));
        std::memset(dstV, kBorderV, size_t(W / 2) * (H / 2));
    }
    const unsigned char *srcU = src + size_t(w) * h;
    const unsigned char *srcV = srcU + size_t(w / 2) * (h / 2);
    placePlane(src, w, h, r, srcCol, srcRow, dst, W, dstCol, dstRow, cols, rows);
    const int cw = w / 2, ch = h / 2;
    const int ccols = std::min(cols / 2, W / 2 - dstCol / 2), crows = rows / 2;
    placePlane(srcU, cw, ch, r, srcCol / 2, srcRow / 2, dstU, W / 2, dstCol / 2, dstRow / 2, ccols, crows);
    placePlane(srcV, cw, ch, r, srcCol / 2, srcRow / 2, dstV, W / 2, dstCol / 2, dstRow / 2, ccols, crows);
}
