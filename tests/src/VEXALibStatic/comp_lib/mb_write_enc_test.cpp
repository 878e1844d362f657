/*
 * Checks the I-slice macroblock writer by comparing the exact bits it produces with hand-built
 * strings of 0 and 1. A fixture supplies zeroed records, stale coefficient counts and a fresh
 * writer. The tests then set a few macroblock fields, call WriteMbISlice, and read back the return
 * value, the bits and the counts. Coded block patterns are checked separately as a round trip
 * through their table.
 */
#include "src/VEXALibStatic/comp_lib/mb_write_enc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/cavlc_tables.h"

using namespace vexa;

namespace {

TEST(MbWrite, CodedBlockPatternCodesInvertTheTable) {
  for (int n = 0; n < 48; ++n) {
    // Column 0 holds the intra patterns and column 1 the inter ones. Getting n back for all 48
    // rows also shows that no pattern occurs twice in a column.
    EXPECT_EQ(CbpCodeNum(kCbpFromCodeNum[n][0], true), n);
    EXPECT_EQ(CbpCodeNum(kCbpFromCodeNum[n][1], false), n);
  }
  EXPECT_EQ(CbpCodeNum(48, true), -1);
  EXPECT_EQ(CbpCodeNum(-1, false), -1);
}

struct Fixture {
  // The counts start at 7, not 0, so a writer that skips clearing them for a macroblock without
  // coefficients is noticed.
  std::vector<int32_t> nz = std::vector<int32_t>(24, 7);
  frameparam fp{};
  macroblock mb{};
  cavlc_mb_lists lists{};
  std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
  Bitstream bs{};
  Fixture() {
    fp.nz_coeff = nz.data();
    fp.nz_per_mb = 24;
    InitBitWriter(&bs, buf.data(), static_cast<int>(buf.size()), false);
  }
  std::string Bits() const {
    std::string s;
    for (int i = 0; i < bs.byte_pos; ++i)
      for (int b = 7; b >= 0; --b) s += ((buf[i] >> b) & 1) ? '1' : '0';
    // Bits not yet flushed sit at the low end of the cache, 32 - bits_left of them: with bits_left
    // 27, bits 4 down to 0 are appended.
    for (int b = 31 - bs.bits_left; b >= 0; --b) s += ((bs.cache >> b) & 1) ? '1' : '0';
    return s;
  }
};

TEST(MbWrite, IntraMacroblockSyntax) {
  struct Case {
    const char *what;
    uint32_t type;
    int cbp, delta_quant, t8x8_mode;
    int rem0;  // Intra 4x4 block 0: -1 predicted, else remainder; Intra 8x8 block 0: mode (predicted 2)
    std::string bits;
  } cases[] = {
      // mb_type 1 + 2 + 0 + 0 = 3 -> 00100; chroma DC 1; mb_qp_delta 0 even without
      // coefficients; the DC block with nC 0: 1
      {"Intra 16x16 always writes mb_qp_delta", kI16x16, 0, 0, 0, -1, "00100" "1" "1" "1"},
      {"Intra 16x16 with a QP change", kI16x16, 0, -2, 0, -1, "00100" "1" "00101" "1"},
      // I_NxN 1; sixteen modes (block 0 with remainder 5: 0101); chroma 1;
      // cbp 0 = intra codeNum 3 -> 00100; no mb_qp_delta, no residual
      {"Intra 4x4 without coefficients", kI4x4, 0, 0, 0, 5, "1" "0101" + std::string(15, '1') + "1" "00100"},
      {"Intra 4x4 in an 8x8-transform picture", kI4x4, 0, 0, 1, -1, "1" "0" + std::string(16, '1') + "1" "00100"},
      // I_NxN, transform_size_8x8_flag 1, block 0 mode 4 above the predicted 2 -> rem 3
      {"Intra 8x8 modes", kI8x8, 0, 0, 1, 4, "1" "1" "0011" "111" "1" "00100"},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.mb.mb_type = c.type;
    f.mb.i16mode = 2;
    f.mb.cbp = c.cbp;
    // The change of -2 maps to signed Exp-Golomb codeNum 4, written 00101.
    f.mb.delta_quant = c.delta_quant;
    for (int b = 0; b < 16; ++b) f.mb.i4_rem[b] = -1;
    for (int b = 0; b < 4; ++b) f.mb.i8_mode[b] = f.mb.i8_pred[b] = 2;
    if (c.type == kI4x4) f.mb.i4_rem[0] = static_cast<int8_t>(c.rem0);
    if (c.type == kI8x8) f.mb.i8_mode[0] = static_cast<uint8_t>(c.rem0);
    const int bits = WriteMbISlice(&f.fp, &f.mb, &f.lists, c.t8x8_mode, &f.bs);
    EXPECT_EQ(f.Bits(), c.bits) << c.what;
    EXPECT_EQ(bits, static_cast<int>(c.bits.size())) << c.what;
    for (int k = 0; k < 24; ++k) EXPECT_EQ(f.nz[k], 0) << c.what << ": count " << k << " left from an earlier picture";
  }
}

TEST(MbWrite, RefusesWhatAnISliceCannotCarry) {
  for (uint32_t type : {kPSkip, kP16x16, kP8x8, kMbCopy}) {
    Fixture f;
    f.mb.mb_type = type;
    EXPECT_EQ(WriteMbISlice(&f.fp, &f.mb, &f.lists, 0, &f.bs), -1);
    // A refusal has to come before the first bit is written, or the slice would hold half a
    // macroblock.
    EXPECT_EQ(BitsWritten(&f.bs), 0);
  }
  Fixture f;
  f.mb.mb_type = kI4x4;
  // Valid patterns end at 47 (chroma 2 * 16 + luma 15), so 48 has no code number.
  f.mb.cbp = 48;
  EXPECT_EQ(WriteMbISlice(&f.fp, &f.mb, &f.lists, 0, &f.bs), -1);
}

}  // namespace
