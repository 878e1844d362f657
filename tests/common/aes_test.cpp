/*
 * Checks the AES class against published vectors, against OpenSSL on random data, and against
 * itself where no peer exists. Each cipher object goes through SetParameters and then
 * StartEncryption or StartDecryption before it handles blocks, with separate objects for the two
 * directions. CBC here has no IV argument and starts from a zero block on every call, so the
 * OpenSSL helper uses a zero IV to match.
 */
#include "AES.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Takes two digits per byte, so "0a" becomes 10. An odd last digit is ignored, and a pair that
// does not start with a hex digit makes std::stoi throw.
std::vector<unsigned char> hex(const std::string& s)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Any size other than 128 or 192 falls through to the 256-bit cipher.
const EVP_CIPHER* evpCipher(int keyBits, bool cbc)
{
    switch (keyBits) {
    case 128: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

// Returns the reference result for whole 16-byte blocks; input of any other length fails at the
// final step because padding is off.
std::vector<unsigned char> openssl(bool encrypt, int keyBits, bool cbc, const std::vector<unsigned char>& key,
                                   const std::vector<unsigned char>& in)
{
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP may need up to one block beyond the input length, so there is room for it until the
    // final resize.
    std::vector<unsigned char> out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, evpCipher(keyBits, cbc), nullptr, key.data(), iv, encrypt ? 1 : 0));
    // With padding on, enciphering would append a block and deciphering would try to strip one,
    // and neither would match the class's output length.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + tail));
    return out;
}

} // namespace

TEST(AES, SboxIsTheStandardOneAndItsInverseMapsBack)
{
    // The tables are filled when an object is constructed, so one must exist before they are read.
    AES aes;
    const uint8_t* s = AES::sbox();
    const uint8_t* inv = AES::inverseSbox();
    const uint8_t head[8] = {0x63, 0x7C, 0x77, 0x7B, 0xF2, 0x6B, 0x6F, 0xC5};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(head[i], s[i]);
    EXPECT_EQ(0xED, s[0x53]);  // the worked example of the standard
    EXPECT_EQ(0x16, s[0xFF]);
    // Getting all 256 values back also proves that no two inputs share an S-box entry.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(v, inv[s[v]]) << v;
}

TEST(AES, Fips197AppendixCVectors)
{
    struct Case { int bits; const char* key; const char* cipher; };
    const Case cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const auto key = hex(c.key), expected = hex(c.cipher);
        AES enc, dec;
        enc.SetParameters(c.bits, 128);
        enc.StartEncryption(key.data());
        dec.SetParameters(c.bits, 128);
        dec.StartDecryption(key.data());
        unsigned char out[16], back[16];
        // One expected value serves both modes: the first CBC block is XORed with zeros, which
        // leaves the plain block unchanged.
        for (AES::BlockMode mode : {AES::ECB, AES::CBC}) {
            enc.Encrypt(plain.data(), out, 1, mode);
            EXPECT_EQ(expected, std::vector<unsigned char>(out, out + 16));
            dec.Decrypt(out, back, 1, mode);
            EXPECT_EQ(plain, std::vector<unsigned char>(back, back + 16));
        }
        // The single-block call must still give the plain cipher result after a CBC call on the
        // same object.
        enc.EncryptBlock(plain.data(), out);
        EXPECT_EQ(expected, std::vector<unsigned char>(out, out + 16));
    }
}

TEST(AES, EqualsOpenSslForRandomKeysAndLengths)
{
    // The fixed seed makes a failing key and input come up again on the next run.
    std::mt19937 rng(1197);
    for (int bits : {128, 192, 256}) {
        // Zero blocks is included: both sides must then return empty output.
        for (unsigned blocks : {0u, 1u, 2u, 3u, 5u, 16u, 31u, 64u}) {
            for (int round = 0; round < 4; ++round) {
                std::vector<unsigned char> key(size_t(bits / 8)), in(blocks * 16);
                for (auto& b : key) b = static_cast<unsigned char>(rng());
                for (auto& b : in) b = static_cast<unsigned char>(rng());
                for (bool cbc : {false, true}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, " << blocks << " blocks, cbc " << cbc);
                    const AES::BlockMode mode = cbc ? AES::CBC : AES::ECB;
                    AES enc, dec;
                    enc.SetParameters(bits, 128);
                    enc.StartEncryption(key.data());
                    dec.SetParameters(bits, 128);
                    dec.StartDecryption(key.data());
                    std::vector<unsigned char> ours(in.size()), back(in.size());
                    enc.Encrypt(in.data(), ours.data(), blocks, mode);
                    EXPECT_EQ(openssl(true, bits, cbc, key, in), ours);
                    // Deciphering OpenSSL's own output in place checks the
                    // inverse cipher and the in-place chaining.
                    std::vector<unsigned char> theirs = openssl(true, bits, cbc, key, in);
                    // In CBC each plain block needs the previous cipher block, which in-place work
                    // has already overwritten, so this fails unless that block is saved first.
                    dec.Decrypt(theirs.data(), theirs.data(), blocks, mode);
                    EXPECT_EQ(in, theirs);
                }
            }
        }
    }
}

TEST(AES, CbcChainsWithinACallAndRestartsFromZeroEveryCall)
{
    unsigned char key[32] = {7};
    AES enc;
    enc.SetParameters(256, 128);
    enc.StartEncryption(key);
    unsigned char in[32] = {};
    unsigned char out[32], again[32];
    // With zero input the first block is E(0) and the second E(E(0)), where E is the block cipher
    // under this key.
    enc.Encrypt(in, out, 2, AES::CBC);
    EXPECT_NE(0, memcmp(out, out + 16, 16));  // equal plain blocks, different cipher blocks
    // If the chain carried over from the previous call, this block would start from out + 16 and
    // differ from the first one.
    enc.Encrypt(in, again, 1, AES::CBC);
    EXPECT_EQ(0, memcmp(out, again, 16));
}

TEST(AES, ZeroBlocksWritesNothing)
{
    unsigned char key[16] = {};
    AES aes;
    aes.SetParameters(128, 128);
    aes.StartEncryption(key);
    unsigned char in[16] = {1}, out[16];
    // A non-zero fill makes any stray write visible, including one of zeros.
    memset(out, 0xAB, sizeof out);
    aes.Encrypt(in, out, 0, AES::CBC);
    for (unsigned char b : out)
        EXPECT_EQ(0xAB, b);
}

TEST(AES, WideBlocksRoundTrip)
{
    // 192- and 256-bit blocks have no outside peer; they must at least invert.
    std::mt19937 rng(5);
    for (int keyBits : {128, 192, 256}) {
        for (int blockBits : {192, 256}) {
            // Three blocks, so CBC chaining is exercised past the first: 72 bytes for 192-bit
            // blocks, 96 for 256-bit ones.
            std::vector<unsigned char> key(size_t(keyBits / 8)), in(size_t(blockBits / 8) * 3);
            for (auto& b : key) b = static_cast<unsigned char>(rng());
            for (auto& b : in) b = static_cast<unsigned char>(rng());
            AES enc, dec;
            enc.SetParameters(keyBits, blockBits);
            enc.StartEncryption(key.data());
            dec.SetParameters(keyBits, blockBits);
            dec.StartDecryption(key.data());
            EXPECT_EQ(blockBits / 8, enc.blockBytes());
            for (AES::BlockMode mode : {AES::ECB, AES::CBC}) {
                std::vector<unsigned char> c(in.size()), p(in.size());
                enc.Encrypt(in.data(), c.data(), 3, mode);
                // Without this, a cipher that merely copied its input would pass the round trip.
                EXPECT_NE(in, c);
                dec.Decrypt(c.data(), p.data(), 3, mode);
                EXPECT_EQ(in, p) << keyBits << "/" << blockBits;
            }
        }
    }
}

TEST(AESDeathTest, InvalidParametersAndModesStopTheProcess)
{
    unsigned char key[32] = {};
    // The statement runs in a child process, so its abort leaves the test alive; the text must
    // match what the child writes to stderr.
    EXPECT_DEATH(
        {
            AES aes;
            aes.SetParameters(100, 128);
            aes.StartEncryption(key);
        },
        "Nk > 0");
    // Key and block sizes are valid here, so the mode value alone is what stops the child.
    EXPECT_DEATH(
        {
            AES aes;
            aes.SetParameters(256, 128);
            aes.StartEncryption(key);
            unsigned char b[16] = {};
            aes.Encrypt(b, b, 1, static_cast<AES::BlockMode>(2));
        },
        "Unknown mode!");
}
