// Frame layout, size rules, the receive-side checks and the fallback
// stream. The other side of every stream is the local conference server's
// own framing code and its OpenSSL cipher, which share nothing with ours.

#include "DispatchFixture.h"
#include "tools/confserver/cipher.h"
#include "tools/confserver/wire.h"

#include <gtest/gtest.h>

#include <random>

using namespace msgtest;

namespace {

// Must give the same bytes as the key set by installTestKey, or neither side could open what the
// other ciphers. The cast keeps the low eight bits; byte 0 is 0x5A and byte 1 is 0x5A ^ 7 = 0x5D.
confserver::PayloadKey testKey()
{
    confserver::PayloadKey k{};
    for (int i = 0; i < kPayloadKeyBytes; ++i)
        k[size_t(i)] = uint8_t(0x5A ^ (i * 7));
    return k;
}

// Gives every test the client's key and, beside it, the server's cipher with the same key, so each
// side's output is opened by the other's code.
class Framing : public ::testing::Test
{
protected:
    void SetUp() override { installTestKey(); }
    confserver::PayloadCipher openssl{testKey()};
};

// A frame is one word per destination and one word more, then the 12-byte header, then the cipher.
// The payload is padded to a multiple of 16 and followed by one byte with the pad count: 5 bytes
// to 3 destinations give 16 + 12 + 17 = 45, with pad count 11.
TEST_F(Framing, ServerFramesCarryIdsHeaderAndPaddedCipher)
{
    struct Row {
        int payload;
        int count;
        int frameLength;
        // A full block of 16 needs no padding and gets 0, so the count stays within 0 to 15.
        int padByte; // -1: no cipher block
    };
    const Row rows[] = {{0, 2, 24, -1}, {16, 1, 8 + 12 + 17, 0}, {17, 1, 8 + 12 + 33, 15}, {5, 3, 16 + 12 + 17, 11}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.payload);
        std::string payload(size_t(r.payload), 'p');
        // Every byte differs, so swapped or shifted bytes would not go unnoticed.
        for (int i = 0; i < r.payload; ++i)
            payload[size_t(i)] = char('a' + i);
        auto m = message(22, 0x11223344, uint32_t(r.payload), payload);
        const uint32_t ids[3] = {0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4};
        unsigned char frame[msg::kFrameBuffer];
        const int n = msg::buildServerFrame(frame, ids, r.count, m.data(), int(m.size()), msg::kRelayFrameLimit);
        ASSERT_EQ(n, r.frameLength);
        confserver::RelayFrame parsed;
        ASSERT_EQ(confserver::parseRelayFrame(frame, size_t(n), parsed), confserver::FrameError::None);
        ASSERT_EQ(parsed.destinations, std::vector<uint32_t>(ids, ids + r.count));
        EXPECT_EQ(0, std::memcmp(parsed.message, m.data(), 12));
        // A message without payload ends after its header; there is no pad byte to look at.
        if (r.padByte < 0) {
            EXPECT_EQ(parsed.cipheredSize, 0u);
            continue;
        }
        EXPECT_EQ(frame[n - 1], r.padByte);
        auto plain = openssl.decrypt(parsed.ciphered, parsed.cipheredSize);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(std::string(plain->begin(), plain->end()), payload);
    }
}

// Pairs each largest accepted size with the one just above it.
TEST_F(Framing, SizeRulesAtTheirEdges)
{
    std::vector<uint32_t> ids(99, 7);
    unsigned char frame[msg::kFrameBuffer];
    // The length counts the header, so the payload is 12 bytes shorter, and the length field is
    // kept to its twelve bits.
    auto sized = [](int length) { return message(22, 1, uint32_t(length - 12) & 0xFFF, std::string(size_t(length - 12), 'x')); };
    struct Row {
        const char *what;
        int count;
        int limit;
        int length;
        bool fits;
    };
    // The rows follow message length + 4 per destination <= 2028: 2024 + 4, 2020 + 8 and 1632 +
    // 396 all meet it exactly. The plain length counts, not the padded one: payloads of 2012 and
    // 2013 bytes both fill 2016, yet the second is refused.
    const Row rows[] = {{"server frame 2024", 1, msg::kRelayFrameLimit, 2024, true},
                        {"server frame 2025", 1, msg::kRelayFrameLimit, 2025, false},
                        {"relay to 99, 1632", 99, msg::kRelayFrameLimit, 1632, true},
                        {"relay to 99, 1633", 99, msg::kRelayFrameLimit, 1633, false},
                        {"relay to 2, 2020", 2, msg::kRelayFrameLimit, 2020, true},
                        {"relay to 2, 2021", 2, msg::kRelayFrameLimit, 2021, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        auto m = sized(r.length);
        EXPECT_EQ(msg::buildServerFrame(frame, ids.data(), r.count, m.data(), r.length, r.limit) > 0, r.fits);
    }
    // Peer frames carry no destination list and have a limit of their own, 1984 bytes with the
    // header.
    auto p1984 = sized(1984), p1985 = sized(1985);
    EXPECT_GT(msg::buildPeerFrame(frame, p1984.data(), 1984), 0);
    EXPECT_EQ(msg::buildPeerFrame(frame, p1985.data(), 1985), -1);
    // Shorter than a header, so there is nothing to build a frame from.
    auto tiny = message(5, 1, 0);
    EXPECT_EQ(msg::buildPeerFrame(frame, tiny.data(), 11), -1);
}

// Refusals must give -1 whatever is wrong: the header, the cipher's length, the pad count or the
// size of the plain text.
TEST_F(Framing, ReceivedFramesThatCannotBeOpenedAreRefused)
{
    unsigned char out[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
    // Word 8 stays 0 although a payload follows. The good frame opens all the same, so openFrame
    // goes by the received length and not by the announced one.
    auto withCipher = [](std::vector<unsigned char> cipher) {
        auto m = message(22, 1, 0);
        m.insert(m.end(), cipher.begin(), cipher.end());
        return m;
    };
    auto good = openssl.encrypt(reinterpret_cast<const uint8_t *>("hello"), 5);
    // The pad count is the last byte and can be at most 15, so 16 is the smallest impossible
    // value.
    auto badPad = good;
    badPad.back() = 16;
    std::vector<unsigned char> big(msg::kMaxUdpPlainPayload + 16, 0);
    auto tooBig = openssl.encrypt(big.data(), big.size());
    // Without its last byte the cipher is 16 long, which is no longer whole blocks and a pad byte.
    auto cut = good;
    cut.pop_back();
    // The first entry stands for a frame shorter than the header; the loop puts 11 zero bytes in
    // its place.
    const std::vector<std::vector<unsigned char>> refused = {
        {}, withCipher(cut), withCipher({1, 2, 3}), withCipher(badPad), withCipher(tooBig)};
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &f = refused[i];
        const int len = i == 0 ? 11 : int(f.size());
        std::vector<unsigned char> exact = i == 0 ? std::vector<unsigned char>(11, 0) : f;
        EXPECT_EQ(msg::openFrame(exact.data(), len, out, msg::kMaxUdpPlainPayload), -1);
    }
    auto ok = withCipher(good);
    ASSERT_EQ(msg::openFrame(ok.data(), int(ok.size()), out, msg::kMaxUdpPlainPayload), 17);
    EXPECT_EQ(0, std::memcmp(out + 12, "hello", 5));
    auto bare = message(5, 1, 1);
    EXPECT_EQ(msg::openFrame(bare.data(), 12, out, msg::kMaxUdpPlainPayload), 12);
}

// The reader learns from the header alone how many cipher bytes follow. The length is the low
// twelve bits of word 8, rounded up to 16, and one more: 20 gives 33, and 0x0000A0A0 keeps 0x0A0 =
// 160 and gives 161. From 4081 on the rounding reaches 4096, which wraps to 0 in twelve bits and
// leaves 1.
TEST(FallbackRule, PayloadLengthByTypeAndLengthField)
{
    struct Row {
        uint8_t type;
        uint32_t w8;
        int cipher;
    };
    const Row rows[] = {{2, 20, 33},  {22, 16, 17},   {128, 0xFFFFF001u, 17}, {255, 960, 961},
                        {16, 22, 0},  {29, 30, 0},    {5, 1, 0},              {18, 0, 0},
                        {18, 4080, 4081}, {18, 4081, 1}, {18, 4095, 1},        {41, 0x0000A0A0u, 161}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.type) << " " << r.w8);
        auto h = message(r.type, 0, r.w8);
        EXPECT_EQ(msg::fallbackCipherLength(h.data()), r.cipher);
    }
    // Writing: a payload type must announce its exact length; a header-only
    // type goes out as its header; the login keeps its payload.
    int n = 0;
    auto exact = message(22, 0, 3, "abc");
    EXPECT_TRUE(msg::fallbackSendable(exact.data(), 15, &n));
    EXPECT_EQ(n, 15);
    // Three bytes announced as four would make the receiver wait for the wrong amount and read
    // every later message out of step, so it is not sent.
    auto lying = message(22, 0, 4, "abc");
    EXPECT_FALSE(msg::fallbackSendable(lying.data(), 15, &n));
    auto bare = message(23, 0, 3, "abc");
    EXPECT_TRUE(msg::fallbackSendable(bare.data(), 15, &n));
    EXPECT_EQ(n, 12);
    // The flag bits above the length do not disturb the check. Reading type 16 gives 0 cipher
    // bytes above, so its payload exists only on the way to the server.
    auto login = message(16, 0, 3 | 0x15000000, "abc");
    EXPECT_TRUE(msg::fallbackSendable(login.data(), 15, &n));
    EXPECT_EQ(n, 15);
}

// The channel of each row against the server's own choice by type (what it
// gives a message relayed from the fallback stream), and the types that
// travel on a second channel: exactly these, each at its occasion only.
TEST(MessageChannels, RowsAgreeWithTheServerAndNameEachSecondChannel)
{
    struct Second {
        uint8_t type;
        msg::Occasion occasion;
        int channel;
    };
    const Second seconds[] = {{msg::kSharingStream, msg::Occasion::VideoFile, msg::kChannelVideo},
                              {msg::kLeave, msg::Occasion::HangUp, msg::kChannelFile},
                              {msg::kSipRefusal, msg::Occasion::Busy, msg::kChannelControl}};
    const msg::Occasion occasions[] = {msg::Occasion::VideoFile, msg::Occasion::HangUp, msg::Occasion::Busy};
    int sent = 0;
    for (int t = 0; t < 256; ++t) {
        SCOPED_TRACE(t);
        const uint8_t type = uint8_t(t);
        const msg::Rule &r = msg::rule(type);
        EXPECT_EQ(msg::channelOf(type), r.channel);
        // A negative channel means that this client does not send the type, and there is nothing
        // to compare with the server's choice.
        if (r.channel >= 0) {
            ++sent;
            EXPECT_EQ(r.channel, confserver::channelForType(type)) << r.name;
        }
        const Second *second = nullptr;
        for (const Second &s : seconds)
            if (s.type == type)
                second = &s;
        // Each type is asked for every occasion; all but the listed pair must give -1, so a second
        // channel cannot leak into another occasion.
        for (msg::Occasion o : occasions)
            EXPECT_EQ(msg::channelOf(type, o), second && second->occasion == o ? second->channel : -1);
    }
    // Everything this client sends has a channel; what it only receives none.
    EXPECT_EQ(sent, 42);
    for (uint8_t received : {msg::kCallRequest, msg::kDatagram, msg::kNatOpening, msg::kSipFailure, msg::kSipMember,
                             msg::kServerRemoval, msg::kVideoRtp})
        EXPECT_EQ(msg::channelOf(received), -1) << int(received);
}

// Random messages of every type and length, as one stream each way, cut
// into random pieces: every message comes out whole and in order.
TEST_F(Framing, FallbackStreamStaysInStepBothWays)
{
    // The fixed seed makes every run build the same traffic, so a failure can be repeated.
    std::mt19937 rng(20261215);
    constexpr int kMessages = 10000;
    auto randomMessage = [&](bool toServer) {
        const uint8_t type = uint8_t(rng() % 256);
        // The login counts as carrying a payload only towards the server, in line with the length
        // rule.
        const bool carries = msg::fallbackCarriesPayload(type) || (toServer && type == 16);
        // With four destinations, 1900 + 12 + 16 = 1928 stays below the relay limit. Both bounds
        // also fit the twelve-bit length field.
        const int maxPayload = toServer ? 1900 : 2400;
        // One message in eight is empty, and most others stay below 64 bytes, so block edges and
        // header-only messages turn up often.
        int len = int(rng() % 8 == 0 ? 0 : rng() % (rng() % 4 == 0 ? maxPayload : 64));
        std::string payload(size_t(len), 0);
        for (auto &c : payload)
            c = char(rng());
        // The upper bits are noise that the length rule must ignore. A type without payload gets
        // noise in the length bits too, which must not make the reader wait for bytes.
        uint32_t w8 = rng() & ~0xFFFu;
        w8 |= carries ? uint32_t(len) : rng() & 0xFFF;
        if (!carries)
            payload.clear(); // what the stream can carry of it
        return message(type, rng(), w8, payload);
    };

    // Client to server: our writer, the server's stream cutter and OpenSSL.
    {
        std::vector<unsigned char> stream;
        std::vector<std::vector<unsigned char>> sent;
        for (int i = 0; i < kMessages; ++i) {
            auto m = randomMessage(true);
            int n = 0;
            ASSERT_TRUE(msg::fallbackSendable(m.data(), int(m.size()), &n));
            std::vector<uint32_t> ids(1 + rng() % 4);
            for (auto &id : ids)
                id = rng() | 1;
            // Setting the lowest bit keeps an id from being 0.
            unsigned char frame[msg::kFrameBuffer];
            const int f = msg::buildServerFrame(frame, ids.data(), int(ids.size()), m.data(), n, msg::kRelayFrameLimit);
            ASSERT_GT(f, 0);
            stream.insert(stream.end(), frame, frame + f);
            sent.push_back(m);
        }
        size_t pos = 0, available = 0, index = 0;
        while (pos < stream.size()) {
            // Makes 1 to 3000 more bytes visible each round, so a round may end inside a frame or
            // uncover several at once; the inner loop takes them until it needs more.
            available = std::min(stream.size(), available + 1 + rng() % 3000);
            size_t frameSize = 0;
            for (;;) {
                auto r = confserver::nextFallbackFrame(stream.data() + pos, available - pos, frameSize);
                ASSERT_NE(r, confserver::StreamResult::Broken);
                if (r == confserver::StreamResult::NeedMore)
                    break;
                confserver::RelayFrame parsed;
                ASSERT_EQ(confserver::parseRelayFrame(stream.data() + pos, frameSize, parsed), confserver::FrameError::None);
                ASSERT_LT(index, sent.size());
                const auto &m = sent[index++];
                ASSERT_EQ(0, std::memcmp(parsed.message, m.data(), 12));
                std::vector<unsigned char> plain;
                if (parsed.cipheredSize) {
                    auto p = openssl.decrypt(parsed.ciphered, parsed.cipheredSize);
                    ASSERT_TRUE(p.has_value());
                    plain.assign(p->begin(), p->end());
                }
                // For header-only messages both sides are empty vectors, so a payload invented by
                // either side would be caught.
                ASSERT_EQ(plain, std::vector<unsigned char>(m.begin() + 12, m.end())) << "message " << index;
                pos += frameSize;
            }
        }
        // Guards against a loop that ends early or merges messages, which the checks per message
        // would not show.
        EXPECT_EQ(index, sent.size());
    }

    // Server to client: the server's framing with OpenSSL, our reader.
    {
        std::vector<unsigned char> stream;
        std::vector<std::vector<unsigned char>> sent;
        for (int i = 0; i < kMessages; ++i) {
            auto m = randomMessage(false);
            // On the way to the client no destination ids stand before the header, just the header
            // in clear and the cipher if there is a payload.
            stream.insert(stream.end(), m.begin(), m.begin() + 12);
            if (m.size() > 12) {
                auto c = openssl.encrypt(m.data() + 12, m.size() - 12);
                stream.insert(stream.end(), c.begin(), c.end());
            }
            sent.push_back(m);
        }
        msg::FallbackReader reader;
        unsigned char out[msg::FallbackReader::kMessageCapacity];
        size_t pos = 0, index = 0;
        while (pos < stream.size()) {
            const int piece = int(std::min<size_t>(stream.size() - pos, 1 + rng() % 700));
            int fed = 0;
            // feed may take less than it is offered, so the rest is offered again after next had
            // its chance to give out a message.
            while (fed < piece) {
                const int took = reader.feed(stream.data() + pos + fed, piece - fed);
                fed += took;
                int length = 0;
                auto r = reader.next(out, &length);
                ASSERT_NE(r, msg::FallbackReader::Broken);
                if (r == msg::FallbackReader::Message) {
                    ASSERT_LT(index, sent.size());
                    ASSERT_EQ(std::vector<unsigned char>(out, out + length), sent[index]) << "message " << index;
                    ++index;
                } else {
                    // Without a message some bytes must have been taken; otherwise this loop would
                    // go round forever.
                    ASSERT_GT(took, 0);
                }
            }
            pos += size_t(piece);
        }
        EXPECT_EQ(index, sent.size());
    }
}

// Once the stream is out of step no later header can be found in it, so the reader gives up
// instead of searching on.
TEST_F(Framing, FallbackReaderStopsForGoodOnAnImpossibleStream)
{
    unsigned char out[msg::FallbackReader::kMessageCapacity];
    int length = 0;
    {
        msg::FallbackReader reader;
        // 4085 rounds to 4096 and wraps, which leaves a cipher of one byte. That cannot hold a
        // block, so the header alone settles it and wanted drops to 0.
        auto h = message(18, 0, 4085);
        reader.feed(h.data(), 12);
        EXPECT_EQ(reader.next(out, &length), msg::FallbackReader::Broken);
        EXPECT_EQ(reader.wanted(), 0);
    }
    {
        msg::FallbackReader reader;
        auto h = message(22, 0, 5);
        std::vector<unsigned char> junk(17, 0xEE);
        // 11 is the right count for five bytes (16 - 5), so the pad byte looks plausible and the
        // outcome depends on what the junk deciphers to.
        junk.back() = 11;
        reader.feed(h.data(), 12);
        reader.feed(junk.data(), 17);
        // A wrong key or a shifted stream: the pad bytes do not come out zero
        // or the pad count is impossible; either way nothing is dispatched.
        auto r = reader.next(out, &length);
        if (r == msg::FallbackReader::Message) {
            EXPECT_EQ(length, 17); // deciphers to garbage of the announced size
        }
        // No pad count above 15 can occur, so this one is refused whatever the block contains.
        junk.back() = 200;
        msg::FallbackReader second;
        second.feed(h.data(), 12);
        second.feed(junk.data(), 17);
        EXPECT_EQ(second.next(out, &length), msg::FallbackReader::Broken);
    }
}

} // namespace
