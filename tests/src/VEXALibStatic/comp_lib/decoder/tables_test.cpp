/*
 * Checks the constant tables used for CAVLC decoding and coefficient scans by their structure. The
 * code-table tests gather (length, code) pairs for each context, keeping only symbols that can
 * occur there, and pass them to ExpectPrefixFree. The other tests count how often each value
 * appears, since a permutation hits each one exactly once, and tie the raster default matrices to
 * the scan-order lists through the zig-zag tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cavlc_tables.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"

using namespace vexa;

namespace {

// Every code table of a context must be prefix-free: a typo in a length or a
// code value shows up as a collision.
void ExpectPrefixFree(const std::vector<std::pair<int, int>> &codes, const std::string &what) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i == j) continue;
      auto [li, ci] = codes[i];
      auto [lj, cj] = codes[j];
      // Only a code that is no longer can be a prefix; the swapped pair covers the other
      // direction. The shift keeps the first li bits of the longer code: 01 against 0110 gives
      // 0110 >> 2 = 01, a collision. Equal lengths shift by 0 and compare whole codes.
      if (li > lj) continue;
      ASSERT_FALSE((cj >> (lj - li)) == ci) << what << " codes " << i << " and " << j;
    }
}

TEST(CodeTables, EveryContextIsPrefixFree) {
  for (int ctx = 0; ctx < 3; ++ctx) {
    std::vector<std::pair<int, int>> codes;
    for (int t1 = 0; t1 < 4; ++t1)
      for (int tc = 0; tc <= 16; ++tc) {
        // Trailing ones are part of the coefficient count, so t1 > tc cannot occur and its cell
        // must hold length 0. That leaves 17 + 16 + 15 + 14 = 62 codes per context.
        bool possible = t1 <= tc && t1 <= 3;
        EXPECT_EQ(kCoeffTokenLen[ctx][t1][tc] != 0, possible) << ctx << t1 << tc;
        if (possible) codes.push_back({kCoeffTokenLen[ctx][t1][tc], kCoeffTokenCode[ctx][t1][tc]});
      }
    ExpectPrefixFree(codes, "coeff_token " + std::to_string(ctx));
  }
  std::vector<std::pair<int, int>> dc;
  for (int t1 = 0; t1 < 4; ++t1)
    for (int tc = t1; tc <= 4; ++tc)
      dc.push_back({kCoeffTokenChromaDcLen[t1][tc], kCoeffTokenChromaDcCode[t1][tc]});
  ExpectPrefixFree(dc, "chroma DC coeff_token");
  for (int tc = 1; tc <= 15; ++tc) {
    std::vector<std::pair<int, int>> tz;
    for (int z = 0; z <= 16 - tc; ++z) tz.push_back({kTotalZerosLen[tc - 1][z], kTotalZerosCode[tc - 1][z]});
    ExpectPrefixFree(tz, "total_zeros " + std::to_string(tc));
  }
  for (int tc = 1; tc <= 3; ++tc) {
    std::vector<std::pair<int, int>> tz;
    for (int z = 0; z <= 4 - tc; ++z)
      tz.push_back({kTotalZerosChromaDcLen[tc - 1][z], kTotalZerosChromaDcCode[tc - 1][z]});
    ExpectPrefixFree(tz, "chroma DC total_zeros");
  }
  for (int zl = 1; zl <= 7; ++zl) {
    std::vector<std::pair<int, int>> rb;
    // The last row serves every zeros-left value above 6, so its runs go up to 14: two
    // coefficients in a block of 16 leave at most 14 zeros.
    for (int r = 0; r <= (zl == 7 ? 14 : zl); ++r) rb.push_back({kRunBeforeLen[zl - 1][r], kRunBeforeCode[zl - 1][r]});
    ExpectPrefixFree(rb, "run_before " + std::to_string(zl));
  }
}

TEST(CodeTables, CbpMappingIsAPermutationPerColumn) {
  for (int col = 0; col < 2; ++col) {
    std::vector<int> seen(48, 0);
    for (int k = 0; k < 48; ++k) {
      int cbp = kCbpFromCodeNum[k][col];
      ASSERT_LT(cbp, 48);
      seen[cbp]++;
    }
    for (int v : seen) EXPECT_EQ(v, 1);
  }
}

TEST(ScanTables, ScansArePermutationsAndRasterDefaultsFollowThem) {
  std::vector<int> s4(16, 0), s8(64, 0);
  for (int k = 0; k < 16; ++k) s4[kZigzag4x4[k]]++;
  for (int k = 0; k < 64; ++k) s8[kZigzag8x8[k]]++;
  for (int v : s4) EXPECT_EQ(v, 1);
  for (int v : s8) EXPECT_EQ(v, 1);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(quant_intra_default[kZigzag4x4[k]], Default_4x4_Intra[k]);
    EXPECT_EQ(quant_inter_default[kZigzag4x4[k]], Default_4x4_Inter[k]);
  }
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(quant8_intra_default[kZigzag8x8[k]], Default_8x8_Intra[k]) << k;
    EXPECT_EQ(quant8_inter_default[kZigzag8x8[k]], Default_8x8_Inter[k]) << k;
  }
  // The 8x8 zig-zag steps to a neighbouring position each time.
  for (int k = 1; k < 64; ++k) {
    int a = kZigzag8x8[k - 1], b = kZigzag8x8[k];
    // The sign of a step does not matter, hence the squares below: going from position 1 to 8
    // gives dx 1 and dy -1.
    int dx = (a % 8) - (b % 8), dy = (a / 8) - (b / 8);
    EXPECT_LE(dx * dx, 1);
    EXPECT_LE(dy * dy, 1);
  }
  // Default lists are symmetric: orientation cannot hide a transposition.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(quant8_intra_default[8 * y + x], quant8_intra_default[8 * x + y]);
}

}  // namespace
