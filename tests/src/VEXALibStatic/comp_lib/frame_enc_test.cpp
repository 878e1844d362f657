#include "src/VEXALibStatic/comp_lib/frame_enc.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vexa;

namespace {

std::vector<int> Slice(const int32_t *p, int n) { return std::vector<int>(p, p + n); }

TEST(GopStructure, TableOfStructures) {
  struct Case {
    const char *what;
    int levels;
    std::vector<int> v;  // empty: null
    int max_ref_level, num_ref_frames;
    std::vector<int> level, nri, ref_count, distance;
    int effective_refs;
  } cases[] = {
      {"the example: 3 levels of {1, 2}", 3, {1, 2}, -1, 12,
       {0, 2, 2, 1, 2, 2}, {3, 1, 0, 2, 1, 0}, {1, 1, 2, 1, 3, 4}, {3, 1, 0}, 4},
      {"reference counts capped", 3, {1, 2}, -1, 1,
       {0, 2, 2, 1, 2, 2}, {3, 1, 0, 2, 1, 0}, {1, 1, 1, 1, 1, 1}, {3, 1, 0}, 4},
      {"one level", 1, {}, -1, 3, {0}, {3}, {1}, {0}, 3},
      {"two levels, default counts", 2, {}, -1, 4, {0, 1}, {3, 0}, {1, 1}, {0, 0}, 1},
      {"only level 0 is referenced", 3, {1, 2}, 1, 12,
       {0, 2, 2, 1, 2, 2}, {3, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 0, 0}, 1},
      {"every level referenced but the last picture", 3, {1, 2}, 3, 12,
       {0, 2, 2, 1, 2, 2}, {3, 1, 1, 2, 1, 0}, {1, 1, 2, 1, 4, 5}, {4, 2, 0}, 5},
      {"four levels", 4, {1, 1, 1}, -1, 12,
       {0, 3, 2, 3, 1, 3, 2, 3}, {3, 0, 1, 0, 2, 0, 1, 0}, {1, 1, 1, 2, 1, 3, 3, 4}, {3, 1, 0, 0}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    enc_gop_t g;
    ASSERT_EQ(InitHierPGOPStructure(&g, c.levels, c.v.empty() ? nullptr : c.v.data(), c.max_ref_level,
                                    c.num_ref_frames),
              0);
    ASSERT_EQ(g.length, static_cast<int>(c.level.size()));
    EXPECT_EQ(Slice(g.level, g.length), c.level);
    EXPECT_EQ(Slice(g.nal_ref_idc, g.length), c.nri);
    EXPECT_EQ(Slice(g.ref_count, g.length), c.ref_count);
    EXPECT_EQ(Slice(g.ref_distance, c.levels), c.distance);
    EXPECT_EQ(g.num_ref_frames, c.effective_refs);
    EXPECT_EQ(Slice(g.qp_offset, 5), (std::vector<int>{0, 4, 5, 6, 7}));
  }
}

// Structures the codec cannot hold are refused instead of stopping the process.
TEST(GopStructure, RefusesWhatItCannotHold) {
  const int big[4] = {3, 3, 3, 3};   // 256 pictures
  const int wide[1] = {14};          // 14 references between base pictures
  const int zero[2] = {1, 0};
  struct Case {
    int levels;
    const int *v;
    int refs;
  } cases[] = {{0, nullptr, 1}, {6, nullptr, 1}, {5, big, 1}, {2, wide, 1}, {3, zero, 1}, {1, nullptr, 0}, {1, nullptr, 13}};
  for (const Case &c : cases) {
    enc_gop_t g{};
    g.length = 77;
    EXPECT_EQ(InitHierPGOPStructure(&g, c.levels, c.v, -1, c.refs), -1) << c.levels;
    EXPECT_EQ(g.length, 77);
  }
  enc_gop_t g;
  const int largest[5] = {3, 3, 3};  // 4 x 4 x 4 = 64 pictures still fit
  EXPECT_EQ(InitHierPGOPStructure(&g, 4, largest, 1, 1), 0);
  EXPECT_EQ(g.length, 64);
}

TEST(GopStructure, QpOffsets) {
  enc_gop_t g;
  ASSERT_EQ(InitHierPGOPStructure(&g, 3, nullptr, -1, 1), 0);
  const int mine[3] = {0, 0, 0};
  SetGopQpOffsets(&g, mine);
  EXPECT_EQ(Slice(g.qp_offset, 3), (std::vector<int>{0, 0, 0}));
  SetGopQpOffsets(&g, nullptr);
  EXPECT_EQ(Slice(g.qp_offset, 3), (std::vector<int>{0, 4, 5}));
}

TEST(Lambda, EndPointsAndOrder) {
  EXPECT_EQ(kLambda32[0], 32);
  EXPECT_EQ(kLambda32[15], 32);
  EXPECT_EQ(kLambda32[16], 64);
  EXPECT_EQ(kLambda32[51], 2912);
  for (int q = 1; q < 52; ++q) EXPECT_GE(kLambda32[q], kLambda32[q - 1]) << q;
}

}  // namespace
