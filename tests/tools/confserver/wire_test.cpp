// The server's own wire rules: checksum, participant id, cipher, key file,
// fallback framing and command words.

#include "tools/confserver/checksum.h"
#include "tools/confserver/cipher.h"
#include "tools/confserver/control.h"
#include "tools/confserver/wire.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace confserver;

namespace {

// Pins the server's wire functions to exact bytes and sizes, so a change that still round-trips
// with itself but alters what goes over the wire fails here. The cases share no state: each builds
// its own key, temporary file or byte stream. Sizes tie them together, since the ciphered length
// checked against real encryption is also the payload length the framing rules expect behind a
// header. In the stream case a frame is first cut by length and only then parsed into destinations
// and payload size.
TEST(ConfServerWire, ChecksumAndParticipantIdCheckValues)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(transportCrc(abc, 3), 0x48FAE09Cu);
    EXPECT_EQ(transportCrc(nullptr, 0), 0u);
    // The libenet hook returns the value so that its bytes in memory are
    // most significant first, over buffers taken in order.
    ENetBuffer parts[2];
    parts[0].data = const_cast<uint8_t *>(abc);
    parts[0].dataLength = 1;
    parts[1].data = const_cast<uint8_t *>(abc + 1);
    parts[1].dataLength = 2;
    // The three bytes are split 1 + 2, so the result matches the one-piece value only if the
    // running checksum carries over from one buffer to the next.
    enet_uint32 hook = confserver_transport_checksum(parts, 2);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&hook);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 4)), (std::vector<uint8_t>{0x48, 0xFA, 0xE0, 0x9C}));

    // Reflected CRC-32 without its final inversion: zlib's 0x352441C2, inverted.
    EXPECT_EQ(participantId("abc"), 0xCADBBE3Du);
    // With no input the all-ones start value comes back unchanged, because nothing inverts it at
    // the end.
    EXPECT_EQ(participantId(""), 0xFFFFFFFFu);
}

TEST(ConfServerWire, CipherLayoutAndRefusals)
{
    PayloadKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 11 + 3);
    PayloadCipher cipher(key);
    struct Case {
        size_t plain, ciphered;
        // The last byte of a message holds the count of zero bytes added to fill the final block.
        // For 5 bytes that is 11, giving 5 + 11 + 1 = 17; for 16 bytes nothing is added, giving 16
        // + 0 + 1 = 17.
        uint8_t pad;
    } cases[] = {{1, 17, 15}, {5, 17, 11}, {16, 17, 0}, {17, 33, 15}, {2020, 2033, 12}};
    for (const Case &k : cases) {
        std::vector<uint8_t> p(k.plain);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = uint8_t(i * 7 + 1);
        std::vector<uint8_t> e = cipher.encrypt(p.data(), p.size());
        // Stops the test on a wrong size, so that back() below is not called on an empty vector.
        ASSERT_EQ(e.size(), k.ciphered) << k.plain;
        EXPECT_EQ(e.back(), k.pad);
        EXPECT_EQ(cipheredSize(k.plain), k.ciphered);
        auto d = cipher.decrypt(e.data(), e.size());
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, p);
    }

    // CBC from a zero IV for every message, rebuilt from single AES blocks:
    // c1 = E(p1), c2 = E(p2 ^ c1); a second call gives the same blocks.
    auto aes = [&](std::vector<uint8_t> in) {
        std::vector<uint8_t> out(16);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        // One whole block goes in and comes straight out of the update call, so no final call is
        // needed and 16 bytes of output suffice.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    };
    std::vector<uint8_t> two(32);
    for (size_t i = 0; i < two.size(); ++i)
        two[i] = uint8_t(0x5A + i);
    std::vector<uint8_t> c1 = aes(std::vector<uint8_t>(two.begin(), two.begin() + 16));
    std::vector<uint8_t> p2(two.begin() + 16, two.end());
    for (size_t i = 0; i < 16; ++i)
        p2[i] ^= c1[i];
    std::vector<uint8_t> c2 = aes(p2);
    // The result is dropped on purpose: if chaining state survived a call, the first block of the
    // next message would differ from c1.
    cipher.encrypt(two.data(), 32);
    std::vector<uint8_t> e = cipher.encrypt(two.data(), 32);
    ASSERT_EQ(e.size(), 33u);
    EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 16), c1);
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 16, e.begin() + 32), c2);
    std::vector<uint8_t> block(two.begin(), two.begin() + 16);

    // Five bytes leave 11 padding bytes in the block, which is what lets decryption notice altered
    // ciphertext or a wrong key below.
    std::vector<uint8_t> five = cipher.encrypt(block.data(), 5);
    // Works on a copy, so each change is tried alone against the same valid 17-byte message.
    auto tamper = [&](auto f) {
        std::vector<uint8_t> x = five;
        f(x);
        return cipher.decrypt(x.data(), x.size()).has_value();
    };
    EXPECT_FALSE(tamper([](auto &x) { x.pop_back(); }));                // 16 bytes
    EXPECT_FALSE(tamper([](auto &x) { x.push_back(0); }));              // 18 bytes
    EXPECT_FALSE(tamper([](auto &x) { x.back() = 16; }));               // pad above 15
    // Flipping one ciphertext bit scrambles the whole decrypted block, so the 11 padding bytes no
    // longer come out as zeros.
    EXPECT_FALSE(tamper([](auto &x) { x[3] ^= 0x80; }));                // pad bytes not zero
    EXPECT_FALSE(cipher.decrypt(five.data(), 1).has_value());           // no block at all
    PayloadKey other = key;
    other[31] ^= 1;
    EXPECT_FALSE(PayloadCipher(other).decrypt(five.data(), five.size()).has_value());
}

TEST(ConfServerWire, KeyFileMustHoldExactly32Bytes)
{
    std::string path = testing::TempDir() + "confserver-key-test";
    struct Case {
        // One trailing newline is tolerated, but not any 33rd byte: 33 letters fail although the
        // file is as long as 32 letters plus a newline.
        std::string content;
        bool ok;
    } cases[] = {{std::string(32, 'k'), true}, {std::string(32, 'k') + "\n", true},
                 {std::string(31, 'k'), false}, {std::string(33, 'k'), false},
                 {std::string(32, 'k') + "\r\n", false}, {std::string(32, 'k') + "\n\n", false}, {"", false}};
    for (const Case &k : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << k.content;
        std::string error;
        auto key = loadKeyFile(path, error);
        EXPECT_EQ(key.has_value(), k.ok) << k.content.size();
        if (!k.ok) {
            EXPECT_EQ(error.find("kkkk"), std::string::npos) << "the key never shows in errors";
        }
    }
    std::remove(path.c_str());
    std::string error;
    EXPECT_FALSE(loadKeyFile(path, error).has_value());
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(ConfServerWire, FallbackFramingRules)
{
    // Client reader (server to client): payload only for its listed types.
    struct Case {
        uint8_t type;
        // Carries the plain length in its low bits for types with a payload. For type 40,
        // 0x8001F000 | 962 must count as 962: 14 padding bytes make 976, and the count byte makes
        // 977.
        uint32_t w8;
        // Direction matters: type 16 with length 30 has 33 payload bytes towards the server and
        // none towards the client.
        bool toServer;
        size_t size;
    } cases[] = {
        {2, 5, false, 17},       {2, 16, false, 17},      {2, 17, false, 33},   {27, 0, false, 0},
        {41, 160 | 40u << 16, false, 161},              {40, 0x8001F000u | 962, false, 977},
        {16, 30, false, 0},      {16, 30, true, 33},      {29, 20, false, 0},   {42, 0x1234, false, 0},
        {42, 0x1234, true, 0},   {128, 0xFFFFF000u | 3, false, 17},             {255, 1, false, 17},
        {5, 1, true, 0},         {54, 12, true, 17},
    };
    for (const Case &k : cases)
        EXPECT_EQ(fallbackPayloadSize(k.type, k.w8, k.toServer), k.size) << int(k.type) << " " << k.w8;

    // Cutting frames out of a stream: ids, zero, header, payload by rule.
    std::vector<uint8_t> s;
    auto le = [&](uint32_t v) {
        uint8_t b[4];
        writeLe32(b, v);
        s.insert(s.end(), b, b + 4);
    };
    le(7);
    le(9);
    le(0);
    Header h;
    h.type = 128;
    h.word8 = 5;
    uint8_t hb[12];
    writeHeader(hb, h);
    s.insert(s.end(), hb, hb + 12);
    // Filler is enough here, because cutting and parsing go by lengths and do not decrypt. The
    // frame is 12 bytes of ids, 12 of header and 17 of payload, 41 in all.
    s.resize(s.size() + 17, 0xEE);
    size_t frame = 0;
    // Tries each proper prefix, 0 to 40 bytes, since a stream may deliver a frame broken off
    // anywhere.
    for (size_t cut = 0; cut < s.size(); ++cut)
        EXPECT_EQ(nextFallbackFrame(s.data(), cut, frame), StreamResult::NeedMore) << cut;
    ASSERT_EQ(nextFallbackFrame(s.data(), s.size(), frame), StreamResult::Frame);
    EXPECT_EQ(frame, s.size());
    RelayFrame f;
    ASSERT_EQ(parseRelayFrame(s.data(), s.size(), f), FrameError::None);
    EXPECT_EQ(f.destinations, (std::vector<uint32_t>{7, 9}));
    EXPECT_EQ(f.cipheredSize, 17u);

    // No id in here is zero, so the list never ends. At exactly kMaxDestinations ids the
    // terminator could still follow; one id more breaks the stream, which bounds how long a reader
    // keeps waiting.
    std::vector<uint8_t> endless((kMaxDestinations + 1) * 4, 1);
    EXPECT_EQ(nextFallbackFrame(endless.data(), endless.size() - 4, frame), StreamResult::NeedMore);
    EXPECT_EQ(nextFallbackFrame(endless.data(), endless.size(), frame), StreamResult::Broken);
}

TEST(ConfServerWire, CommandWords)
{
    struct Case {
        // Spaces, tabs and a carriage return separate words outside quotes. Inside quotes a
        // backslash keeps a quote or backslash literal, and an empty pair of quotes still counts
        // as a word.
        std::string line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"sipcall \"Ann Lee/ann@x\" \"bob/sip:bob@x\"", {"sipcall", "Ann Lee/ann@x", "bob/sip:bob@x"}, true},
        {"  delay\t27   500 \r", {"delay", "27", "500"}, true},
        {"say \"a \\\"b\\\" \\\\c\"", {"say", "a \"b\" \\c"}, true},
        {"x \"\"", {"x", ""}, true},
        {"", {}, true},
        {"drop \"unterminated", {}, false},
    };
    for (const Case &k : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_EQ(splitCommand(k.line, words, error), k.ok) << k.line;
        // Words are compared only after success; what a refused line leaves in the vector is not
        // fixed by this test.
        if (k.ok) {
            EXPECT_EQ(words, k.words) << k.line;
        }
    }
}

} // namespace
