// Capture-format conversion to I420: packed 4:2:2 layouts, and RGB pixels
// against the analytic full-range formula.

#include "video/ColorConv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(ColorConv, Packed422TakesChromaOfFirstRowOfEachPair)
{
    struct Case {
        const char *name;
        void (*conv)(unsigned char *, const unsigned char *, const unsigned char *, int, int, int);
        int y0, u, y1, v;  // byte positions in a pixel pair
    };
    const Case cases[] = {{"YUYV", colorConvYUYVtoYUV420, 0, 1, 2, 3}, {"UYVY", colorConvUYVYtoYUV420, 1, 0, 3, 2}};
    const int w = 6, h = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src(w * h * 2);
        for (int r = 0; r < h; ++r)
            for (int p = 0; p < w / 2; ++p) {
                unsigned char *q = &src[(r * w + 2 * p) * 2];
                q[c.y0] = static_cast<unsigned char>(10 * r + 2 * p);
                q[c.y1] = static_cast<unsigned char>(10 * r + 2 * p + 1);
                q[c.u] = static_cast<unsigned char>(100 + 10 * r + p);  // second rows differ
                q[c.v] = static_cast<unsigned char>(200 + 10 * r + p);
            }
        std::vector<unsigned char> dst(w * h * 3 / 2, 0xEE);
        c.conv(dst.data(), nullptr, src.data(), w, h, 0);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(dst[r * w + x], 10 * r + x);
        for (int r = 0; r < h / 2; ++r)
            for (int p = 0; p < w / 2; ++p) {
                EXPECT_EQ(dst[w * h + r * (w / 2) + p], 100 + 20 * r + p);
                EXPECT_EQ(dst[w * h + w * h / 4 + r * (w / 2) + p], 200 + 20 * r + p);
            }
    }
}

TEST(ColorConv, UniformBlocksGiveTheirKnownValues)
{
    struct Case {
        unsigned char b, g, r;
        int y, u, v;
    };
    const Case cases[] = {{255, 255, 255, 254, 128, 128}, {0, 0, 0, 0, 128, 128}};
    for (const Case &c : cases) {
        for (int bpp : {3, 4}) {
            std::vector<unsigned char> src(2 * 2 * bpp, 0);
            for (int i = 0; i < 4; ++i) {
                src[i * bpp] = c.b;
                src[i * bpp + 1] = c.g;
                src[i * bpp + 2] = c.r;
            }
            std::vector<unsigned char> dst(6);
            if (bpp == 4)
                colorConvBGR32toYUV420(dst.data(), 2, 2, 0, 0, src.data(), 2, 2);
            else
                colorConvRGB24toYUV420(dst.data(), 2, 2, 0, 0, src.data(), 2, 2);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(dst[i], c.y);
            EXPECT_EQ(dst[4], c.u);
            EXPECT_EQ(dst[5], c.v);
        }
    }
}

TEST(ColorConv, RgbPicturesFollowTheFullRangeFormulaAtTheirPlace)
{
    // A 10x6 picture placed at (4, 2) of a 16x10 destination; everything
    // outside its place stays untouched.
    const int sw = 10, sh = 6, dw = 16, dh = 10, px = 4, py = 2;
    std::mt19937 rng(7);
    std::vector<unsigned char> src(sw * sh * 4);
    for (auto &b : src)
        b = static_cast<unsigned char>(rng());
    std::vector<unsigned char> dst(dw * dh * 3 / 2, 0xEE);
    colorConvBGR32toYUV420(dst.data(), dw, dh, px, py, src.data(), sw, sh);
    auto pix = [&](int x, int y, int c) { return double(src[(y * sw + x) * 4 + c]); };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const bool inside = x >= px && x < px + sw && y >= py && y < py + sh;
            const int got = dst[y * dw + x];
            if (!inside) {
                EXPECT_EQ(got, 0xEE);
                continue;
            }
            const int sx = x - px, sy = y - py;
            const double yRef = 0.299 * pix(sx, sy, 2) + 0.587 * pix(sx, sy, 1) + 0.114 * pix(sx, sy, 0);
            EXPECT_NEAR(got, yRef, 3.0) << x << "," << y;
        }
    const unsigned char *u = dst.data() + dw * dh, *v = u + dw * dh / 4;
    for (int cy = 0; cy < dh / 2; ++cy)
        for (int cx = 0; cx < dw / 2; ++cx) {
            const bool inside = cx >= px / 2 && cx < (px + sw) / 2 && cy >= py / 2 && cy < (py + sh) / 2;
            if (!inside) {
                EXPECT_EQ(u[cy * dw / 2 + cx], 0xEE);
                EXPECT_EQ(v[cy * dw / 2 + cx], 0xEE);
                continue;
            }
            double uRef = 0, vRef = 0;
            for (int k = 0; k < 4; ++k) {
                const int sx = 2 * (cx - px / 2) + k % 2, sy = 2 * (cy - py / 2) + k / 2;
                const double B = pix(sx, sy, 0), G = pix(sx, sy, 1), R = pix(sx, sy, 2);
                uRef += (128 + 0.5 * B - 0.3316 * G - 0.169 * R) / 4;
                vRef += (128 + 0.5 * R - 0.4186 * G - 0.0813 * B) / 4;
            }
            EXPECT_NEAR(u[cy * dw / 2 + cx], uRef, 3.0);
            EXPECT_NEAR(v[cy * dw / 2 + cx], vRef, 3.0);
        }
}

TEST(ColorConv, PlacementOutsideTheDestinationWritesNothingOutside)
{
    const int dw = 8, dh = 8;
    std::vector<unsigned char> src(16 * 16 * 3, 90);
    std::vector<unsigned char> dst(dw * dh * 3 / 2 + 64, 0xEE);
    colorConvRGB24toYUV420(dst.data(), dw, dh, 4, 6, src.data(), 16, 16);
    for (size_t i = dw * dh * 3 / 2; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
    EXPECT_NE(dst[6 * dw + 4], 0xEE);  // the part that fits is converted
}

} // namespace
