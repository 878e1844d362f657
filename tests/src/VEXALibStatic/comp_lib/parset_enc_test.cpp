/*
 * Checks that WriteScalingList codes a raster matrix as signed Exp-Golomb deltas along the zigzag
 * scan. Each test writes to a buffer, terminates the stream, reads the deltas back and compares
 * them, and the effective list, with values worked out from the matrix.
 */
#include "src/VEXALibStatic/comp_lib/parset_enc.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

using namespace vexa;

namespace {

// The stream does not say how many deltas follow, so the caller must pass the exact count.
std::vector<int> ReadDeltas(const std::vector<uint8_t> &bytes, int count) {
  enc_test::Reader r(bytes);
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<int>(r.Se()));
  return out;
}

TEST(ScalingList, DeltasFollowTheZigzagScan) {
  uint8_t matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<uint8_t>(10 + i);  // raster
  std::vector<uint8_t> buf(64);
  Bitstream bs;
  InitBitWriter(&bs, buf.data(), 64, false);
  uint8_t eff[16];
  EXPECT_EQ(WriteScalingList(matrix, 16, eff, &bs), 0);
  TerminateBitstream(&bs);
  std::vector<int> expected;
  // Prediction starts from 8, so the first value, 10, is sent as 2.
  int last = 8;
  for (int j = 0; j < 16; ++j) {
    expected.push_back(matrix[kZigzag4x4[j]] - last);
    last = matrix[kZigzag4x4[j]];
  }
  EXPECT_EQ(ReadDeltas(buf, 16), expected);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(eff[i], matrix[i]);
}

// A 0 at scan position 2 ends the list after three deltas; later positions
// repeat the last value. A 0 at position 0 asks for the default list.
TEST(ScalingList, ZeroEndsTheListOrSelectsTheDefault) {
  struct Case {
    int zero_at;  // scan position of the 0
    int deltas;
    int use_default;
  } cases[] = {{2, 3, 0}, {0, 1, 1}, {63, 64, 0}};
  for (const Case &c : cases) {
    uint8_t matrix[64];
    // From 8 to 200 is 192, sent as -64; from 220 to the 0 is -220, sent as 36.
    for (int j = 0; j < 64; ++j) matrix[kZigzag8x8[j]] = static_cast<uint8_t>(j == c.zero_at ? 0 : 200 + (j % 3) * 20);
    std::vector<uint8_t> buf(256);
    Bitstream bs;
    InitBitWriter(&bs, buf.data(), 256, false);
    uint8_t eff[64];
    EXPECT_EQ(WriteScalingList(matrix, 64, eff, &bs), c.use_default);
    // Taken before the termination, whose bits would spoil the comparison with the summed code
    // lengths.
    const int bits = BitsWritten(&bs);
    TerminateBitstream(&bs);
    std::vector<int> deltas = ReadDeltas(buf, c.deltas);
    int total = 0, last = 8;
    for (int j = 0; j < c.deltas; ++j) {
      total += SeLength(deltas[j]);
      // deltas wrap into -128..127 and still reproduce the value modulo 256
      EXPECT_GE(deltas[j], -128);
      EXPECT_LE(deltas[j], 127);
      EXPECT_EQ((last + deltas[j] + 256) % 256, matrix[kZigzag8x8[j]]);
      last = matrix[kZigzag8x8[j]];
    }
    EXPECT_EQ(bits, total);
    // With the 0 at position 0 there is no earlier value to repeat, and the index zero_at - 1
    // would be -1.
    if (!c.use_default) {
      for (int j = c.zero_at; j < 64; ++j) EXPECT_EQ(eff[kZigzag8x8[j]], matrix[kZigzag8x8[c.zero_at - 1]]);
    }
  }
}

}  // namespace
