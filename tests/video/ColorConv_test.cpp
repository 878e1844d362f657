// Capture-format conversion to I420: packed 4:2:2 layouts, and RGB pixels
// against the analytic full-range formula. Drawing conversion from I420 to
// RGB against FFmpeg's swscale, the chroma siting of a linear texture lookup,
// and the SIMD rows against the portable ones.

#include "video/ColorConv.h"
#include "video/ColorConvRows.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Each byte of the source encodes its row and position, so a byte read from the wrong place shows
// up as a wrong number. Luma stays at or below 35, U runs from 100 to 132 and V from 200 to 232,
// so the three ranges never overlap.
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
                // Start of pixel pair p in row r. A pair is two pixels in four bytes, so row 1,
                // pair 2 starts at (6 + 4) * 2 = 20.
                unsigned char *q = &src[(r * w + 2 * p) * 2];
                q[c.y0] = static_cast<unsigned char>(10 * r + 2 * p);
                q[c.y1] = static_cast<unsigned char>(10 * r + 2 * p + 1);
                q[c.u] = static_cast<unsigned char>(100 + 10 * r + p);  // second rows differ
                q[c.v] = static_cast<unsigned char>(200 + 10 * r + p);
            }
        // No expected value equals the filler 0xEE (238), so a byte the conversion leaves
        // unwritten fails the comparison.
        std::vector<unsigned char> dst(w * h * 3 / 2, 0xEE);
        c.conv(dst.data(), nullptr, src.data(), w, h, 0);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(dst[r * w + x], 10 * r + x);
        for (int r = 0; r < h / 2; ++r)
            for (int p = 0; p < w / 2; ++p) {
                // Chroma row r must come from source row 2r, hence 20 * r. For r = 0, p = 0 the
                // rows hold 100 and 110: taking the first gives 100, while averaging the pair
                // would give 105 and fail.
                EXPECT_EQ(dst[w * h + r * (w / 2) + p], 100 + 20 * r + p);
                // V follows U directly: 24 luma bytes, 6 of U, then V from offset 30.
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
    // White gives 254 and not 255 because each weighted channel is truncated before the sum: 76 +
    // 149 + 29. All channels are equal here, so this test cannot notice swapped channels; the
    // random pixels of the next one can.
    const Case cases[] = {{255, 255, 255, 254, 128, 128}, {0, 0, 0, 0, 128, 128}};
    for (const Case &c : cases) {
        for (int bpp : {3, 4}) {
            std::vector<unsigned char> src(2 * 2 * bpp, 0);
            for (int i = 0; i < 4; ++i) {
                src[i * bpp] = c.b;
                src[i * bpp + 1] = c.g;
                src[i * bpp + 2] = c.r;
            }
            // A 2x2 picture in I420 is four luma bytes, then a single U and a single V.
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
    // The fixed seed gives the same pixels on every run, so a failure can be repeated.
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
            // Channel 2 is red and channel 0 blue, as the bytes lie in B, G, R order. The
            // tolerance of 3 leaves room for three truncated terms, which lose less than 1 each.
            const double yRef = 0.299 * pix(sx, sy, 2) + 0.587 * pix(sx, sy, 1) + 0.114 * pix(sx, sy, 0);
            EXPECT_NEAR(got, yRef, 3.0) << x << "," << y;
        }
    const unsigned char *u = dst.data() + dw * dh, *v = u + dw * dh / 4;
    for (int cy = 0; cy < dh / 2; ++cy)
        for (int cx = 0; cx < dw / 2; ++cx) {
            // The place at half size: chroma columns 2 to 6 and rows 1 to 3. Position and size are
            // all even, so each chroma sample belongs wholly to the picture or wholly to the
            // surroundings.
            const bool inside = cx >= px / 2 && cx < (px + sw) / 2 && cy >= py / 2 && cy < (py + sh) / 2;
            if (!inside) {
                EXPECT_EQ(u[cy * dw / 2 + cx], 0xEE);
                EXPECT_EQ(v[cy * dw / 2 + cx], 0xEE);
                continue;
            }
            double uRef = 0, vRef = 0;
            for (int k = 0; k < 4; ++k) {
                // k walks the 2x2 block behind one chroma sample, k % 2 being the column and k / 2
                // the row. For cx = 3, cy = 2, k = 3 that is source pixel (3, 3). The reference is
                // the mean of the four pixels' chroma.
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
    // The picture takes 96 bytes; the 64 after it are a guard that must keep the filler. At (4, 6)
    // only 4x2 pixels of the 16x16 source fit.
    std::vector<unsigned char> dst(dw * dh * 3 / 2 + 64, 0xEE);
    colorConvRGB24toYUV420(dst.data(), dw, dh, 4, 6, src.data(), 16, 16);
    for (size_t i = dw * dh * 3 / 2; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
    EXPECT_NE(dst[6 * dw + 4], 0xEE);  // the part that fits is converted
}

// A w x h I420 picture as the video items hold it: Y rows of yStride, then
// U and V of w/2 x h/2 at cStride.
struct Planes {
    int w, h, yStride, cStride;
    std::vector<unsigned char> y, u, v;
    // The strides are wider than the rows, so code that steps by width instead of stride reads the
    // wrong samples. Chroma starts at 128, which is neutral, and a picture one row high still gets
    // a chroma row.
    Planes(int w_, int h_) : w(w_), h(h_), yStride(w_ + 3), cStride(w_ / 2 + 5)
    {
        y.assign(size_t(yStride) * h, 0);
        u.assign(size_t(cStride) * std::max(1, h / 2), 128);
        v = u;
    }
    // The chroma size is passed rounded down, so a 37x19 picture has 18x9 chroma samples and its
    // last column and row have none of their own.
    std::vector<uint32_t> toRgb() const
    {
        std::vector<uint32_t> out(size_t(w) * h, 0);
        colorConvYUV420toRGB32(out.data(), w * 4, y.data(), yStride, u.data(), v.data(), cStride, w / 2, h / 2, w,
                               h);
        return out;
    }
};

// A shift of 0 gives blue, 8 green and 16 red; the top byte is alpha.
int channel(uint32_t px, int shift)
{
    return int((px >> shift) & 0xff);
}

// With flat chroma, neither its siting nor its plane size can affect the result. That makes the
// comparison fair although swscale gets 19x10 chroma samples and our side 18x9.
TEST(ColorConv, DrawingMatchesSwscaleWhereChromaIsFlat)
{
    // Red, blue, grey, the corners of the chroma square; luma over its whole
    // range, below black and above white included.
    const int cases[][2] = {{90, 240}, {240, 110}, {128, 128}, {16, 16}, {240, 240}, {16, 240}, {240, 16}};
    const int w = 37, h = 19;
    std::mt19937 rng(7);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "U " << c[0] << " V " << c[1]);
        Planes p(w, h);
        for (auto &b : p.y)
            b = static_cast<unsigned char>(rng());
        std::fill(p.u.begin(), p.u.end(), c[0]);
        std::fill(p.v.begin(), p.v.end(), c[1]);
        const std::vector<uint32_t> ours = p.toRgb();

        // swscale's planes: chroma of (w + 1) / 2 x (h + 1) / 2.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::vector<unsigned char> su(size_t(cw) * ch, c[0]), sv(size_t(cw) * ch, c[1]);
        const uint8_t *src[4] = {p.y.data(), su.data(), sv.data(), nullptr};
        const int srcStride[4] = {p.yStride, cw, cw, 0};
        std::vector<uint8_t> theirs(size_t(w) * h * 4);
        uint8_t *dst[4] = {theirs.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {w * 4, 0, 0, 0};
        SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                         SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        ASSERT_EQ(sws_scale(sws, src, srcStride, 0, h, dst, dstStride), h);
        sws_freeContext(sws);
        int worst = 0;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t *t = &theirs[size_t(i) * 4];  // B, G, R, A
            // Our pixels are taken apart by shifts, swscale's by byte position. The largest
            // difference over all pixels and channels is kept, so one bad pixel is enough to fail.
            worst = std::max({worst, std::abs(channel(ours[i], 0) - t[0]), std::abs(channel(ours[i], 8) - t[1]),
                              std::abs(channel(ours[i], 16) - t[2])});
            ASSERT_EQ(ours[i] >> 24, 0xffu);
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(ColorConv, DrawingSitesChromaBetweenItsLumaAsALinearLookup)
{
    // Chroma columns 0-1 blue-ish, 2-3 red-ish (rows alike): luma column x
    // reads chroma at x / 2 - 1/4, so the two sides meet 3:1 across the edge.
    Planes p(8, 4);
    std::fill(p.y.begin(), p.y.end(), 126);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            p.u[size_t(r) * p.cStride + c] = c < 2 ? 200 : 56;
    const std::vector<uint32_t> rgb = p.toRgb();
    // Column 3 reads chroma at 3 / 2 - 1/4 = 1.25, a quarter of the way from column 1 to 2; column
    // 4 reads at 1.75. Column 0 would read at -0.25 and takes the edge sample.
    const double weightRight[8] = {0, 0, 0, 0.25, 0.75, 1, 1, 1};
    for (int x = 0; x < 8; ++x) {
        const double u = 200 + (56 - 200) * weightRight[x];
        // V stays neutral, so blue depends on Y and U alone. At x = 3, U is 164 and blue about
        // 200.7; at x = 4, U is 92 and blue about 55.4. The outer columns leave the byte range
        // (about 273 and -17), hence the clamp below.
        const double b = 1.164 * (126 - 16) + 2.017 * (u - 128);
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(channel(rgb[size_t(row) * 8 + x], 0), std::clamp(b, 0.0, 255.0), 1.5) << x;
    }
}

TEST(ColorConv, HalvedPlanesAreRoundedMeansOfTheirBlocks)
{
    std::mt19937 rng(3);
    for (const int dw : {3, 16, 40}) {
        const int sw = 2 * dw + 1, sh = 7, dh = 3;  // the odd column and row are left out
        std::vector<unsigned char> src(size_t(sw + 2) * sh);
        for (auto &b : src)
            b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> dst(size_t(dw) * dh);
        halvePlane(dst.data(), dw, src.data(), sw + 2, dw, dh);
        for (int j = 0; j < dh; ++j)
            for (int x = 0; x < dw; ++x) {
                const unsigned char *a = &src[size_t(2 * j) * (sw + 2) + 2 * x];
                const unsigned char *b = a + sw + 2;
                // Adding 2 before the division rounds halves up: a block of 1, 2, 2, 1 has the
                // mean 1.5 and gives 2, where plain division would give 1.
                ASSERT_EQ(dst[size_t(j) * dw + x], (a[0] + a[1] + b[0] + b[1] + 2) / 4) << dw << " " << x;
            }
    }
}

#if defined(__SSE2__)
TEST(ColorConv, SimdRowsGiveThePortablePixels)
{
    std::mt19937 rng(11);
    // Widths with and without a remainder after blocks of 16: 16 and 48 leave none, 17 leaves one
    // pixel and 333 leaves 13.
    for (const int width : {16, 17, 48, 333}) {
        SCOPED_TRACE(width);
        std::vector<unsigned char> y(static_cast<size_t>(width));
        for (auto &b : y)
            b = static_cast<unsigned char>(rng());
        // Blended chroma (x4) with one column before and kRowPad after.
        const int columns = (width + 1) / 2 + kRowPad;
        // One extra element in front: the rows get data() + 1 as column 0, so column -1 is still
        // inside the vector.
        std::vector<int16_t> u(size_t(columns) + 1), v(size_t(columns) + 1);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = int16_t(rng() % 1021);
            v[i] = int16_t(i % 3 ? rng() % 1021 : (i % 2 ? 0 : 1020));  // extremes saturate
        }
        std::vector<uint32_t> simd(static_cast<size_t>(width)), portable(static_cast<size_t>(width));
        const int done = yuvRowToRgb32Sse2(simd.data(), y.data(), u.data() + 1, v.data() + 1, width);
        EXPECT_EQ(done, width / 16 * 16);
        // The portable row continues where the SIMD one stopped, at 320 for a width of 333; at
        // width 16 its range is empty. The joined row must equal the all-portable one exactly,
        // with no tolerance.
        yuvRowToRgb32(simd.data(), y.data(), u.data() + 1, v.data() + 1, done, width);
        yuvRowToRgb32(portable.data(), y.data(), u.data() + 1, v.data() + 1, 0, width);
        EXPECT_EQ(simd, portable);

        std::vector<unsigned char> near(static_cast<size_t>(width)), far(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i)
            near[i] = static_cast<unsigned char>(rng()), far[i] = static_cast<unsigned char>(rng());
        // Weights of 3 and 1 reach 4 * 255 = 1020, which needs more than a byte; the chroma above
        // uses the same range.
        std::vector<int16_t> blended(static_cast<size_t>(width));
        const int blendedDone = blendRowsSse2(blended.data(), near.data(), far.data(), width);
        for (int i = 0; i < blendedDone; ++i)
            ASSERT_EQ(blended[i], 3 * near[i] + far[i]);
        // The loop above checks only as many elements as the call reports, so without this a
        // return of 0 would pass unnoticed.
        EXPECT_EQ(blendedDone, width / 16 * 16);
    }
}
#endif

} // namespace
