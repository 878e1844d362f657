/*
 * Follows NAL units into the access-unit buffer: AU_OpenNALU makes room, the start code and header
 * are written, an optional payload goes through a bit writer between NALU_StartPayload and
 * NALU_EndPayload, and AU_CloseNALU adds the result to the buffer and the size list. Refusals at
 * the limits are tested too. The last tests hold AU_Capacity against a computed worst case and
 * check the escaping done by RbspToEbsp.
 */
#include "src/VEXALibStatic/comp_lib/nalu_enc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"

using namespace vexa;

namespace {

// The codec is told of capacity bytes, but the vector holds 64 more. That tail keeps its 0xEE fill
// unless a writer runs past the end. au_buf points into buf, so buf must not be resized
// afterwards.
struct AccessUnit {
  std::unique_ptr<codec> c = std::make_unique<codec>();
  std::vector<uint8_t> buf;
  explicit AccessUnit(int capacity) : buf(capacity + 64, 0xEE) {
    c->fp.au_buf = buf.data();
    c->fp.au_capacity = capacity;
    AU_Init(c.get());
  }
};

TEST(AccessUnit, CollectsNalUnitsWithStartCodesAndSizes) {
  AccessUnit au(AU_Capacity(16, 16, 0));
  codec *c = au.c.get();
  vexa_nalu_t nalu;
  ASSERT_EQ(AU_OpenNALU(c, &nalu), 0);
  NALU_WriteStartCode(&nalu, 4);
  NALU_WriteHeader(&nalu, kNalIdr, 3);
  Bitstream bs;
  NALU_StartPayload(c, &nalu, &bs);
  WriteBits(0, 24, &bs);  // escaped on the way: 00 00 03 00
  TerminateBitstream(&bs);
  ASSERT_EQ(NALU_EndPayload(&nalu, &bs), 0);
  ASSERT_EQ(AU_CloseNALU(c, &nalu), 0);

  ASSERT_EQ(AU_OpenNALU(c, &nalu), 0);
  NALU_WriteStartCode(&nalu, 3);
  NALU_WriteHeader(&nalu, kNalSlice, 0);
  ASSERT_EQ(AU_CloseNALU(c, &nalu), 0);

  // The first unit takes 4 start-code bytes, the header 0x65 (3 << 5 | 5), four escaped bytes and
  // 0x80 from the termination, 10 in all. The second has no payload: 3 + 1 = 4 bytes. Sizes and
  // pointers include the start code.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0x65, 0, 0, 3, 0, 0x80, 0, 0, 1, 0x01};
  ASSERT_EQ(c->fp.au_len, static_cast<int>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(au.buf.begin(), au.buf.begin() + c->fp.au_len), expected);
  ASSERT_EQ(c->nal_count, 2);
  EXPECT_EQ(c->nal_size[0], 10);
  EXPECT_EQ(c->nal_size[1], 4);
  EXPECT_EQ(c->nal_ptr[1], au.buf.data() + 10);
}

TEST(AccessUnit, OpeningNeedsTheReserveAndAFreeListEntry) {
  AccessUnit au(kNaluReserve + 10);
  codec *c = au.c.get();
  vexa_nalu_t nalu;
  ASSERT_EQ(AU_OpenNALU(c, &nalu), 0);
  // The length is set by hand, with no bytes written: kNaluReserve + 10 - 11 leaves one byte less
  // than the reserve.
  nalu.len = 11;
  ASSERT_EQ(AU_CloseNALU(c, &nalu), 0);
  EXPECT_EQ(AU_OpenNALU(c, &nalu), kArenaShort);  // fewer than the reserve left

  AccessUnit many(1 << 20);
  c = many.c.get();
  c->nal_count = kMaxNalUnits - 1;  // the last entry is the size list's terminating 0
  EXPECT_EQ(AU_OpenNALU(c, &nalu), kArenaShort);

  // A zeroed codec has a null buffer and no capacity, and opening reports that as a shortage too.
  codec none{};
  EXPECT_EQ(AU_OpenNALU(&none, &nalu), kArenaShort);
}

// A NAL unit that ran past the buffer is refused and leaves the access unit
// as it was; the bounded writer never touched memory behind the buffer.
TEST(AccessUnit, OverlongNalUnitIsRefusedCleanly) {
  AccessUnit au(kNaluReserve + 100);
  codec *c = au.c.get();
  vexa_nalu_t nalu;
  ASSERT_EQ(AU_OpenNALU(c, &nalu), 0);
  NALU_WriteStartCode(&nalu, 4);
  NALU_WriteHeader(&nalu, kNalSlice, 2);
  Bitstream bs;
  NALU_StartPayload(c, &nalu, &bs);
  // 8000 bytes of 0xFF need no escapes, so the overrun comes from the length alone.
  for (int i = 0; i < 2000; ++i) WriteBits(0xFFFFFFFFu, 32, &bs);
  TerminateBitstream(&bs);
  EXPECT_EQ(NALU_EndPayload(&nalu, &bs), -1);
  for (size_t i = c->fp.au_capacity; i < au.buf.size(); ++i) ASSERT_EQ(au.buf[i], 0xEE);
  // The length is forced one past the capacity to test the check in AU_CloseNALU apart from the
  // one in NALU_EndPayload.
  nalu.len = c->fp.au_capacity + 1;
  EXPECT_EQ(AU_CloseNALU(c, &nalu), -1);
  EXPECT_EQ(c->fp.au_len, 0);
  EXPECT_EQ(c->nal_count, 0);
}

// The capacity holds a picture of macroblocks at their largest: sixteen
// maximal levels in every block, escaped, with one slice per macroblock.
TEST(AccessUnit, CapacityCoversTheLargestPicture) {
  struct Size {
    int w, h, chroma;
  } sizes[] = {{16, 16, 0}, {16, 16, 1}, {176, 144, 0}, {1920, 1088, 0}};
  for (const Size &s : sizes) {
    // For 16x16 with chroma 0 this is one macroblock, so worst is (27 * 630 + 200) / 8 = 2151,
    // times 3 / 2 = 3226 bytes.
    const int mbs = s.w / 16 * (s.h / 16);
    const int blocks = s.chroma ? 51 : 27;
    // 630 bits per block written at worst, then 3 bytes out for every 2 in
    const int64_t worst = (static_cast<int64_t>(mbs) * (blocks * 630 + 200) / 8) * 3 / 2;
    EXPECT_GE(AU_Capacity(s.w, s.h, s.chroma), worst + mbs * kMaxSliceOverhead + kNaluReserve) << s.w << "x" << s.h;
  }
  // No block the CAVLC writer can produce passes the 630 bits assumed above.
  std::mt19937 rng(3);
  int most = 0;
  for (int n = 0; n < 20000; ++n) {
    int16_t level[kCoeffListSize] = {}, run[kCoeffListSize] = {};
    const int total = 1 + static_cast<int>(rng() % 16);
    // Zeros left to hand out as runs. Levels and runs together never pass 16 positions: with 14
    // levels, the runs share 2 zeros.
    int zeros = 16 - total;
    for (int i = 0; i < total; ++i) {
      // Three draws in four take the largest level, to push the blocks towards the longest codes.
      const int m = (rng() & 3) ? kCavlcMaxLevel : 1 + static_cast<int>(rng() % kCavlcMaxLevel);
      level[i] = static_cast<int16_t>((rng() & 1) ? -m : m);
      const int r = zeros ? static_cast<int>(rng() % (zeros + 1)) : 0;
      run[i] = static_cast<int16_t>(r);
      zeros -= r;
    }
    // 256 bytes are 2048 bits, well above the 630 under test, so the buffer does not limit the
    // result.
    std::vector<uint8_t> buf(256);
    Bitstream bs;
    InitBitWriter(&bs, buf.data(), 256, false);
    int count = 16;
    most = std::max(most, WriteCoeff4x4_CAVLC(kCavlcLumaCoder, &bs, level, run, static_cast<int>(rng() % 4), count));
  }
  EXPECT_LE(most, 630);
}

TEST(RbspToEbsp, InsertsEscapesAndRespectsTheCapacity) {
  using V = std::vector<uint8_t>;
  struct Case {
    V in, out;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4, 0, 0}, {0, 0, 4, 0, 0}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{}, {}},
  };
  // After two zeros, a byte of 3 or less gets a 3 in front, and the count of zeros starts again:
  // four zeros become 0 0 3 0 0.
  for (const Case &c : cases) {
    V out(c.out.size() + 8, 0xEE);
    const int n = RbspToEbsp(out.data(), static_cast<int>(out.size()), c.in.data(), static_cast<int>(c.in.size()));
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    EXPECT_EQ(V(out.begin(), out.begin() + n), c.out);
    // An empty output has no smaller capacity to try, and size() - 1 would wrap around.
    if (!c.out.empty()) {
      // One byte too few is offered, with four guard bytes behind it that must keep their fill.
      V tight(c.out.size() - 1 + 4, 0xEE);
      EXPECT_EQ(RbspToEbsp(tight.data(), static_cast<int>(c.out.size() - 1), c.in.data(), static_cast<int>(c.in.size())), -1);
      for (size_t i = c.out.size() - 1; i < tight.size(); ++i) EXPECT_EQ(tight[i], 0xEE);
    }
  }
  // Large payloads are reported but still copied.
  V big(kMaxCodedFrameSize, 0x55), out(kMaxCodedFrameSize);
  EXPECT_EQ(RbspToEbsp(out.data(), static_cast<int>(out.size()), big.data(), static_cast<int>(big.size())),
            kMaxCodedFrameSize);
}

}  // namespace
