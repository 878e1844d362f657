/*
 * Draws numbered I420 test pictures and reads the number back from a picture that may have been
 * through a codec. The content depends only on the number and the size, so psnr() can redraw the
 * source instead of storing it. Drawing and reading share numberBits() and the block constants,
 * which must stay in step.
 */
#include "SyntheticPicture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace brevo {

namespace synthetic {

namespace {

constexpr int kBlock = 16;
constexpr int kMaxBits = 16;
constexpr int kDark = 32, kBright = 224;

// One period of a sine, scaled to `amplitude`, in `n` steps.
std::vector<int> wave(int n, double amplitude, double phase)
{
    std::vector<int> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        t[size_t(i)] = int(std::lround(amplitude * std::sin(2 * M_PI * i / n + phase)));
    return t;
}

} // namespace

int numberBits(int width, int height)
{
    // A width of 176 gives 11 bits, 320 gives the full 16.
    return height >= 2 * kBlock ? std::min(width / kBlock, kMaxBits) : 0;
}

void picture(uint32_t number, int width, int height, uint8_t *out)
{
    static const std::vector<int> across = wave(64, 1024, 0), down = wave(48, 70, M_PI / 2);
    static const std::vector<int> blue = wave(40, 40, 0), red = wave(40, 40, M_PI / 2);
    const int bits = numberBits(width, height);
    // With 11 bits, 2049 becomes 1. The cut also keeps n at 65535 or below, so the products
    // further down cannot overflow.
    number &= (1u << bits) - 1;
    const int n = int(number);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = out + size_t(y) * width;
        const int dy = down[size_t((y + 2 * n) % 48)];
        for (int x = 0; x < width; ++x) {
            if (y < kBlock && x / kBlock < bits)
                row[x] = uint8_t(number >> (x / kBlock) & 1 ? kBright : kDark);
            else
                row[x] = uint8_t(128 + across[size_t((x + 3 * n) % 64)] * dy / 1024);
        }
    }
    const int cw = width / 2, ch = height / 2;
    uint8_t *u = out + size_t(width) * height, *v = u + size_t(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // An 8x8 chroma block covers the same area as a 16x16 luma block; it is kept neutral
            // grey under the number.
            const bool code = y < kBlock / 2 && x / (kBlock / 2) < bits;
            u[size_t(y) * cw + x] = uint8_t(code ? 128 : 128 + blue[size_t((x + n) % 40)]);
            v[size_t(y) * cw + x] = uint8_t(code ? 128 : 128 + red[size_t((y + n) % 40)]);
        }
}

uint32_t readNumber(const uint8_t *picture, int width, int height)
{
    uint32_t number = 0;
    const int bits = numberBits(width, height);
    for (int b = 0; b < bits; ++b) {
        // The inner 8x8 of the block: its edges may bleed after coding.
        int sum = 0;
        for (int y = 4; y < 12; ++y)
            for (int x = b * kBlock + 4; x < b * kBlock + 12; ++x)
                sum += picture[size_t(y) * width + x];
        // The threshold is 8192, a mean of 128; a clean dark block sums to 2048, a bright one to
        // 14336.
        if (sum > 64 * (kDark + kBright) / 2)
            number |= 1u << b;
    }
    return number;
}

double psnr(const uint8_t *picture, int width, int height, uint32_t number)
{
    const size_t size = size_t(width) * height + 2 * size_t(width / 2) * (height / 2);
    std::vector<uint8_t> source(size);
    // Qualified because the parameter hides the function of the same name.
    synthetic::picture(number, width, height, source.data());
    double squares = 0;
    for (size_t i = 0; i < size; ++i) {
        const int d = int(picture[i]) - int(source[i]);
        squares += double(d) * d;
    }
    if (squares == 0)
        return 99.0;
    // An error of 1 in every sample gives about 48.1 dB.
    return std::min(99.0, 10 * std::log10(255.0 * 255.0 * double(size) / squares));
}

} // namespace synthetic

} // namespace brevo
