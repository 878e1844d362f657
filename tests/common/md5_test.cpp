/*
 * Compares the MD5 code with known digests and with OpenSSL, both in one call and in pieces. An
 * md5 object takes Update calls, then Finalize, then Digest. opensslMd5() formats its result with
 * PrintMD5 as well, so an error there would not show in the comparison; the last test checks the
 * printing by itself.
 */
#include "MD5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

// Takes over a malloc'd string and frees it. Null becomes an empty string.
std::string take(char* s)
{
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

std::string opensslMd5(const std::string& data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
    return take(PrintMD5(d));
}

} // namespace

TEST(MD5, Rfc1321Suite)
{
    const struct { const char* text; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, take(MD5String(c.text))) << '"' << c.text << '"';
}

TEST(MD5, PaddingEdgesAndLongInputsEqualOpenSsl)
{
    // The fixed seed gives the same texts and pieces in each run.
    std::mt19937 rng(1321);
    // Padding needs nine bytes of a 64-byte block, so 55 bytes still fit in one and 56 need a
    // second; 119 and 120 are the same edge a block later.
    for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 3u * 1024 * 1024 + 7}) {
        std::string text(len, ' ');
        for (char& ch : text)
            ch = static_cast<char>('!' + rng() % 90);  // no zero byte: MD5String takes a C string
        const std::string expected = opensslMd5(text);
        EXPECT_EQ(expected, take(MD5String(text.c_str()))) << len;

        // The same bytes fed in uneven pieces give the same digest.
        md5 m;
        size_t pos = 0;
        while (pos < len) {
            // A piece can have 0 bytes, so empty updates are covered, or up to 149, which crosses
            // block limits.
            size_t n = std::min<size_t>(len - pos, rng() % 150);
            m.Update(reinterpret_cast<const unsigned char*>(text.data()) + pos, n);
            pos += n;
        }
        m.Finalize();
        EXPECT_EQ(expected, take(PrintMD5(m.Digest()))) << len;
    }
}

TEST(MD5, PrintIsLowerCaseHexInByteOrder)
{
    unsigned char d[16];
    // Multiples of 17 are 00, 11, 22 up to ff, so swapped bytes show at once.
    for (int i = 0; i < 16; ++i)
        d[i] = static_cast<unsigned char>(i * 17);
    EXPECT_EQ("00112233445566778899aabbccddeeff", take(PrintMD5(d)));
    EXPECT_EQ(nullptr, MD5String(nullptr));
}
