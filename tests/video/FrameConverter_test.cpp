// Fitting camera pictures to the coded size: reduction and cutting, enlarging
// and letterboxing, refusal.

#include "video/FrameConverter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// One I420 block without gaps: w * h luma bytes, then U, then V, each (w / 2) * (h / 2). The total
// of w * h * 3 / 2 fits this layout for even sizes only, and the accessors check no bounds. Chroma
// coordinates count chroma samples, not luma pixels.
struct Picture {
    int w, h;
    std::vector<unsigned char> data;
    Picture(int w_, int h_) : w(w_), h(h_), data(size_t(w_) * h_ * 3 / 2) {}
    unsigned char *y() { return data.data(); }
    unsigned char *u() { return data.data() + w * h; }
    unsigned char *v() { return u() + (w / 2) * (h / 2); }
    unsigned char &Y(int x, int r) { return y()[r * w + x]; }
    unsigned char &U(int x, int r) { return u()[r * (w / 2) + x]; }
    unsigned char &V(int x, int r) { return v()[r * (w / 2) + x]; }
};

// Y carries its column (scaled), U its row, V a constant.
Picture pattern(int w, int h)
{
    Picture p(w, h);
    // Dividing by w - 1 makes the ramp end at exactly 255: at width 1280, column 0 holds 0 and
    // column 1279 holds 255. A luma value therefore tells which source column it came from.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            p.Y(x, r) = static_cast<unsigned char>(x * 255 / (w - 1));
    for (int r = 0; r < h / 2; ++r)
        for (int x = 0; x < w / 2; ++x) {
            p.U(x, r) = static_cast<unsigned char>(r * 255 / (h / 2 - 1));
            p.V(x, r) = 77;
        }
    return p;
}

TEST(FrameConverter, ReductionKeepsUniformPlanesAndAveragesExactHalves)
{
    Picture src(1280, 960);
    for (int r = 0; r < 960; ++r)
        for (int x = 0; x < 1280; ++x)
            src.Y(x, r) = static_cast<unsigned char>((x * 7 + r * 13) & 0xff);
    // U and V lie next to each other, 640x480 each here, so one fill covers both.
    std::fill(src.u(), src.u() + 640 * 480 * 2, 150);
    Picture dst(640, 480);
    frame_converter fc(640, 480);
    ASSERT_TRUE(fc.convertFrame(1280, 960, src.data.data(), dst.data.data()));
    for (int r = 0; r < 480; r += 7)
        for (int x = 0; x < 640; x += 5) {
            // Each output sample stands for a 2x2 source block. The integer division drops up to
            // 0.75, which the tolerance of 1 allows for.
            const int box = (src.Y(2 * x, 2 * r) + src.Y(2 * x + 1, 2 * r) + src.Y(2 * x, 2 * r + 1) +
                             src.Y(2 * x + 1, 2 * r + 1)) / 4;
            ASSERT_NEAR(dst.Y(x, r), box, 1) << x << "," << r;
        }
    for (int i = 0; i < 320 * 240 * 2; ++i)
        ASSERT_NEAR(dst.u()[i], 150, 1);
}

TEST(FrameConverter, WideCameraPictureIsReducedToTheHeightAndCutAroundTheCentre)
{
    // 1280x720 to 640x480: reduced to 852x480, columns 106..745 kept.
    Picture src = pattern(1280, 720);
    Picture dst(640, 480);
    frame_converter fc(640, 480);
    ASSERT_TRUE(fc.convertFrame(1280, 720, src.data.data(), dst.data.data()));
    const double scale = 1280.0 / 852;
    for (int x : {0, 100, 320, 639}) {
        // Maps the centre of an output column back to the source. For x = 0 that is 106.5 * 1.5023
        // - 0.5 = 159.5, so a luma of about 31.8 is expected; a cut that started at column 0 would
        // give about 0.
        const double srcCol = (x + 106 + 0.5) * scale - 0.5;
        EXPECT_NEAR(dst.Y(x, 240), srcCol * 255 / 1279, 3) << x;
    }
    // Chroma rows are not cut: the row pattern spans the whole height.
    EXPECT_NEAR(dst.U(10, 0), 0, 2);
    EXPECT_NEAR(dst.U(10, 239), 255, 3);
    EXPECT_NEAR(dst.V(100, 100), 77, 1);
}

TEST(FrameConverter, SmallPicturesAreEnlargedOrLetterboxed)
{
    struct Case {
        int sw, sh, dw, dh;
        int row, col, r;  // where the picture lands and its repeat factor
    };
    // The repeat factor is a whole number that fits both directions. In the last case 640 / 160
    // allows 4 but 400 / 120 only 3; the 480x360 result leaves (640 - 480) / 2 = 80 columns and
    // (400 - 360) / 2 = 20 rows on each side.
    const Case cases[] = {
        {320, 240, 1280, 960, 0, 0, 4},   // every sample a 4x4 block
        {640, 480, 1280, 720, 120, 320, 1},
        {640, 200, 640, 480, 140, 0, 1},
        {160, 120, 640, 400, 20, 80, 3},  // enlarged 3x to 480x360, centred
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        Picture src(c.sw, c.sh);
        // Luma stays within 1..200 and chroma within 1..100, so no picture sample can equal the
        // border's 212, 126 or 129, and a misplaced edge cannot pass by chance.
        for (int r = 0; r < c.sh; ++r)
            for (int x = 0; x < c.sw; ++x)
                src.Y(x, r) = static_cast<unsigned char>(1 + (x + 3 * r) % 200);
        for (int r = 0; r < c.sh / 2; ++r)
            for (int x = 0; x < c.sw / 2; ++x)
                src.U(x, r) = src.V(x, r) = static_cast<unsigned char>(1 + (x + r) % 100);
        Picture dst(c.dw, c.dh);
        frame_converter fc(c.dw, c.dh);
        ASSERT_TRUE(fc.convertFrame(c.sw, c.sh, src.data.data(), dst.data.data()));
        const int pw = c.sw * c.r, ph = c.sh * c.r;
        for (int r = 0; r < c.dh; ++r)
            for (int x = 0; x < c.dw; ++x) {
                const bool inside = r >= c.row && r < c.row + ph && x >= c.col && x < c.col + pw;
                // Samples are repeated, not blended, so the comparison is exact. With col 80 and
                // factor 3, output column 85 shows source column (85 - 80) / 3 = 1.
                const int want = inside ? src.Y((x - c.col) / c.r, (r - c.row) / c.r) : 212;
                ASSERT_EQ(dst.Y(x, r), want) << x << "," << r;
            }
        for (int r = 0; r < c.dh / 2; ++r)
            for (int x = 0; x < c.dw / 2; ++x) {
                // In the chroma planes the position and size of the picture are halved but the
                // repeat factor is not: the last case covers columns 40..279 and rows 10..189.
                const bool inside = r >= c.row / 2 && r < (c.row + ph) / 2 && x >= c.col / 2 && x < (c.col + pw) / 2;
                const int u = inside ? src.U((x - c.col / 2) / c.r, (r - c.row / 2) / c.r) : 126;
                const int v = inside ? src.V((x - c.col / 2) / c.r, (r - c.row / 2) / c.r) : 129;
                ASSERT_EQ(dst.U(x, r), u) << x << "," << r;
                ASSERT_EQ(dst.V(x, r), v) << x << "," << r;
            }
    }
}

TEST(FrameConverter, OutOfRangeSourcesGiveGreyAndFalse)
{
    struct Case {
        int w, h;
    };
    // 127 and 95 are one below the width of 128 and the height of 96 that the extreme shapes test
    // expects to pass. 3000x1900 has 5,700,000 pixels, more than the 5,529,600 of the largest
    // shapes accepted there.
    const Case cases[] = {{100, 100}, {127, 480}, {640, 95}, {3000, 1900}};
    for (const Case &c : cases) {
        std::vector<unsigned char> src(size_t(c.w) * c.h * 3 / 2, 9);
        Picture dst(320, 240);
        frame_converter fc(320, 240);
        EXPECT_FALSE(fc.convertFrame(c.w, c.h, src.data(), dst.data.data())) << c.w << "x" << c.h;
        // A refused picture still overwrites the whole destination, with 128 in luma as well as
        // chroma.
        for (unsigned char b : dst.data)
            ASSERT_EQ(b, 128);
    }
}

TEST(FrameConverter, ExtremeShapesStayInsideTheirBuffers)
{
    // Very tall or very wide sources need more work room than W x H x 4;
    // the sanitizer builds see any overrun.
    struct Case {
        int w, h;
    };
    const Case cases[] = {{642, 8600}, {5000, 100}, {128, 43200}, {57600, 96}};
    for (const Case &c : cases) {
        std::vector<unsigned char> src(size_t(c.w) * c.h * 3 / 2, 60);
        Picture dst(640, 480);
        frame_converter fc(640, 480);
        EXPECT_TRUE(fc.convertFrame(c.w, c.h, src.data(), dst.data.data())) << c.w << "x" << c.h;
        // All source samples are 60, so any scaling must give about 60 at the centre, while a
        // border there would show as 212.
        EXPECT_NEAR(dst.Y(320, 240), 60, 1);
    }
}

} // namespace
