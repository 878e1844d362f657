/*
 * Tests the bit-level readers under the slice decoder: raw bit fields, Exp-Golomb codes, the
 * end-of-payload checks, removal of emulation prevention bytes and CAVLC level codes. Inputs are
 * written as bit strings, byte lists or BitWriter output, and Payload wraps them in a Bitstream
 * for the readers that keep a position. Where two readers do the same job, they run on equal input
 * and must agree on both value and position. Refused input must set the error flag and leave the
 * position where it was.
 */
#include "src/VEXALibStatic/comp_lib/vlc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"

using namespace vexa;

namespace {

// Owns the bytes that bs points into, so it has to outlive each use of bs. Four zero bytes follow
// the payload for readers that look ahead, but bs.length leaves them out. buf is set after the
// resize because growing the vector can move its storage.
struct Payload {
  std::vector<uint8_t> data;
  Bitstream bs{};
  explicit Payload(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    int n = int(data.size());
    data.resize(n + 4, 0);
    bs.buf = data.data();
    bs.length = n;
  }
};

// Packs a string of 0 and 1 characters with the first one in the top bit and pads the last byte
// with zeros: "001001" becomes 0x24.
std::vector<uint8_t> Bits(const std::string &s) {
  std::vector<uint8_t> out((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

TEST(BitReader, BothGatherersReturnTheSameBitsForEveryField) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(64 + 4);
  for (auto &b : buf) b = uint8_t(rng());
  // A step of 3 shares no factor with 8, so the start positions pass through all eight bit offsets
  // within a byte.
  for (int pos = 0; pos < 8 * 68; pos += 3)  // up to the last readable byte
    for (int n = 0; n <= 32; ++n)
      ASSERT_EQ(ShowBits_Old(buf.data(), pos, 64, n), ShowBits_MMX(buf.data(), pos, 64, n))
          << pos << " " << n;
  // Past byte length + 3 both refuse.
  EXPECT_EQ(ShowBits_Old(buf.data(), 8 * 67, 60, 8), -1);
  EXPECT_EQ(ShowBits_MMX(buf.data(), 8 * 67, 60, 8), -1);
  // Byte 63 is length 60 + 3, the last one that may still be read, so its value comes back instead
  // of -1.
  EXPECT_EQ(ShowBits_Old(buf.data(), 8 * 63, 60, 8), 0 + buf[63]);
}

TEST(BitReader, ExpGolombCodesThroughEveryReader) {
  struct Case {
    const char *bits;
    uint32_t ue;
    int32_t se;
  } cases[] = {
      {"1", 0, 0},           {"010", 1, 1},          {"011", 2, -1},
      {"00100", 3, 2},       {"000010000", 15, 8},   {"00000100000", 31, 16},
  };
  for (const Case &c : cases) {
    std::string s = std::string(c.bits) + "1";  // a following bit so tables can peek
    // Each reader moves the position of its own stream, so each one gets a fresh copy. With k
    // leading zeros the value is 2^k - 1 plus the k info bits: 00100 gives 3 + 0 = 3, which the
    // signed mapping turns into +2.
    Payload a(Bits(s)), b(Bits(s)), d(Bits(s));
    uint32_t slow = Ue_v_read("t", &a.bs);
    uint32_t fast = ReadVLCSymbol(&b.bs);
    EXPECT_EQ(slow, fast) << c.bits;
    EXPECT_EQ(a.bs.bitpos, int(std::string(c.bits).size()));
    EXPECT_EQ(b.bs.bitpos, a.bs.bitpos);
    if (std::string(c.bits).size() < 40) {
      EXPECT_EQ(slow, c.ue) << c.bits;
      EXPECT_EQ(Se_v_read("t", &d.bs), c.se) << c.bits;
    }
    EXPECT_EQ(a.bs.error, 0);
  }
  // 32 leading zeros: refused without moving.
  Payload z(std::vector<uint8_t>{0, 0, 0, 0, 0x80});
  Ue_v_read("t", &z.bs);
  EXPECT_EQ(z.bs.error, 1);
  EXPECT_EQ(z.bs.bitpos, 0);
  // A code running into the payload end is refused too.
  Payload t(Bits("0001"));
  t.bs.length = 1;
  // Seven zeros and the 1 call for seven info bits, 15 bits in all, while the length allows 8. The
  // padding is readable memory, so only the length check can refuse this code.
  t.data[0] = 0x01;  // 0000 0001 + missing info bits
  ReadVLCSymbol(&t.bs);
  EXPECT_EQ(t.bs.error, 1);
  EXPECT_EQ(t.bs.bitpos, 0);
}

TEST(BitReader, RbspEndAndEmulationPrevention) {
  int at_end = 0;
  uint8_t end80[] = {0x80, 0, 0, 0, 0};
  // The return value only tells whether the position was valid; the answer arrives in at_end. In
  // 0x80 nothing but zeros follows the 1, so this is the end, while 0xC0 has a second 1 after it.
  EXPECT_EQ(MoreRbspData(end80, 0, 1, &at_end), 0);
  EXPECT_EQ(at_end, 1);
  uint8_t not_end[] = {0xC0, 0, 0, 0, 0};
  EXPECT_EQ(MoreRbspData(not_end, 0, 1, &at_end), 0);
  EXPECT_EQ(at_end, 0);
  EXPECT_EQ(MoreRbspData(end80, 8, 1, &at_end), -1);

  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0, 0, 3, 3}, {0, 0, 3}},
      {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
      {{0, 0, 3, 4}, {0, 0, 3, 4}},
      {{0, 0, 3, 1, 0, 0, 3, 2}, {0, 0, 1, 0, 0, 2}},
      {{0, 3, 0}, {0, 3, 0}},
  };
  for (const Case &c : cases) {
    // The 0xEE fill shows that the four zero bytes after the output are written by PreparePayload
    // and were not there before.
    std::vector<uint8_t> dst(c.in.size() + 4, 0xEE);
    int n = PreparePayload(c.in.data(), int(c.in.size()), dst.data(), int(dst.size()));
    ASSERT_EQ(n, int(c.out.size()));
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + n), c.out);
    for (int i = n; i < n + 4; ++i) EXPECT_EQ(dst[i], 0);
  }
  // 00 00 03 at every offset of a longer payload, so that the zeros and the
  // 03 fall on either side of the 16-byte steps: dropped before a byte of
  // at most 3, kept before a larger one.
  for (const uint8_t next : {uint8_t(1), uint8_t(0x55)})
    for (int k = 0; k + 4 <= 40; ++k) {
      std::vector<uint8_t> in(40, 0x55);
      in[size_t(k)] = in[size_t(k) + 1] = 0;
      in[size_t(k) + 2] = 3;
      in[size_t(k) + 3] = next;
      std::vector<uint8_t> out = in;
      if (next <= 3) out.erase(out.begin() + k + 2);
      std::vector<uint8_t> dst(in.size() + 4, 0xEE);
      const int n = PreparePayload(in.data(), int(in.size()), dst.data(), int(dst.size()));
      ASSERT_EQ(n, int(out.size())) << "offset " << k;
      EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + n), out) << "offset " << k;
    }
  std::vector<uint8_t> small(6);
  uint8_t in[3] = {1, 2, 3};
  // Three bytes of payload and four zero bytes need 7 bytes of room, one more than given.
  EXPECT_EQ(PreparePayload(in, 3, small.data(), 6), -1);  // no room for the zero bytes
}

TEST(BitReader, MoreRbspDataIgnoresTrailingZeroBytes) {
  vexa_test::BitWriter w;
  w.u(3, 5);
  w.trailing();
  std::vector<uint8_t> b = w.bytes();
  b.push_back(0);
  b.push_back(0);
  Payload p(b);
  EXPECT_TRUE(MoreRbspDataStd(&p.bs));
  // Bits 0 to 2 hold the value 101 and bit 3 is the stop bit, so from here no data is left
  // although two zero bytes follow.
  p.bs.bitpos = 3;
  EXPECT_FALSE(MoreRbspDataStd(&p.bs));
}

// Levels: escape prefixes 14, 15 and 16+ against the equations of 9.2.2.1.
TEST(CavlcSymbols, LevelPrefixesUpToTheLongEscapes) {
  struct Case {
    int suffix_length;
    int prefix;
    int suffix_bits;
    uint32_t suffix;
    int level_code;
  } cases[] = {
      {0, 0, 0, 0, 0},      {0, 13, 0, 0, 13},     {0, 14, 4, 5, 19},
      {0, 15, 12, 7, 37},   {1, 3, 1, 1, 7},       {2, 15, 12, 100, 160},
      {0, 16, 13, 9, 15 + 15 + 9 + 4096 - 4096 + 0}, {3, 17, 14, 2, (15 << 3) + 2 + 16384 - 4096},
  };
  for (const Case &c : cases) {
    vexa_test::BitWriter w;
    w.u(c.prefix, 0);
    w.u(1, 1);
    w.u(c.suffix_bits, c.suffix);
    // Ones after the code give the reader something to look ahead into; the position check below
    // then shows that none of them was consumed.
    w.u(8, 0xff);
    Payload p(w.bytes());
    syntaxelement se{};
    ASSERT_EQ(ReadSyntaxElement_Level_VLCN(&p.bs, &se, c.suffix_length), 0) << c.prefix;
    int expect = c.level_code;
    // The table entry for prefix 16 comes to 39 and lacks the long-escape offset of 8192 - 4096,
    // so the full value, 4135, is set here.
    if (c.prefix == 16) expect = 15 + 15 + 9 + (1 << 13) - 4096;
    EXPECT_EQ(se.value2, expect) << c.prefix;
    EXPECT_EQ(p.bs.bitpos, c.prefix + 1 + c.suffix_bits);
  }
}

}  // namespace
