// The encoder's writers read back by our decoder's readers: Exp-Golomb and
// fixed-length fields, escaped payloads through the decoder's payload
// preparation, and CAVLC residual blocks through its residual symbol readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/cavlc_dec.h"
#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"

using namespace vexa;

namespace {

// Pairs an output buffer with the writer working on it. The writer is set up on buf.data(), so buf
// must keep its size and place while fields are being written.
struct Written {
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
  Bitstream bs{};
  explicit Written(bool escape) { InitBitWriter(&bs, buf.data(), static_cast<int>(buf.size()), escape); }
  // The payload as the decoder's reader wants it: four zero bytes behind.
  Bitstream Reader(std::vector<uint8_t> &storage, bool escaped) {
    // Termination comes before byte_pos is read, so that the copied size covers what it writes.
    TerminateBitstream(&bs);
    storage.assign(bs.byte_pos + 8, 0);
    int len = bs.byte_pos;
    if (escaped) {
      len = PreparePayload(buf.data(), bs.byte_pos, storage.data(), static_cast<int>(storage.size()));
    } else {
      std::copy(buf.begin(), buf.begin() + bs.byte_pos, storage.begin());
    }
    // The reader points into the caller's storage, which must outlive it and must not be resized.
    // Starting from an empty Bitstream puts it at the first bit with no error set.
    Bitstream r{};
    r.buf = storage.data();
    r.length = len;
    return r;
  }
};

TEST(DecoderReadsEncoder, RandomFieldsThroughEscapedPayloads) {
  InitFunctionPointer_ASM(0);
  std::mt19937 rng(99);
  for (bool escape : {false, true}) {
    Written w(escape);
    struct Field {
      int kind, n;
      // Wide enough for both 0xFFFFFFFF and -INT_MAX without a change of sign.
      int64_t value;
    };
    // The extremes come first. The mapping of se(v) turns INT_MAX into code number 0xFFFFFFFD and
    // -INT_MAX into 0xFFFFFFFE, the largest whose successor still fits in 32 bits.
    std::vector<Field> fields = {{1, 0, 0xFFFFFFFEu}, {2, 0, INT_MAX}, {2, 0, -INT_MAX}, {0, 32, 0xFFFFFFFFu}};
    for (int i = 0; i < 5000; ++i) {
      Field f{static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 32), 0};
      // Three draws in four are 0 to 3. In wide fixed-length fields they leave long runs of zero
      // bits, which is what the escaping has to deal with.
      const uint32_t raw = (rng() % 4 == 0) ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 4);
      // Width 32 is kept apart because shifting a 32-bit value by 32 is undefined. For n = 3 the
      // mask is 7.
      if (f.kind == 0) f.value = f.n == 32 ? raw : (raw & ((1u << f.n) - 1));
      if (f.kind == 1) f.value = raw == 0xFFFFFFFFu ? 0 : raw;
      // The random shift spreads the magnitudes from tiny to full range, and the clamp keeps
      // INT_MIN out, as its code number would need 33 bits.
      if (f.kind == 2) f.value = std::max(-INT_MAX, static_cast<int32_t>(raw) >> (rng() % 31));
      fields.push_back(f);
    }
    for (const Field &f : fields) {
      if (f.kind == 0) U_v(f.n, static_cast<uint32_t>(f.value), &w.bs);
      if (f.kind == 1) Ue_v(static_cast<uint32_t>(f.value), &w.bs);
      if (f.kind == 2) Se_v("t", static_cast<int>(f.value), &w.bs);
    }
    std::vector<uint8_t> storage;
    Bitstream r = w.Reader(storage, escape);
    // Nothing in the stream marks a field's kind or width, so the reads must repeat the writing
    // order exactly.
    for (const Field &f : fields) {
      if (f.kind == 0) {
        ASSERT_EQ(U_v_read(f.n, "t", &r), f.value);
      } else if (f.kind == 1) {
        ASSERT_EQ(Ue_v_read("t", &r), static_cast<uint32_t>(f.value));
      } else {
        ASSERT_EQ(Se_v_read("t", &r), f.value);
      }
    }
    EXPECT_EQ(r.error, 0);
  }
}

enum class Kind { kLuma, kChromaDc420, kChromaDc444 };

// One block through the decoder's symbol readers, in H.264 9.2 order.
bool DecodeBlock(Bitstream *bs, Kind kind, int nc, int max_coeff, std::vector<int> &levels, std::vector<int> &runs) {
  syntaxelement se{};
  int rc = kind == Kind::kChromaDc420   ? ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(bs, &se)
           : kind == Kind::kChromaDc444 ? ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(bs, &se)
                                        : ReadSyntaxElement_NumCoeffTrailingOnes(bs, &se, nc);
  if (rc) return false;
  const int total = se.value1, t1 = se.value2;
  std::vector<int> rev;
  for (int i = 0; i < t1; ++i) rev.push_back(U_1_read("t1", bs) ? -1 : 1);
  // Levels are collected from the highest frequency down, trailing ones first. A block with many
  // coefficients but fewer than three trailing ones starts with a one-bit suffix.
  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; ++i) {
    if ((suffix_length == 0 ? ReadSyntaxElement_Level_VLC0(bs, &se) : ReadSyntaxElement_Level_VLCN(bs, &se, suffix_length)))
      return false;
    int code = se.value2;
    // With fewer than three trailing ones the next level cannot be 1 or -1, so its code is sent
    // lowered by 2: a code of 0 becomes 2 here and gives level 2.
    if (i == t1 && t1 < 3) code += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    const int level = (code & 1) ? -((code + 1) >> 1) : (code + 2) >> 1;
    rev.push_back(level);
    // This must precede the growth test, so that a first level above 3 in magnitude takes the
    // suffix length from 0 straight to 2.
    if (suffix_length == 0) suffix_length = 1;
    if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  int zeros_left = 0;
  // A full block has no room for zeros and an empty one has no last coefficient, so neither
  // carries a total_zeros code.
  if (total > 0 && total < max_coeff) {
    rc = kind == Kind::kChromaDc420 ? ReadSyntaxElement_TotalZerosChromaDC_YUV420(bs, &se, total)
                                    : ReadSyntaxElement_TotalZeros(bs, &se, total);
    if (rc) return false;
    zeros_left = se.value1;
  }
  std::vector<int> rev_runs;
  // Once the zeros are used up, the remaining runs are 0 and take no bits. The lowest
  // coefficient's run is never coded either: it gets whatever is left.
  for (int i = 0; i + 1 < total; ++i) {
    int run = 0;
    if (zeros_left > 0) {
      if (ReadSyntaxElement_Run(bs, &se, zeros_left)) return false;
      run = se.value1;
    }
    rev_runs.push_back(run);
    zeros_left -= run;
  }
  if (total > 0) rev_runs.push_back(zeros_left);
  levels.assign(rev.rbegin(), rev.rend());
  runs.assign(rev_runs.rbegin(), rev_runs.rend());
  return true;
}

TEST(DecoderReadsEncoder, RandomCavlcBlocksOfEveryKind) {
  InitFunctionPointer_ASM(0);
  struct Shape {
    Kind kind;
    int max_coeff;
    const cavlc_block_coder *coder;
  } shapes[] = {{Kind::kLuma, 16, &kCavlcLumaCoder},
                {Kind::kLuma, 15, &kCavlcLumaCoder},
                {Kind::kChromaDc420, 4, &kCavlcChromaDc420Coder},
                {Kind::kChromaDc444, 16, &kCavlcChromaDc444Coder}};
  // One nC from the range of each coeff_token table: 0 to 1, 2 to 3, 4 to 7, and 8 upwards.
  const int kNcOfTable[4] = {1, 3, 7, 8};
  std::mt19937 rng(4242);
  for (const Shape &s : shapes) {
    for (int table = 0; table < 4; ++table) {
      if (s.kind != Kind::kLuma && table > 0) continue;
      Written w(true);
      std::vector<std::vector<int>> all_levels, all_runs;
      for (int n = 0; n < 2000; ++n) {
        std::vector<int> pos(s.max_coeff);
        for (int i = 0; i < s.max_coeff; ++i) pos[i] = i;
        std::shuffle(pos.begin(), pos.end(), rng);
        // The modulus is one above the capacity, so both empty and completely full blocks turn up.
        pos.resize(rng() % (s.max_coeff + 1));
        std::sort(pos.begin(), pos.end());
        int16_t lv[kCoeffListSize] = {}, rn[kCoeffListSize] = {};
        std::vector<int> levels, runs;
        const int style = static_cast<int>(rng() % 4);
        // prev starts at the largest size_t, so the unsigned subtraction wraps to the right first
        // run: position 3 gives 3.
        for (size_t i = 0, prev = static_cast<size_t>(-1); i < pos.size(); prev = pos[i], ++i) {
          const int m = style == 0 ? 1 : style == 1 ? 1 + static_cast<int>(rng() % 3)
                        : style == 2 ? 1 + static_cast<int>(rng() % 64) : 1 + static_cast<int>(rng() % kCavlcMaxLevel);
          levels.push_back((rng() & 1) ? -m : m);
          runs.push_back(static_cast<int>(pos[i] - prev - 1));
          lv[i] = static_cast<int16_t>(levels.back());
          rn[i] = static_cast<int16_t>(runs.back());
        }
        // This is the block's capacity, not its number of levels; the unused entries of lv stay
        // zero.
        int count = s.max_coeff;
        WriteCoeff4x4_CAVLC(*s.coder, &w.bs, lv, rn, table, count);
        all_levels.push_back(levels);
        all_runs.push_back(runs);
      }
      std::vector<uint8_t> storage, storage2;
      Bitstream r = w.Reader(storage, true);
      // The block reader of the macroblock layer too: its whole-block path,
      // and near the payload's end the symbol readers.
      Bitstream r2 = w.Reader(storage2, true);
      // And the reader that places levels as it goes: the same coefficients
      // where PlaceCoefs puts those of the exact reader, or nothing consumed.
      std::vector<uint8_t> storage3;
      Bitstream r3 = w.Reader(storage3, true);
      uint8_t raster[16];
      int32_t scale[16];
      for (int i = 0; i < 16; ++i) {
        // 7 is odd, so this is a permutation of 0 to 15 (0, 7, 14, 5 and so on) and no two
        // coefficients share a place. The scales all differ too, so one taken from the wrong
        // position shows up.
        raster[i] = uint8_t((i * 7) & 15);
        scale[i] = 1000 + 977 * i;
      }
      int placed = 0;
      const int nc = s.kind == Kind::kChromaDc420 ? -1 : s.kind == Kind::kChromaDc444 ? kNcChromaDc444 : kNcOfTable[table];
      for (size_t n = 0; n < all_levels.size(); ++n) {
        std::vector<int> levels, runs;
        ASSERT_TRUE(DecodeBlock(&r, s.kind, kNcOfTable[table], s.max_coeff, levels, runs)) << "block " << n;
        ASSERT_EQ(levels, all_levels[n]) << "block " << n;
        ASSERT_EQ(runs, all_runs[n]) << "block " << n;
        // count goes in as the capacity and comes back as the number of coefficients, listed from
        // the highest frequency down, hence the mirrored index below.
        int lv[16], rn[16], count = s.max_coeff;
        ASSERT_EQ(ReadCoeff4x4_CAVLC_new(nullptr, &r2, lv, rn, nc, &count), 0) << "block " << n;
        ASSERT_EQ(count, int(levels.size())) << "block " << n;
        for (int i = 0; i < count; ++i) {
          ASSERT_EQ(lv[i], levels[count - 1 - i]) << "block " << n;
          ASSERT_EQ(rn[i], runs[count - 1 - i]) << "block " << n;
        }
        // Equal values are not enough: a reader that stops at another bit would spoil the next
        // block.
        ASSERT_EQ(r2.bitpos, r.bitpos) << "block " << n;
        int32_t want[16] = {}, got[16] = {};
        const bool dc = n % 2 == 0;  // levels as they are, or dequantised
        PlaceCoefs(lv, rn, count, CoefPlacement{raster, dc ? nullptr : scale, 8, 4, want});
        const int at = r3.bitpos;
        int got_count = s.max_coeff;
        if (ReadCavlcBlockPlaced(&r3, nc, s.max_coeff, CoefPlacement{raster, dc ? nullptr : scale, 8, 4, got},
                                 &got_count)) {
          ++placed;
          ASSERT_EQ(got_count, count) << "block " << n;
          for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], want[i]) << "block " << n << " coefficient " << i;
        } else {
          ASSERT_EQ(r3.bitpos, at) << "block " << n;
          // A declined block is skipped using the position of the exact reader, so that both start
          // the next one together.
          r3.bitpos = r2.bitpos;
        }
        ASSERT_EQ(r3.bitpos, r2.bitpos) << "block " << n;
      }
      // Declining is allowed for single blocks, so without this bound a reader that always
      // declined would pass. More than half of the 2000 blocks must be placed.
      EXPECT_GT(placed, 1000);
    }
  }
}

}  // namespace
