/*
 * Computes a 16-byte MD5 digest over input that arrives in pieces of any length, and turns it into
 * hex text. Update counts the bits, keeps an unfinished 64-byte block in buffer and passes full
 * blocks to Transform, which folds them into state. Finalize sends the padding and the length
 * through Update as well. Init has to run again before one object digests a second message.
 */
#include "MD5.h"

#include <cstdlib>
#include <cstring>

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined here; the amounts in kShift run
// from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built from single bytes, so p needs no alignment and the host's byte order does not matter: 01
// 02 00 00 gives 0x0201 = 513.
inline uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Per-step shift amounts of the four rounds.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine-derived additive constants, floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

void md5::Init()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    count[0] = count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest, 0, sizeof digest);
}

void md5::Transform(const unsigned char* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // The rounds differ in the mixing function and in the order they read the block: i = 17 is
        // in the second round and reads word (5 * 17 + 1) & 15 = 6.
        switch (i >> 4) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kShift[i >> 4][i & 3]);
        a = tmp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5::Update(const unsigned char* data, size_t n)
{
    // Has to be taken before count moves on: 67 bytes so far are 536 bits, and (536 >> 3) & 63 = 3
    // bytes wait in buffer.
    size_t used = (count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(count[1]) << 32 | count[0]) + uint64_t(n) * 8;
    count[0] = uint32_t(bits);
    count[1] = uint32_t(bits >> 32);
    size_t i = 0;
    if (used) {
        size_t take = 64 - used;
        if (take > n) {
            std::memcpy(buffer + used, data, n);
            return;
        }
        std::memcpy(buffer + used, data, take);
        Transform(buffer);
        i = take;
    }
    for (; i + 64 <= n; i += 64)
        Transform(data + i);
    if (i < n)
        std::memcpy(buffer, data + i, n - i);
}

void md5::Finalize()
{
    // The length must be saved first, because the padding goes through Update and is counted too.
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = uint8_t(count[0] >> (8 * i));
        lengthBytes[4 + i] = uint8_t(count[1] >> (8 * i));
    }
    size_t used = (count[0] >> 3) & 63;
    static const unsigned char pad[64] = {0x80};
    // Pads to 8 bytes short of a block end: used = 3 takes 53 bytes, used = 60 takes 60 and spills
    // into another block. used = 56 needs all 64 bytes of pad.
    Update(pad, used < 56 ? 56 - used : 120 - used);
    Update(lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = uint8_t(state[i] >> (8 * k));
    state[0] = state[1] = state[2] = state[3] = 0;
    count[0] = count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
}

char* PrintMD5(const unsigned char* digest)
{
    static const char hex[] = "0123456789abcdef";
    char* out = static_cast<char*>(std::malloc(33));
    if (!out)
        return nullptr;
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = 0;
    return out;
}

char* MD5String(const char* text)
{
    if (!text)
        return nullptr;
    md5 m;
    m.Update(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    m.Finalize();
    return PrintMD5(m.Digest());
}
