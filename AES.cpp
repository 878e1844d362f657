/*
 * Encrypts and decrypts Rijndael blocks with 32-bit table look-ups that merge substitution, row
 * shift and column mixing. The tables are built once per process and only read afterwards.
 * SetParameters fixes the sizes, then StartEncryption or StartDecryption fills W with round keys
 * for that one direction, and only then can the const block calls give a meaningful result. Those
 * calls ask pick for a routine compiled for the block size and round count and hand it W. Unset
 * sizes or an unknown mode end in fail, which aborts the process.
 */
#include "AES.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Words hold one state column with row 0 in the low byte, so a column is
// loaded from memory in little-endian order.

namespace {

// Filled by buildTables and constant from then on. The second index is a state byte, the first the
// row that byte came from, so one output column is the XOR of four look-ups and a round key word.
struct Tables
{
    uint8_t sbox[256];
    uint8_t inv[256];
    // Indexed by i / Nk, which starts at 1. The highest index needed is 29, for a 128-bit key with
    // 256-bit blocks (word 116 of 120, divided by 4).
    uint8_t rcon[60];
    uint32_t te[4][256];  // S-box with MixColumns (02 01 01 03), one per input row
    uint32_t fe[4][256];  // S-box alone, in byte 0..3: the last round
    uint32_t td[4][256];  // inverse S-box with InvMixColumns (0E 09 0D 0B)
    uint32_t fd[4][256];  // inverse S-box alone: the last inverse round
};

// Written only inside call_once on g_tablesOnce. The rounds read it without a lock, which works
// because the constructor has already passed through that call.
Tables g_tables;
std::once_flag g_tablesOnce;

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined. buildTables
// therefore handles row 0 separately.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Multiplies by 02 in the AES field. When bit 7 is shifted out, the result is reduced with 1B:
// 0x80 gives 0x1B, while 0x40 gives plain 0x80.
uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Only used while building the tables; the rounds run on look-ups alone.
uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    // Shift-and-add multiplication in which adding is XOR. For gmul(3, 3), r becomes 3, a doubles
    // to 6, and 3 ^ 6 gives 5.
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The order matters: the inverse S-box is searched in the finished S-box, and the round tables
// need both.
void buildTables()
{
    Tables& t = g_tables;

    // Multiplicative inverses through powers of the generator 03.
    uint8_t expo[255];
    uint8_t logt[256] = {};
    uint8_t x = 1;
    // The powers of 03 run through all 255 non-zero bytes before repeating, so every non-zero byte
    // gets a logarithm.
    for (int i = 0; i < 255; ++i) {
        expo[i] = x;
        logt[x] = uint8_t(i);
        x = gmul(x, 3);
    }
    uint8_t inverse[256];
    // Zero has no inverse and is no power of 03. The S-box maps it as 0, which leaves only the
    // constant: sbox[0] = 0x63.
    inverse[0] = 0;
    // The inverse of 03^n is 03^(255-n). The modulo is needed for v = 1, whose logarithm 0 would
    // otherwise index expo[255], one past the end.
    for (int v = 1; v < 256; ++v)
        inverse[v] = expo[(255 - logt[v]) % 255];

    for (int v = 0; v < 256; ++v) {
        uint8_t b = inverse[v];
        // XOR of the byte with its rotations by 1 to 4 bits, then with 0x63. For v = 1 the inverse
        // is 1, the rotations combine to 0x1F, and the result is 0x7C.
        uint8_t s = uint8_t(b ^ ((b << 1) | (b >> 7)) ^ ((b << 2) | (b >> 6)) ^ ((b << 3) | (b >> 5)) ^
                            ((b << 4) | (b >> 4)) ^ 0x63);
        t.sbox[v] = s;
    }
    for (int v = 0; v < 256; ++v) {
        for (int w = 0; w < 256; ++w) {
            // The S-box is a permutation, so exactly one w matches and every entry of inv gets
            // set.
            if (t.sbox[w] == v) {
                t.inv[v] = uint8_t(w);
                break;
            }
        }
    }

    t.rcon[0] = 0;
    t.rcon[1] = 1;
    // Each constant doubles the one before in the field: entry 8 is 0x80, entry 9 wraps to 0x1B,
    // entry 10 is 0x36.
    for (int i = 2; i < 60; ++i)
        t.rcon[i] = xtime(t.rcon[i - 1]);

    for (int v = 0; v < 256; ++v) {
        uint8_t s = t.sbox[v];
        // The MixColumns contribution of a row 0 byte, lowest byte first. For v = 0, s is 0x63,
        // its double 0xC6 and its triple 0xA5, so e is 0xA56363C6.
        uint32_t e = uint32_t(gmul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(gmul(s, 3)) << 24;
        uint8_t si = t.inv[v];
        uint32_t d = uint32_t(gmul(si, 0x0E)) | uint32_t(gmul(si, 0x09)) << 8 | uint32_t(gmul(si, 0x0D)) << 16 |
                     uint32_t(gmul(si, 0x0B)) << 24;
        for (int r = 0; r < 4; ++r) {
            // A byte from row r contributes the same column rotated down by r rows, which is a
            // left rotation by 8 * r bits here.
            t.te[r][v] = r ? rotl(e, 8 * r) : e;
            t.td[r][v] = r ? rotl(d, 8 * r) : d;
            t.fe[r][v] = uint32_t(s) << (8 * r);
            t.fd[r][v] = uint32_t(si) << (8 * r);
        }
    }
}

// Being noreturn, it lets pick end in a call to it without returning a value.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "AES: assertion failed: %s\n", what);
    std::abort();
}

// Assembled byte by byte, so p needs no alignment and the result does not depend on the byte order
// of the machine.
inline uint32_t load(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store(unsigned char* p, uint32_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

// Row shifts: 1, 2, 3 for 4 and 6 columns, 1, 3, 4 for 8 columns.
template <int NB> struct Shift
{
    static constexpr int c1 = 1;
    static constexpr int c2 = NB == 8 ? 3 : 2;
    static constexpr int c3 = NB == 8 ? 4 : 3;
};

// Handles the 192- and 256-bit blocks; rk must hold NB * (NR + 1) words. All input is loaded
// before any output is stored, so in and out may be the same.
template <int NB, int NR> void encryptT(const uint32_t* rk, const unsigned char* in, unsigned char* out)
{
    const Tables& t = g_tables;
    constexpr int c1 = Shift<NB>::c1, c2 = Shift<NB>::c2, c3 = Shift<NB>::c3;
    // Each new column reads four old ones, so a round builds u completely before it replaces s.
    uint32_t s[NB], u[NB];
    for (int j = 0; j < NB; ++j)
        s[j] = load(in + 4 * j) ^ rk[j];
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        rk += NB;
        for (int j = 0; j < NB; ++j)
            u[j] = t.te[0][s[j] & 0xFF] ^ t.te[1][(s[(j + c1) % NB] >> 8) & 0xFF] ^
                   t.te[2][(s[(j + c2) % NB] >> 16) & 0xFF] ^ t.te[3][s[(j + c3) % NB] >> 24] ^ rk[j];
        for (int j = 0; j < NB; ++j)
            s[j] = u[j];
    }
    rk += NB;
    // The last round has no MixColumns, hence the fe tables in place of te.
    for (int j = 0; j < NB; ++j)
        u[j] = t.fe[0][s[j] & 0xFF] ^ t.fe[1][(s[(j + c1) % NB] >> 8) & 0xFF] ^
               t.fe[2][(s[(j + c2) % NB] >> 16) & 0xFF] ^ t.fe[3][s[(j + c3) % NB] >> 24] ^ rk[j];
    for (int j = 0; j < NB; ++j)
        store(out + 4 * j, u[j]);
}

// Same structure as encryptT. It works only with the keys StartDecryption prepares: last round
// first, the inner ones already through InvMixColumns.
template <int NB, int NR> void decryptT(const uint32_t* rk, const unsigned char* in, unsigned char* out)
{
    const Tables& t = g_tables;
    // Shifting by NB - c undoes a shift by c: with 8 columns the offsets 1, 3, 4 become 7, 5, 4.
    constexpr int c1 = NB - Shift<NB>::c1, c2 = NB - Shift<NB>::c2, c3 = NB - Shift<NB>::c3;
    uint32_t s[NB], u[NB];
    for (int j = 0; j < NB; ++j)
        s[j] = load(in + 4 * j) ^ rk[j];
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        rk += NB;
        for (int j = 0; j < NB; ++j)
            u[j] = t.td[0][s[j] & 0xFF] ^ t.td[1][(s[(j + c1) % NB] >> 8) & 0xFF] ^
                   t.td[2][(s[(j + c2) % NB] >> 16) & 0xFF] ^ t.td[3][s[(j + c3) % NB] >> 24] ^ rk[j];
        for (int j = 0; j < NB; ++j)
            s[j] = u[j];
    }
    rk += NB;
    for (int j = 0; j < NB; ++j)
        u[j] = t.fd[0][s[j] & 0xFF] ^ t.fd[1][(s[(j + c1) % NB] >> 8) & 0xFF] ^
               t.fd[2][(s[(j + c2) % NB] >> 16) & 0xFF] ^ t.fd[3][s[(j + c3) % NB] >> 24] ^ rk[j];
    for (int j = 0; j < NB; ++j)
        store(out + 4 * j, u[j]);
}

// The 128-bit block, the only one in real use, with the state in four
// registers and the rounds written out.
#define BRX_ENC_ROUND(T, o0, o1, o2, o3, i0, i1, i2, i3, k)                                                             \
    o0 = T[0][i0 & 0xFF] ^ T[1][(i1 >> 8) & 0xFF] ^ T[2][(i2 >> 16) & 0xFF] ^ T[3][i3 >> 24] ^ (k)[0];                   \
    o1 = T[0][i1 & 0xFF] ^ T[1][(i2 >> 8) & 0xFF] ^ T[2][(i3 >> 16) & 0xFF] ^ T[3][i0 >> 24] ^ (k)[1];                   \
    o2 = T[0][i2 & 0xFF] ^ T[1][(i3 >> 8) & 0xFF] ^ T[2][(i0 >> 16) & 0xFF] ^ T[3][i1 >> 24] ^ (k)[2];                   \
    o3 = T[0][i3 & 0xFF] ^ T[1][(i0 >> 8) & 0xFF] ^ T[2][(i1 >> 16) & 0xFF] ^ T[3][i2 >> 24] ^ (k)[3];
// Differs from the encryption round only in its source columns, which go backwards: o0 takes i0,
// i3, i2, i1.
#define BRX_DEC_ROUND(T, o0, o1, o2, o3, i0, i1, i2, i3, k)                                                             \
    o0 = T[0][i0 & 0xFF] ^ T[1][(i3 >> 8) & 0xFF] ^ T[2][(i2 >> 16) & 0xFF] ^ T[3][i1 >> 24] ^ (k)[0];                   \
    o1 = T[0][i1 & 0xFF] ^ T[1][(i0 >> 8) & 0xFF] ^ T[2][(i3 >> 16) & 0xFF] ^ T[3][i2 >> 24] ^ (k)[1];                   \
    o2 = T[0][i2 & 0xFF] ^ T[1][(i1 >> 8) & 0xFF] ^ T[2][(i0 >> 16) & 0xFF] ^ T[3][i3 >> 24] ^ (k)[2];                   \
    o3 = T[0][i3 & 0xFF] ^ T[1][(i2 >> 8) & 0xFF] ^ T[2][(i1 >> 16) & 0xFF] ^ T[3][i0 >> 24] ^ (k)[3];

template <int NR> void encrypt128(const uint32_t* rk, const unsigned char* in, unsigned char* out)
{
    const Tables& t = g_tables;
    uint32_t s0 = load(in) ^ rk[0], s1 = load(in + 4) ^ rk[1], s2 = load(in + 8) ^ rk[2], s3 = load(in + 12) ^ rk[3];
    uint32_t u0, u1, u2, u3;
#pragma GCC unroll 7
    for (int r = 1; r + 1 < NR; r += 2) {
        // The second round writes back into s0 to s3, so no copying is needed between rounds. With
        // NR = 10 the loop covers rounds 1 to 8, leaving 9 and 10 below.
        BRX_ENC_ROUND(t.te, u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * r)
        BRX_ENC_ROUND(t.te, s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * (r + 1))
    }
    // NR is even: one full round is left before the last.
    BRX_ENC_ROUND(t.te, u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * (NR - 1))
    BRX_ENC_ROUND(t.fe, s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * NR)
    store(out, s0);
    store(out + 4, s1);
    store(out + 8, s2);
    store(out + 12, s3);
}

template <int NR> void decrypt128(const uint32_t* rk, const unsigned char* in, unsigned char* out)
{
    const Tables& t = g_tables;
    uint32_t s0 = load(in) ^ rk[0], s1 = load(in + 4) ^ rk[1], s2 = load(in + 8) ^ rk[2], s3 = load(in + 12) ^ rk[3];
    uint32_t u0, u1, u2, u3;
#pragma GCC unroll 7
    for (int r = 1; r + 1 < NR; r += 2) {
        BRX_DEC_ROUND(t.td, u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * r)
        BRX_DEC_ROUND(t.td, s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * (r + 1))
    }
    // One full inverse round, then the last without InvMixColumns, as in encrypt128.
    BRX_DEC_ROUND(t.td, u0, u1, u2, u3, s0, s1, s2, s3, rk + 4 * (NR - 1))
    BRX_DEC_ROUND(t.fd, s0, s1, s2, s3, u0, u1, u2, u3, rk + 4 * NR)
    store(out, s0);
    store(out + 4, s1);
    store(out + 8, s2);
    store(out + 12, s3);
}
#undef BRX_ENC_ROUND
#undef BRX_DEC_ROUND

using BlockFn = void (*)(const uint32_t*, const unsigned char*, unsigned char*);

// Only the pairs SetParameters can produce have a routine. The zero sizes of an unusable object
// match none and reach fail.
BlockFn pick(int nb, int nr, bool enc)
{
#define BRX_AES_CASE(B, R)                                                                                             \
    if (nb == B && nr == R)                                                                                            \
        return enc ? encryptT<B, R> : decryptT<B, R>;
    if (nb == 4 && nr == 10)
        return enc ? encrypt128<10> : decrypt128<10>;
    if (nb == 4 && nr == 12)
        return enc ? encrypt128<12> : decrypt128<12>;
    if (nb == 4 && nr == 14)
        return enc ? encrypt128<14> : decrypt128<14>;
    // With 192-bit blocks there are 12 rounds, or 14 for a 256-bit key; 256-bit blocks always take
    // 14.
    BRX_AES_CASE(6, 12)
    BRX_AES_CASE(6, 14)
    BRX_AES_CASE(8, 14)
#undef BRX_AES_CASE
    fail("Nk > 0");
}

} // namespace

AES::AES()
{
    std::call_once(g_tablesOnce, buildTables);
}

// Static, so it can run before any AES object exists and has to trigger the table build itself.
const uint8_t* AES::sbox()
{
    std::call_once(g_tablesOnce, buildTables);
    return g_tables.sbox;
}

const uint8_t* AES::inverseSbox()
{
    std::call_once(g_tablesOnce, buildTables);
    return g_tables.inv;
}

// The longer of key and block decides the rounds: a 256-bit key with 128-bit blocks gives Nk = 8,
// Nb = 4, Nr = 14. W is not touched, so a key must be expanded again after a change.
void AES::SetParameters(int keylength, int blocklength)
{
    auto valid = [](int v) { return v == 128 || v == 192 || v == 256; };
    Nk = Nb = Nr = 0;
    if (!valid(keylength) || !valid(blocklength))
        return;
    Nk = keylength / 32;
    Nb = blocklength / 32;
    Nr = (Nk > Nb ? Nk : Nb) + 6;
}

void AES::KeyExpansion(const unsigned char* key)
{
    if (Nk <= 0)
        fail("Nk > 0");
    const Tables& t = g_tables;
    // One round key per round plus the initial one: 44 words for AES-128, and at most 8 * 15 =
    // 120, the size of W.
    const int total = Nb * (Nr + 1);
    for (int i = 0; i < Nk; ++i)
        W[i] = load(key + 4 * i);
    for (int i = Nk; i < total; ++i) {
        uint32_t temp = W[i - 1];
        if (i % Nk == 0) {
            temp = (temp >> 8) | (temp << 24);  // RotWord: byte 1 moves to byte 0
            temp = uint32_t(t.sbox[temp & 0xFF]) | uint32_t(t.sbox[(temp >> 8) & 0xFF]) << 8 |
                   uint32_t(t.sbox[(temp >> 16) & 0xFF]) << 16 | uint32_t(t.sbox[temp >> 24]) << 24;
            // The constant goes into row 0, which is the low byte of the word.
            temp ^= t.rcon[i / Nk];
        } else if (Nk == 8 && i % 8 == 4) {
            // Only 256-bit keys get this extra substitution, halfway between two rotated words,
            // without rotation or constant.
            temp = uint32_t(t.sbox[temp & 0xFF]) | uint32_t(t.sbox[(temp >> 8) & 0xFF]) << 8 |
                   uint32_t(t.sbox[(temp >> 16) & 0xFF]) << 16 | uint32_t(t.sbox[temp >> 24]) << 24;
        }
        W[i] = W[i - Nk] ^ temp;
    }
}

void AES::StartEncryption(const unsigned char* key)
{
    KeyExpansion(key);
}

void AES::StartDecryption(const unsigned char* key)
{
    KeyExpansion(key);
    const Tables& t = g_tables;
    // Equivalent inverse cipher: InvMixColumns on the inner round keys,
    // computed as Td(S(x)) so it needs no field arithmetic.
    for (int i = Nb; i < Nb * Nr; ++i) {
        uint32_t w = W[i];
        W[i] = t.td[0][t.sbox[w & 0xFF]] ^ t.td[1][t.sbox[(w >> 8) & 0xFF]] ^ t.td[2][t.sbox[(w >> 16) & 0xFF]] ^
               t.td[3][t.sbox[w >> 24]];
    }
    // Reverses the order of the round keys but keeps the columns within each. With Nr = 10, key 0
    // swaps with 10 and 4 with 6, while 5 stays.
    for (int lo = 0, hi = Nr; lo < hi; ++lo, --hi) {
        for (int j = 0; j < Nb; ++j) {
            uint32_t tmp = W[lo * Nb + j];
            W[lo * Nb + j] = W[hi * Nb + j];
            W[hi * Nb + j] = tmp;
        }
    }
}

void AES::EncryptBlock(const unsigned char* in, unsigned char* out) const
{
    pick(Nb, Nr, true)(W, in, out);
}

void AES::DecryptBlock(const unsigned char* in, unsigned char* out) const
{
    pick(Nb, Nr, false)(W, in, out);
}

// An unknown mode aborts even for zero blocks, whereas zero blocks return before the sizes are
// looked at.
void AES::Encrypt(const unsigned char* in, unsigned char* out, unsigned int numBlocks, BlockMode mode) const
{
    if (mode != ECB && mode != CBC)
        fail("Unknown mode!");
    if (numBlocks == 0)
        return;
    const BlockFn fn = pick(Nb, Nr, true);
    const int bs = Nb * 4;
    if (mode == ECB) {
        // Widened to size_t before multiplying, so the offset does not wrap at 32 bits on a 64-bit
        // platform.
        for (unsigned int b = 0; b < numBlocks; ++b)
            fn(W, in + size_t(b) * bs, out + size_t(b) * bs);
        return;
    }
    // 32 bytes hold the largest block. It carries the previous cipher block and is encrypted in
    // place; src is read before dst is written, so in == out works.
    unsigned char chain[32] = {};
    for (unsigned int b = 0; b < numBlocks; ++b) {
        const unsigned char* src = in + size_t(b) * bs;
        unsigned char* dst = out + size_t(b) * bs;
        for (int k = 0; k < bs; ++k)
            chain[k] ^= src[k];
        fn(W, chain, chain);
        std::memcpy(dst, chain, size_t(bs));
    }
}

void AES::Decrypt(const unsigned char* in, unsigned char* out, unsigned int numBlocks, BlockMode mode) const
{
    if (mode != ECB && mode != CBC)
        fail("Unknown mode!");
    if (numBlocks == 0)
        return;
    const BlockFn fn = pick(Nb, Nr, false);
    const int bs = Nb * 4;
    if (mode == ECB) {
        for (unsigned int b = 0; b < numBlocks; ++b)
            fn(W, in + size_t(b) * bs, out + size_t(b) * bs);
        return;
    }
    // The previous cipher block is kept aside so in == out works.
    unsigned char prev[32] = {};
    unsigned char cur[32];
    unsigned char plain[32];
    for (unsigned int b = 0; b < numBlocks; ++b) {
        const unsigned char* src = in + size_t(b) * bs;
        unsigned char* dst = out + size_t(b) * bs;
        // The cipher block must be saved before dst is written, since it is also the chaining
        // value for the next block.
        std::memcpy(cur, src, size_t(bs));
        fn(W, cur, plain);
        for (int k = 0; k < bs; ++k)
            dst[k] = plain[k] ^ prev[k];
        std::memcpy(prev, cur, size_t(bs));
    }
}
