/*
 * Checks a bit writer on several levels: the exact bits of single codes, round trips of random
 * fields through a test reader, and the finished bytes after emulation prevention, termination,
 * running out of room and save/restore. Each test drives a Writer and judges it by its bytes and
 * by the writer's own byte_pos, bits_left, cache and overflow. Bits wait in a 32-bit cache before
 * they reach the buffer, so a test has to terminate, or align and flush, before the bytes are
 * complete.
 */
#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/nalu_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

using namespace vexa;

namespace {

// The buffer keeps its full 64 KiB even when a smaller capacity is passed, so a write past the
// capacity lands in readable 0xEE filler and can be detected.
struct Writer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16, 0xEE);
  Bitstream bs{};
  explicit Writer(bool escape, int capacity = 1 << 16) { InitBitWriter(&bs, buf.data(), capacity, escape); }
  // Covers only bytes that have left the cache; pending bits show up in AllBits() alone.
  std::vector<uint8_t> Bytes() const { return {buf.begin(), buf.begin() + bs.byte_pos}; }
  // Pending bits of the cache as a bit string (oldest first), for exact codes.
  std::string AllBits() const {
    std::string s;
    for (int i = 0; i < bs.byte_pos; ++i)
      for (int b = 7; b >= 0; --b) s += ((buf[i] >> b) & 1) ? '1' : '0';
    // The 32 - bits_left pending bits sit at the low end of the cache. With bits_left 29 the loop
    // visits bits 2, 1, 0; with an empty cache (32) it starts at -1 and adds nothing.
    for (int b = 31 - bs.bits_left; b >= 0; --b) s += ((bs.cache >> b) & 1) ? '1' : '0';
    return s;
  }
};

TEST(BitWriter, ExpGolombCodesAreExact) {
  struct Case {
    bool is_signed;
    int64_t value;
    const char *bits;
  } cases[] = {
      {false, 0, "1"},          {false, 1, "010"},     {false, 2, "011"},   {false, 3, "00100"},
      {false, 6, "00111"},      {false, 7, "0001000"}, {true, 0, "1"},      {true, 1, "010"},
      {true, -1, "011"},        {true, 2, "00100"},    {true, -2, "00101"}, {true, 3, "00110"},
  };
  // An unsigned value v is coded as v + 1 in binary behind one zero fewer than its digits: 3 gives
  // 4 = 100, hence 00100. Signed values are first mapped, 2 to 3 and -2 to 4, so -2 becomes 00101.
  for (const Case &c : cases) {
    Writer w(false);
    const int len = c.is_signed ? Se_v("t", static_cast<int>(c.value), &w.bs) : Ue_v(static_cast<uint32_t>(c.value), &w.bs);
    EXPECT_EQ(w.AllBits(), c.bits) << c.value;
    EXPECT_EQ(len, static_cast<int>(std::string(c.bits).size()));
    EXPECT_EQ(len, c.is_signed ? SeLength(static_cast<int>(c.value)) : UeLength(static_cast<uint32_t>(c.value)));
  }
}

// Every value, including the 63- and 65-bit codes of the extremes, reads back.
TEST(BitWriter, RandomFieldsRoundTripWithAndWithoutEscaping) {
  std::mt19937 rng(17);
  for (bool escape : {false, true}) {
    Writer w(escape);
    struct Field {
      int kind;  // 0 u(n), 1 ue, 2 se
      int n;
      int64_t value;
    };
    // The extremes come first, ahead of the random fields. INT_MIN maps to code number 2^32, which
    // no longer fits in 32 bits, while INT_MAX maps to 2^32 - 3.
    std::vector<Field> fields = {{1, 0, 0xFFFFFFFEu}, {1, 0, 0xFFFFFFFFu}, {2, 0, INT_MIN}, {2, 0, INT_MAX}, {0, 32, 0}};
    for (int i = 0; i < 4000; ++i) {
      Field f{static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 32), 0};
      // Many zeros, so that emulation prevention is exercised often.
      const uint32_t raw = (rng() % 4 == 0) ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 4);
      // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined.
      if (f.kind == 0) f.value = f.n == 32 ? raw : (raw & ((1u << f.n) - 1));
      if (f.kind == 1) f.value = raw;
      // The random shift spreads the magnitudes, so short and long signed codes both occur.
      if (f.kind == 2) f.value = static_cast<int32_t>(raw) >> (rng() % 31);
      fields.push_back(f);
    }
    for (const Field &f : fields) {
      if (f.kind == 0) U_v(f.n, static_cast<uint32_t>(f.value), &w.bs);
      if (f.kind == 1) Ue_v(static_cast<uint32_t>(f.value), &w.bs);
      if (f.kind == 2) Se_v("t", static_cast<int>(f.value), &w.bs);
    }
    TerminateBitstream(&w.bs);
    ASSERT_FALSE(w.bs.overflow);
    std::vector<uint8_t> out = w.Bytes();
    // The reader parses the raw payload, so the inserted bytes have to go first.
    if (escape) out = enc_test::Unescape(out.data(), out.size());
    enc_test::Reader r(out);
    for (const Field &f : fields) {
      if (f.kind == 0) {
        ASSERT_EQ(r.U(f.n), static_cast<uint32_t>(f.value));
      } else if (f.kind == 1) {
        ASSERT_EQ(r.Ue(), static_cast<uint64_t>(f.value));
      } else {
        ASSERT_EQ(r.Se(), f.value);
      }
    }
    // Proves that the fields used up exactly the bits written, with nothing but the termination
    // left.
    EXPECT_TRUE(r.AtTrailingBits());
  }
}

// Each call writes its bytes (at most four) as one WriteBits.
std::vector<uint8_t> WriteBytesEscaped(const std::vector<std::vector<uint8_t>> &calls) {
  Writer w(true);
  // A call of more than four bytes is written as several fields of at most 32 bits.
  for (const auto &call : calls) {
    for (size_t at = 0; at < call.size(); at += 4) {
      const size_t n = std::min<size_t>(4, call.size() - at);
      uint32_t v = 0;
      // The first byte ends up highest, so {5, 0, 0} becomes 0x050000 in 24 bits and leaves in its
      // original order.
      for (size_t k = 0; k < n; ++k) v = (v << 8) | call[at + k];
      WriteBits(v, static_cast<uint32_t>(8 * n), &w.bs);
    }
  }
  VLCCacheByteAlign(&w.bs, 0);
  WriteOutVLCCache(&w.bs);
  return w.Bytes();
}

// An inserted 3 ends the zero run and the byte after it starts a new one. Five zeros thus give 0 0
// 3 0 0 3 0: the third and the fifth are each preceded by a 3.
TEST(BitWriter, EmulationPreventionWhileEmitting) {
  using V = std::vector<uint8_t>;
  struct Case {
    std::vector<V> calls;
    V expected;
  } cases[] = {
      {{{0, 0, 0}}, {0, 0, 3, 0}},
      {{{0, 0, 1}}, {0, 0, 3, 1}},
      {{{0, 0, 2}}, {0, 0, 3, 2}},
      {{{0, 0, 3}}, {0, 0, 3, 3}},  // a payload 03 is escaped, so a reader keeps it
      {{{0, 0, 4}}, {0, 0, 4}},
      {{{0, 0, 0, 0}, {0}}, {0, 0, 3, 0, 0, 3, 0}},
      {{{0, 1, 0, 0}, {1}}, {0, 1, 0, 0, 3, 1}},
      // The zero run continues across calls and across the flush of a full cache.
      {{{0}, {0}, {0}}, {0, 0, 3, 0}},
      {{{0, 0, 0, 0}, {1}}, {0, 0, 3, 0, 0, 3, 1}},
      {{{5, 0, 0}, {0, 0}, {0, 9}}, {5, 0, 0, 3, 0, 0, 3, 0, 9}},
  };
  for (const Case &c : cases) EXPECT_EQ(WriteBytesEscaped(c.calls), c.expected);
}

// The escaping writer and the separate copy pass agree on any bit sequence,
// and removing the escapes gives the raw payload back.
TEST(BitWriter, EscapingMatchesCopyPassOnRandomBits) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    Writer raw(false), esc(true);
    const int fields = 1 + static_cast<int>(rng() % 200);
    for (int i = 0; i < fields; ++i) {
      const uint32_t n = 1 + rng() % 32;
      uint32_t v = (rng() % 3 == 0) ? static_cast<uint32_t>(rng()) : (rng() % 4);
      // Keeps the value within its n bits; at n = 32 every value fits and the shift would be
      // undefined.
      if (n < 32) v &= (1u << n) - 1;
      WriteBits(v, n, &raw.bs);
      WriteBits(v, n, &esc.bs);
    }
    TerminateBitstream(&raw.bs);
    TerminateBitstream(&esc.bs);
    const std::vector<uint8_t> plain = raw.Bytes();
    // Each escape needs two payload zeros before it, so doubling the size leaves ample room for
    // the worst case.
    std::vector<uint8_t> copied(plain.size() * 2 + 4);
    const int n = RbspToEbsp(copied.data(), static_cast<int>(copied.size()), plain.data(), static_cast<int>(plain.size()));
    copied.resize(n);
    ASSERT_EQ(esc.Bytes(), copied);
    ASSERT_EQ(enc_test::Unescape(copied.data(), copied.size()), plain);
  }
}

TEST(BitWriter, TerminationWritesOneToFourBytes) {
  for (int pending = 0; pending <= 31; ++pending) {
    Writer w(false);
    // With nothing pending the call is skipped, so no zero-width write is made.
    if (pending > 0) WriteBits(0, static_cast<uint32_t>(pending), &w.bs);
    TerminateBitstream(&w.bs);
    const int with_stop = pending + 1;
    EXPECT_EQ(w.bs.byte_pos, (with_stop + 7) / 8) << pending;
    EXPECT_EQ(w.bs.bits_left, 32);
    // The stop bit follows the pending zeros. With 10 pending, 11 bits take two bytes and the last
    // one is 0x80 >> 2 = 0x20.
    EXPECT_EQ(w.buf[w.bs.byte_pos - 1], 0x80 >> (pending % 8)) << pending;
  }
}

TEST(BitWriter, ByteAlignFillsWithTheGivenBits) {
  Writer w(false);
  WriteBits(0x5, 3, &w.bs);  // 101
  VLCCacheByteAlign(&w.bs, 0xFFFFFFFFu);
  WriteOutVLCCache(&w.bs);
  ASSERT_EQ(w.bs.byte_pos, 1);
  // 101 followed by five fill ones is 10111111.
  EXPECT_EQ(w.buf[0], 0xBF);
  // An aligned writer is left alone.
  VLCCacheByteAlign(&w.bs, 0xFFFFFFFFu);
  WriteOutVLCCache(&w.bs);
  EXPECT_EQ(w.bs.byte_pos, 1);
}

TEST(BitWriter, NeverWritesPastItsCapacity) {
  Writer w(true, 5);
  for (int i = 0; i < 4; ++i) WriteBits(0, 32, &w.bs);  // escapes make it longer still
  TerminateBitstream(&w.bs);
  EXPECT_TRUE(w.bs.overflow);
  // The position stops at the capacity instead of counting the bytes that found no room.
  EXPECT_EQ(w.bs.byte_pos, 5);
  for (size_t i = 5; i < 64; ++i) ASSERT_EQ(w.buf[i], 0xEE) << i;
}

TEST(BitWriter, RestoreDropsWhatFollowedTheSave) {
  Writer w(true);
  WriteBits(0, 16, &w.bs);
  WriteBits(0x3, 5, &w.bs);
  SaveBitWriter(&w.bs);
  const std::string before = w.AllBits();
  // These words overflow the cache many times, so the restore has to bring back the cache, the
  // position and the zero run. A run left over from the dropped zeros could put a stray 3 into the
  // final bytes.
  for (int i = 0; i < 10; ++i) WriteBits(0, 32, &w.bs);
  RestoreBitWriter(&w.bs);
  EXPECT_EQ(w.AllBits(), before);
  WriteBits(0x1, 3, &w.bs);
  TerminateBitstream(&w.bs);
  // 00011 from before the save and 001 from after it join to 0x19; the stop bit then opens a byte
  // of its own.
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0, 0, 0x19, 0x80}));

  // Running out of room after the save is undone with it.
  Writer tight(true, 8);
  WriteBits(0xABCD, 16, &tight.bs);
  SaveBitWriter(&tight.bs);
  // Together with the two bytes before the save this asks for 18 bytes where 8 fit.
  for (int i = 0; i < 4; ++i) WriteBits(0xFFFFFFFFu, 32, &tight.bs);
  EXPECT_TRUE(tight.bs.overflow);
  RestoreBitWriter(&tight.bs);
  EXPECT_FALSE(tight.bs.overflow);
  TerminateBitstream(&tight.bs);
  EXPECT_FALSE(tight.bs.overflow);
  EXPECT_EQ(tight.Bytes(), (std::vector<uint8_t>{0xAB, 0xCD, 0x80}));
}

}  // namespace
