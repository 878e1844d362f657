// SSE2 twin of yuvRowToRgb32 (ColorConv.cpp): the same 16-bit steps, eight
// lanes at a time.
#include "ColorConvRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {
// Lanes hold signed values that can lie below 0 or above 255 when eight() returns; the pack in
// yuvRowToRgb32Sse2 does the clamping.
struct Rgb {
    __m128i r, g, b;
};

// Eight pixels: luma (Y, 16-bit) and blended chroma (x16).
inline Rgb eight(__m128i y, __m128i u, __m128i v)
{
    // Y of 0..255 gives -1024..15296 here, and ty at most 17804, so plain adds are enough. Y =
    // 235: 219 x 64 = 14016, plus 2298 is 16314, which the rounding shift at the end turns into
    // 255.
    const __m128i a = _mm_slli_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), 6);
    const __m128i ty = _mm_add_epi16(a, _mm_mulhi_epi16(a, _mm_set1_epi16(kYFrac)));
    // Centred chroma spans -2048..2032, and x16 stretches it to -32768..32512. That just fills a
    // signed lane, so a larger scale would overflow.
    u = _mm_sub_epi16(u, _mm_set1_epi16(2048));
    v = _mm_sub_epi16(v, _mm_set1_epi16(2048));
    const __m128i u4 = _mm_slli_epi16(u, 4);
    const __m128i v4 = _mm_slli_epi16(v, 4);
    Rgb p;
    p.r = _mm_adds_epi16(ty, _mm_mulhi_epi16(v4, _mm_set1_epi16(kRV)));
    p.g = _mm_subs_epi16(_mm_subs_epi16(ty, _mm_mulhi_epi16(u4, _mm_set1_epi16(kGU))),
                         _mm_mulhi_epi16(v4, _mm_set1_epi16(kGV)));
    // Blue's whole factor, 2.017 x 4 x 4096, is above 32767 and fits no signed lane, so the 8 is a
    // shift and only the fraction a multiply. The sum can reach 17804 + 16256 = 34060; a wrapping
    // add would turn that negative and bright blue black, while saturation stops at 32767 and
    // still ends as 255.
    p.b = _mm_adds_epi16(_mm_adds_epi16(ty, _mm_slli_epi16(u, 3)), _mm_mulhi_epi16(u4, _mm_set1_epi16(kBUFrac)));
    const __m128i half = _mm_set1_epi16(32);
    p.r = _mm_srai_epi16(_mm_adds_epi16(p.r, half), 6);
    p.g = _mm_srai_epi16(_mm_adds_epi16(p.g, half), 6);
    p.b = _mm_srai_epi16(_mm_adds_epi16(p.b, half), 6);
    return p;
}

// Chroma of 16 pixels from 8 samples: 3 x own + left for even, + right for odd.
inline void upsample(const int16_t *t, __m128i &lo, __m128i &hi)
{
    // Unaligned loads one sample to either side: t[-1] to t[8] must be readable. Pixel 2i blends
    // t[i] with t[i - 1], pixel 2i + 1 blends it with t[i + 1].
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t - 1));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 1));
    const __m128i c3 = _mm_add_epi16(c, _mm_add_epi16(c, c));
    const __m128i even = _mm_add_epi16(c3, l);
    const __m128i odd = _mm_add_epi16(c3, r);
    lo = _mm_unpacklo_epi16(even, odd);
    hi = _mm_unpackhi_epi16(even, odd);
}
} // namespace

int yuvRowToRgb32Sse2(uint32_t *out, const unsigned char *y, const int16_t *u, const int16_t *v, int width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi8(char(0xff));
    int x = 0;
    // Only whole blocks of 16 are done, so nothing is written past width. With width 40 the result
    // is 32, and yuvRowToRgb32 can go on from there.
    for (; x + 16 <= width; x += 16) {
        const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        __m128i ulo, uhi, vlo, vhi;
        upsample(u + x / 2, ulo, uhi);
        upsample(v + x / 2, vlo, vhi);
        const Rgb lo = eight(_mm_unpacklo_epi8(ys, zero), ulo, vlo);
        const Rgb hi = eight(_mm_unpackhi_epi8(ys, zero), uhi, vhi);
        // Unsigned saturation is the clamp to 0..255 for all three colours.
        const __m128i r = _mm_packus_epi16(lo.r, hi.r);
        const __m128i g = _mm_packus_epi16(lo.g, hi.g);
        const __m128i b = _mm_packus_epi16(lo.b, hi.b);
        // Memory order B, G, R, 0xff: 0xffRRGGBB on a little-endian machine.
        const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
        const __m128i raLo = _mm_unpacklo_epi8(r, alpha), raHi = _mm_unpackhi_epi8(r, alpha);
        auto *o = reinterpret_cast<__m128i *>(out + x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLo, raLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
    }
    return x;
}

namespace {
// Sums of adjacent pairs of 16 bytes of two rows, as four 32-bit lanes each
// for the low and high half.
inline __m128i pairSums(__m128i a, __m128i b, bool high)
{
    const __m128i zero = _mm_setzero_si128();
    // Each 16-bit lane holds one column's two bytes, at most 510; the multiply-add by 1 then joins
    // neighbouring columns into 2x2 sums of at most 1020.
    const __m128i s = high ? _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero))
                           : _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    return _mm_madd_epi16(s, _mm_set1_epi16(1));
}

// Rounded 2x2 means, eight per call: 10, 11, 12 and 12 sum to 45, and (45 + 2) >> 2 = 11. The
// largest is (1020 + 2) >> 2 = 255, so neither this pack nor the one in halveRowSse2 alters a
// value.
inline __m128i means(__m128i a, __m128i b)
{
    const __m128i two = _mm_set1_epi32(2);
    const __m128i lo = _mm_srli_epi32(_mm_add_epi32(pairSums(a, b, false), two), 2);
    const __m128i hi = _mm_srli_epi32(_mm_add_epi32(pairSums(a, b, true), two), 2);
    return _mm_packs_epi32(lo, hi);
}
} // namespace

int blendRowsSse2(int16_t *out, const unsigned char *near, const unsigned char *far, int n)
{
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(near + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(far + i));
        const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
        // 3 x 255 + 255 = 1020 at most, so the sums stay positive in int16_t and leave upsample
        // room for its own factor of four.
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(alo, _mm_add_epi16(alo, alo)), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(ahi, _mm_add_epi16(ahi, ahi)), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), hi);
    }
    return i;
}

int halveRowSse2(unsigned char *dst, const unsigned char *a, const unsigned char *b, int dstW)
{
    int x = 0;
    for (; x + 16 <= dstW; x += 16) {
        // Each step reads 32 bytes of both source rows for 16 outputs, so the rows need at least
        // twice as many bytes as the outputs done here.
        const auto *pa = reinterpret_cast<const __m128i *>(a + 2 * x);
        const auto *pb = reinterpret_cast<const __m128i *>(b + 2 * x);
        const __m128i first = means(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
        const __m128i second = means(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(first, second));
    }
    return x;
}
#endif
