// Quantiser tables from the scaling lists: the encoder's weights equal the
// ones our decoder derives from the parameter sets written, a weight of 1
// keeps the 8x8 products exact, and the rounding offsets follow the slice
// type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "src/VEXALibStatic/comp_lib/parset.h"
#include "src/VEXALibStatic/comp_lib/parset_enc.h"
#include "src/VEXALibStatic/comp_lib/q_matrix.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "src/VEXALibStatic/comp_lib/transform8x8.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

using namespace vexa;

namespace {

// Rows go by QP % 6 and columns by PosClass, so kMult[0][1] = 5243 is the forward multiplier for
// an odd column in an odd row. kNorm uses the same layout for the inverse scale.
const int32_t kMult[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                             {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
const int kNorm[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Position is a raster index: 10 is column 2, row 2 and gives class 0; 5 is column 1, row 1 and
// gives 1; 1 is column 1, row 0 and gives 2.
int PosClass(int pos) {
  const int x = pos & 3, y = pos >> 2;
  return !(x & 1) && !(y & 1) ? 0 : (x & 1) && (y & 1) ? 1 : 2;
}

// Parameter sets that are all zero carry no lists, so each weight counts as 16. The forward
// multiplier then stays at its plain value, while the inverse scale keeps the factor 16: 160 for
// position 0 at remainder 0.
TEST(QuantTables, FlatWithoutMatrices) {
  seq_paramset_t sps{};
  pic_paramset_t pps{};
  auto t = std::make_unique<quant_scale_tables>();
  CalculateQuantParam(&sps, &pps, t.get());
  const quant8_tables &flat = FlatQuant8x8();
  for (int rem = 0; rem < 6; ++rem) {
    for (int i = 0; i < 6; ++i)
      for (int pos = 0; pos < 16; ++pos) {
        ASSERT_EQ(t->level_scale4[i][rem][pos], kMult[rem][PosClass(pos)]);
        ASSERT_EQ(t->inv_level_scale4[i][rem][pos], 16 * kNorm[rem][PosClass(pos)]);
      }
    for (int i = 0; i < 2; ++i)
      for (int pos = 0; pos < 64; ++pos) {
        ASSERT_EQ(t->level_scale8[i][rem][pos], flat.quant[rem][pos]);
        ASSERT_EQ(t->inv_level_scale8[i][rem][pos], flat.dequant[rem][pos]);
      }
  }
}

// The parameter sets of one configuration read back by our decoder.
void ReadBack(enc_test::Encoder &e, seq_paramset_t sps[kMaxSps], pic_paramset_t *pps) {
  // The SPS has to be read first, because the PPS parser is handed the SPS array.
  for (int n = 0; n < 2; ++n) {
    const uint8_t *nal = e.c->nal_ptr[n];
    // The eight extra bytes are zero and lie behind the payload, so the buffer is longer than the
    // data handed to the bit reader.
    std::vector<uint8_t> payload(e.c->nal_size[n] + 8);
    // Skips the first five bytes of the unit, so that unpacking starts at the parameter set's own
    // syntax.
    const int len = PreparePayload(nal + 5, e.c->nal_size[n] - 5, payload.data(), static_cast<int>(payload.size()));
    ASSERT_GT(len, 0);
    Bitstream bs{};
    bs.buf = payload.data();
    bs.length = len;
    if (n == 0)
      ASSERT_EQ(InterpretSPS(&bs, &sps[0]), 0);
    else
      ASSERT_EQ(InterpretPPS(&bs, pps, sps), 0);
  }
}

// Runs each configuration along two paths: the encoder's own parameter sets with the written lists
// recorded in them, and the sets parsed back from the bitstream. Both go through
// CalculateQuantParam, so a difference can only come from the lists each side believes were sent.
TEST(QuantTables, WeightsFollowTheListsWritten) {
  struct Case {
    const char *name;
    uint32_t matrix_flags;   // bit 0 SPS, bit 1 PPS
    uint8_t entries[8];      // per list: bit 0 SPS, bit 1 PPS
  } cases[] = {
      {"sps_all", 1, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"pps_all", 2, {2, 2, 2, 2, 2, 2, 2, 2}},
      {"both", 3, {3, 3, 3, 3, 3, 3, 3, 3}},
      {"sps_partial", 1, {1, 0, 0, 0, 1, 0, 0, 1}},      // fall-back rule A
      {"pps_partial_over_sps", 3, {1, 2, 0, 3, 0, 2, 1, 2}},  // rule B
      {"pps_partial_alone", 2, {0, 0, 2, 0, 2, 0, 2, 0}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    encoder_config cfg{};
    cfg.profile_idc = 100;
    cfg.level_idc = 40;
    cfg.width = 64;
    cfg.height = 48;
    cfg.num_ref_frames = 1;
    cfg.temporal_levels = 1;
    // In H.264 a PPS carries 8x8 lists only with the 8x8 transform on, so entries 6 and 7 of the
    // PPS cases depend on this.
    cfg.transform_8x8 = 1;
    cfg.search_range = 16;
    cfg.matrix_flags = k.matrix_flags;
    for (int i = 0; i < 8; ++i) cfg.matrix_entries[i] = k.entries[i];
    enc_test::Encoder e(cfg);
    vexa_scaling_matrices m{};
    for (int i = 0; i < 6; ++i) {
      // The largest value is 1 + 35 + 195 = 231, so nothing wraps in eight bits and no accidental
      // zero appears. The step of 7 per list makes a mix-up of lists visible.
      for (int j = 0; j < 16; ++j) m.m4x4[i][j] = static_cast<uint8_t>(1 + 7 * i + 13 * j);
      // Falls from 255 to at least 255 - 189 - 5 = 61, again without a zero.
      for (int j = 0; j < 64; ++j) m.m8x8[i][j] = static_cast<uint8_t>(255 - 3 * j - i);
    }
    // Matrices are in raster order while lists are sent in zigzag order, hence the index through
    // the scan table. In H.264 a next scale of zero at the first scan position asks for the
    // default list; further on, it repeats the last value to the end.
    m.m4x4[1][kZigzag4x4[0]] = 0;  // default request
    m.m4x4[4][kZigzag4x4[2]] = 0;  // ends after three values
    m.m8x8[1][kZigzag8x8[5]] = 0;  // 8x8 list ending early
    m.m8x8[0][kZigzag8x8[9]] = 1;  // an 8x8 weight of 1
    vexa_scaling_effective eff{};
    ASSERT_EQ(WriteParameterSetsToBitstream(e.c.get(), &m, &eff), 0);
    // Must follow the writing, which fills eff, and precede CalculateQuantParam, which reads the
    // lists from these parameter sets.
    RecordWrittenScalingLists(eff, &e.c->sps[0], &e.c->pps[0]);
    seq_paramset_t sps[kMaxSps] = {};
    pic_paramset_t pps{};
    ReadBack(e, sps, &pps);
    // make_unique value-initialises both tables, so the memcmp over the whole struct doesn't
    // stumble over indeterminate bytes.
    auto ours = std::make_unique<quant_scale_tables>();
    auto theirs = std::make_unique<quant_scale_tables>();
    CalculateQuantParam(&e.c->sps[0], &e.c->pps[0], ours.get());
    CalculateQuantParam(&sps[0], &pps, theirs.get());
    ASSERT_EQ(std::memcmp(ours.get(), theirs.get(), sizeof *ours), 0);
    // Not flat: the lists really reached the tables.
    seq_paramset_t no_sps{};
    pic_paramset_t no_pps{};
    auto flat = std::make_unique<quant_scale_tables>();
    CalculateQuantParam(&no_sps, &no_pps, flat.get());
    EXPECT_NE(std::memcmp(ours.get(), flat.get(), sizeof *ours), 0);
  }
}

TEST(QuantTables, EightByEightWeightOfOneStaysExact) {
  seq_paramset_t sps{};
  pic_paramset_t pps{};
  // Bit 6 marks list 6, the first 8x8 list, which feeds index 0 of the 8x8 tables.
  sps.scaling_mask = kScalingPresent | (1u << 6);
  for (int k = 0; k < 64; ++k) sps.scaling_lists[scaling_matrix_indexes[6] + k] = 1;
  auto t = std::make_unique<quant_scale_tables>();
  CalculateQuantParam(&sps, &pps, t.get());
  const quant8_tables &flat = FlatQuant8x8();
  for (int rem = 0; rem < 6; ++rem)
    for (int pos = 0; pos < 64; ++pos) {
      // The forward scale is divided by the weight and the inverse multiplied by it. Going from 16
      // to 1 therefore makes the first 16 times larger and leaves the second at the bare
      // dequant_coef8x8 value.
      ASSERT_EQ(t->level_scale8[0][rem][pos], 16 * flat.quant[rem][pos]);
      ASSERT_EQ(t->inv_level_scale8[0][rem][pos], dequant_coef8x8[rem][pos]);
    }
  // The largest residual block (255 everywhere) quantised with those
  // multipliers at QP 0: every level is the exact 64-bit result.
  int32_t block[64];
  // A constant block leaves only the DC coefficient after the transform, which is why exactly one
  // level is expected below.
  for (int32_t &v : block) v = 255;
  DCT_8x8(block);
  int32_t coef[64];
  // The quantiser gets a copy, so the expected DC level can still be worked out from block.
  std::copy(block, block + 64, coef);
  int32_t round[64] = {};
  int16_t levels[kList8x8Cabac], runs[kList8x8Cabac];
  int cost = 0;
  const int qshift = 16;
  QuantDequant_8x8_CABAC(coef, t->level_scale8[0][0], t->inv_level_scale8[0][0], round, 0, qshift, kCoeffCost8x8[0],
                         levels, runs, &cost);
  // Computed in 64 bits, since the next assertion requires a product beyond the 32-bit range. With
  // zero rounding the level is just the shifted product.
  const int64_t dc = (static_cast<int64_t>(std::abs(block[0])) * t->level_scale8[0][0][0]) >> qshift;
  ASSERT_GT(static_cast<int64_t>(std::abs(block[0])) * t->level_scale8[0][0][0], int64_t{INT32_MAX});
  EXPECT_EQ(levels[kList8x8CabacCount], 1);
  // Levels are stored in 16 bits, so the expected value is capped at 32767.
  EXPECT_EQ(std::abs(levels[0]), std::min<int64_t>(dc, 32767));
}

TEST(QuantTables, DefaultOffsetsBySliceType) {
  qoffset_file_t o{};
  InitOffsetParam(nullptr, &o);
  auto t = std::make_unique<quant_offset_tables>();
  struct Case {
    int slice_type;
    int intra, inter;
  } cases[] = {{kSliceI, 682, 342}, {kSliceP, 342, 342}, {1, 342, 342}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slice_type);
    CalculateOffsetParam(o, c.slice_type, t.get());
    for (int comp = 0; comp < 3; ++comp)
      for (int qp : {0, 5, 6, 29, 51}) {
        // Defaults are in units of 1/2048 of a quantiser step. The 4x4 shift is 15 + QP / 6, so
        // the scale-up is 4 + QP / 6: 682 << 4 = 10912 at QP 0, a third of 32768. The 8x8 shift is
        // one larger.
        EXPECT_EQ(t->offset4[0][comp][qp][7], c.intra << (qp / 6 + 4));
        EXPECT_EQ(t->offset4[1][comp][qp][7], c.inter << (qp / 6 + 4));
        EXPECT_EQ(t->offset8[0][comp][qp][40], c.intra << (qp / 6 + 5));
        EXPECT_EQ(t->offset8[1][comp][qp][40], c.inter << (qp / 6 + 5));
      }
  }
  // File values pick their list by slice type and component.
  qoffset_file_t file{};
  // Each list is filled with its own index plus a base, so a table entry reveals the list it came
  // from: 1680 is 105 << 4, hence 4x4 list 5.
  for (int i = 0; i < kOffsetLists; ++i) {
    for (int16_t &v : file.o4x4[i]) v = static_cast<int16_t>(100 + i);
    for (int16_t &v : file.o8x8[i]) v = static_cast<int16_t>(200 + i);
  }
  InitOffsetParam(&file, &o);
  CalculateOffsetParam(o, kSliceP, t.get());
  EXPECT_EQ(t->offset4[0][2][0][0], (100 + 5) << 4);   // INTRA4X4_CHROMAV_INTERP
  EXPECT_EQ(t->offset4[1][1][0][0], (100 + 10) << 4);  // INTER4X4_CHROMAU_INTERP
  EXPECT_EQ(t->offset8[0][1][0][0], (200 + 6) << 5);   // INTRA8X8_CHROMAU_INTERP
  EXPECT_EQ(t->offset8[1][2][0][0], (200 + 13) << 5);  // INTER8X8_CHROMAV_INTERP
}

}  // namespace
