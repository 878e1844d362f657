#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/cavlc_tables.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

using namespace vexa;

namespace {

// Every context of every table must be a prefix-free code, or a reader could
// not tell its words apart.
template <size_t N>
void ExpectPrefixFree(const uint8_t (&len)[N], const uint8_t (&code)[N], const std::string &what) {
  double kraft = 0;
  for (size_t i = 0; i < N; ++i) {
    if (len[i] == 0) continue;
    ASSERT_LT(code[i] >> 0, 1u << len[i]) << what << " entry " << i;
    kraft += 1.0 / (1u << len[i]);
    for (size_t j = 0; j < N; ++j) {
      if (j == i || len[j] == 0 || len[j] < len[i]) continue;
      ASSERT_NE(static_cast<uint32_t>(code[j]) >> (len[j] - len[i]), code[i])
          << what << ": entry " << i << " is a prefix of entry " << j;
    }
  }
  EXPECT_LE(kraft, 1.0) << what;
}

TEST(CavlcTables, EveryContextIsPrefixFree) {
  for (int r = 0; r < 3; ++r) {
    uint8_t len[68], code[68];
    for (int t = 0; t < 4; ++t)
      for (int n = 0; n < 17; ++n) len[t * 17 + n] = kCoeffTokenLen[r][t][n], code[t * 17 + n] = kCoeffTokenCode[r][t][n];
    ExpectPrefixFree(len, code, "coeff_token range " + std::to_string(r));
  }
  {
    uint8_t len[20], code[20];
    for (int t = 0; t < 4; ++t)
      for (int n = 0; n < 5; ++n) len[t * 5 + n] = kCoeffTokenChromaDcLen[t][n], code[t * 5 + n] = kCoeffTokenChromaDcCode[t][n];
    ExpectPrefixFree(len, code, "chroma DC coeff_token");
  }
  for (int i = 0; i < 15; ++i) ExpectPrefixFree(kTotalZerosLen[i], kTotalZerosCode[i], "total_zeros " + std::to_string(i));
  for (int i = 0; i < 3; ++i)
    ExpectPrefixFree(kTotalZerosChromaDcLen[i], kTotalZerosChromaDcCode[i], "chroma DC total_zeros " + std::to_string(i));
  for (int i = 0; i < 7; ++i) ExpectPrefixFree(kRunBeforeLen[i], kRunBeforeCode[i], "run_before " + std::to_string(i));
}

struct Out {
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
  Bitstream bs{};
  Out() { InitBitWriter(&bs, buf.data(), static_cast<int>(buf.size()), false); }
  std::string Bits() const {
    std::string s;
    for (int i = 0; i < bs.byte_pos; ++i)
      for (int b = 7; b >= 0; --b) s += ((buf[i] >> b) & 1) ? '1' : '0';
    for (int b = 31 - bs.bits_left; b >= 0; --b) s += ((bs.cache >> b) & 1) ? '1' : '0';
    return s;
  }
  std::vector<uint8_t> Finish() {
    TerminateBitstream(&bs);
    return {buf.begin(), buf.begin() + bs.byte_pos};
  }
};

// A list in the encoder's layout from (level, run) pairs.
struct List {
  int16_t level[kCoeffListSize] = {};
  int16_t run[kCoeffListSize] = {};
  List(std::initializer_list<std::pair<int, int>> pairs) {
    int k = 0;
    for (auto p : pairs) level[k] = static_cast<int16_t>(p.first), run[k++] = static_cast<int16_t>(p.second);
  }
};

TEST(CavlcBlock, ExactCodes) {
  struct Case {
    const char *what;
    int table;
    int max_coeff;
    List list;
    const char *bits;
  } cases[] = {
      {"empty block, nC 0-1", 0, 16, List{}, "1"},
      {"empty block, nC >= 8", 3, 16, List{}, "000011"},
      {"one +1 at position 0, nC 0-1", 0, 16, List{{1, 0}}, "01" "0" "1"},
      // total 1, t1 1 (01), sign 0, total_zeros 15 of table 0 (000000001)
      {"one +1 at the end of the block", 0, 16, List{{1, 15}}, "01" "0" "000000001"},
      // 16 coefficients: no total_zeros; four trailing ones count as three
      // and the fourth is coded with its full magnitude 1 (prefix 0 = "1")
      {"four ones fill a chroma DC block", -1, 4, List{{1, 0}, {-1, 0}, {1, 0}, {1, 0}}, "0000000" "001" "1"},
      // suffix length 0, magnitude 8, t1 = 3 so no reduction: 14 zeros, 1, 0000
      {"escape of prefix 14", 0, 16, List{{8, 0}, {1, 0}, {1, 0}, {1, 0}},
       "000011" "000" "000000000000001" "0000" "00011"},
      // magnitude 16 needs the 12-bit escape: 15 zeros, 1, 000000000000
      {"escape of prefix 15", 0, 16, List{{16, 0}, {1, 0}, {1, 0}, {1, 0}},
       "000011" "000" "0000000000000001" "000000000000" "00011"},
  };
  for (const Case &c : cases) {
    Out o;
    int count = c.max_coeff;
    const cavlc_block_coder &coder = c.table < 0 ? kCavlcChromaDc420Coder : kCavlcLumaCoder;
    const int bits = WriteCoeff4x4_CAVLC(coder, &o.bs, c.list.level, c.list.run, c.table < 0 ? 0 : c.table, count);
    EXPECT_EQ(o.Bits(), c.bits) << c.what;
    EXPECT_EQ(bits, static_cast<int>(std::string(c.bits).size())) << c.what;
    EXPECT_EQ(o.bs.errors, 0) << c.what;
  }
}

// A first remaining level of magnitude 4 moves straight to suffix length 2,
// so the next level, 2, is written as prefix 0 and the two suffix bits 10.
TEST(CavlcBlock, FirstLargeLevelSetsSuffixLengthTwo) {
  Out o;
  List l{{2, 0}, {4, 0}};  // total 2, t1 0: 4 reduced to 3 (suffix 0: prefix 4), then 2 with suffix length 2
  int count = 16;
  WriteCoeff4x4_CAVLC(kCavlcLumaCoder, &o.bs, l.level, l.run, 0, count);
  // coeff_token(2, 0) nC 0-1 = 00000111 (8 bits); level 3 (reduced 4): levelCode 4 -> 00001;
  // level 2 with suffix length 2: levelCode 2 -> "1" "10"; total_zeros 0 for total 2: "111".
  EXPECT_EQ(o.Bits(), std::string("00000111") + "00001" + "110" + "111");
}

struct Kind {
  enc_test::BlockKind kind;
  int max_coeff;
  const cavlc_block_coder *coder;
};

// Random lists of every shape read back identically through the independent
// reader: all nC tables, maxNumCoeff 4, 15 and 16, trailing ones, escapes.
TEST(CavlcBlock, RandomBlocksRoundTrip) {
  const Kind kinds[] = {
      {enc_test::BlockKind::kLuma, 16, &kCavlcLumaCoder},
      {enc_test::BlockKind::kLuma, 15, &kCavlcLumaCoder},
      {enc_test::BlockKind::kChromaDc420, 4, &kCavlcChromaDc420Coder},
      {enc_test::BlockKind::kChromaDc444, 16, &kCavlcChromaDc444Coder},
  };
  std::mt19937 rng(1234);
  for (const Kind &k : kinds) {
    for (int table = 0; table < 4; ++table) {
      if (k.kind != enc_test::BlockKind::kLuma && table > 0) continue;
      Out o;
      std::vector<std::vector<std::pair<int, int>>> blocks;
      for (int n = 0; n < 1500; ++n) {
        const int total = static_cast<int>(rng() % (k.max_coeff + 1));
        std::vector<int> pos(k.max_coeff);
        for (int i = 0; i < k.max_coeff; ++i) pos[i] = i;
        std::shuffle(pos.begin(), pos.end(), rng);
        pos.resize(total);
        std::sort(pos.begin(), pos.end());
        std::vector<std::pair<int, int>> list;
        int prev = -1;
        const int style = static_cast<int>(rng() % 4);
        for (int p : pos) {
          int m = style == 0 ? 1 : style == 1 ? 1 + static_cast<int>(rng() % 3)
                  : style == 2 ? 1 + static_cast<int>(rng() % 40) : 1 + static_cast<int>(rng() % kCavlcMaxLevel);
          list.push_back({(rng() & 1) ? -m : m, p - prev - 1});
          prev = p;
        }
        blocks.push_back(list);
        List l{};
        for (size_t i = 0; i < list.size(); ++i)
          l.level[i] = static_cast<int16_t>(list[i].first), l.run[i] = static_cast<int16_t>(list[i].second);
        int count = k.max_coeff;
        WriteCoeff4x4_CAVLC(*k.coder, &o.bs, l.level, l.run, table, count);
        ASSERT_EQ(count, total);
      }
      ASSERT_EQ(o.bs.errors, 0);
      enc_test::Reader r(o.Finish());
      for (const auto &list : blocks) {
        const enc_test::Block b = enc_test::ReadBlock(r, k.kind, table, k.max_coeff);
        ASSERT_EQ(b.levels.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
          ASSERT_EQ(b.levels[i], list[i].first);
          ASSERT_EQ(b.runs[i], list[i].second);
        }
      }
      EXPECT_TRUE(r.AtTrailingBits());
    }
  }
}

// Levels past the escape range are written clamped and reported, and the
// block stays readable: the stream is never corrupt.
TEST(CavlcBlock, OversizedLevelsAreClampedAndReported) {
  struct Case {
    List list;
    std::vector<int> decoded;
  } cases[] = {
      {List{{5000, 0}}, {2064}},                                // reduced by one (t1 0), suffix length 0
      {List{{-30000, 0}, {1, 0}, {1, 0}, {1, 0}}, {-2063, 1, 1, 1}},  // t1 3: no reduction
      {List{{9, 0}, {20000, 0}, {7, 0}}, {9, 2078, 7}},         // suffix length 2 reaches further
  };
  for (const Case &c : cases) {
    Out o;
    int count = 16;
    WriteCoeff4x4_CAVLC(kCavlcLumaCoder, &o.bs, c.list.level, c.list.run, 0, count);
    EXPECT_EQ(o.bs.errors, 1);
    enc_test::Reader r(o.Finish());
    const enc_test::Block b = enc_test::ReadBlock(r, enc_test::BlockKind::kLuma, 0, 16);
    EXPECT_EQ(b.levels, c.decoded);
    EXPECT_TRUE(r.AtTrailingBits());
  }
}

}  // namespace
