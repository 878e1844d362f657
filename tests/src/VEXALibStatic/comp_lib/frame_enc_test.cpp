/*
 * Checks what the encoder settles before it codes a picture: the structure of a group of pictures,
 * its QP offsets, the lambda table, and the start-up parameters with the profile and level derived
 * from them. The tests are mostly tables of cases, and no picture is coded. The parameter tests
 * start from one accepted set, CameraParams, and change it case by case. CheckInitEncodeParameters
 * comes before FillEncoderConfig, because it fills the group structure that the configuration is
 * then built from.
 */
#include "src/VEXALibStatic/comp_lib/frame_enc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/codec.h"

using namespace vexa;

namespace {

// Copies the first n entries so that a fixed array can be compared with a vector in one check; n
// must not exceed the array's size.
std::vector<int> Slice(const int32_t *p, int n) { return std::vector<int>(p, p + n); }

// The counts in v give the pictures a level puts into each gap left by the levels below it, so the
// length is the product of each count plus one: {1, 2} gives 2 x 3 = 6 pictures with levels 0, 2,
// 2, 1, 2, 2. In the rows with several levels, effective_refs is the level 0 distance plus one,
// whatever number was asked for: distance {3, 1, 0} gives 4, even where the request was 1. The
// single level keeps its requested 3.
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
      {"five levels: the deepest recursion", 5, {1, 1, 1, 1}, -1, 12,
       {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4}, {3, 0, 1, 0, 1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 1, 0},
       {1, 1, 1, 2, 1, 3, 3, 4, 1, 5, 5, 6, 3, 7, 7, 8}, {7, 3, 1, 0, 0}, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    enc_gop_t g;
    ASSERT_EQ(InitHierPGOPStructure(&g, c.levels, c.v.empty() ? nullptr : c.v.data(), c.max_ref_level,
                                    c.num_ref_frames),
              0);
    // A wrong length must end the test here, since the length sets how many entries the next
    // comparisons read and how many are expected.
    ASSERT_EQ(g.length, static_cast<int>(c.level.size()));
    EXPECT_EQ(Slice(g.level, g.length), c.level);
    EXPECT_EQ(Slice(g.nal_ref_idc, g.length), c.nri);
    EXPECT_EQ(Slice(g.ref_count, g.length), c.ref_count);
    EXPECT_EQ(Slice(g.ref_distance, c.levels), c.distance);
    EXPECT_EQ(g.num_ref_frames, c.effective_refs);
    // All five offsets are expected even when the structure has fewer levels.
    EXPECT_EQ(Slice(g.qp_offset, 5), (std::vector<int>{0, 4, 5, 6, 7}));
  }
}

// Structures the codec cannot hold are refused instead of stopping the process.
TEST(GopStructure, RefusesWhatItCannotHold) {
  const int big[4] = {3, 3, 3, 3};   // 256 pictures
  const int wide[1] = {14};          // 14 references between base pictures
  // A level that would add no pictures is refused as well.
  const int zero[2] = {1, 0};
  struct Case {
    int levels;
    const int *v;
    int refs;
  } cases[] = {{0, nullptr, 1}, {6, nullptr, 1}, {5, big, 1}, {2, wide, 1}, {3, zero, 1}, {1, nullptr, 0}, {1, nullptr, 13}};
  for (const Case &c : cases) {
    enc_gop_t g{};
    // The marker 77 shows that a refused call leaves the length as it was.
    g.length = 77;
    EXPECT_EQ(InitHierPGOPStructure(&g, c.levels, c.v, -1, c.refs), -1) << c.levels;
    EXPECT_EQ(g.length, 77);
  }
  enc_gop_t g;
  // Four levels use only the first three counts. The maximum reference level of 1 leaves just the
  // base pictures as references, so a group this long still gets by with one reference frame.
  const int largest[5] = {3, 3, 3};  // 4 x 4 x 4 = 64 pictures still fit
  EXPECT_EQ(InitHierPGOPStructure(&g, 4, largest, 1, 1), 0);
  EXPECT_EQ(g.length, 64);
}

TEST(GopStructure, QpOffsets) {
  enc_gop_t g;
  ASSERT_EQ(InitHierPGOPStructure(&g, 3, nullptr, -1, 1), 0);
  const int mine[3] = {0, 0, 0};
  // Offsets of zero are a valid choice and replace the defaults; a null pointer, as below, brings
  // the defaults back.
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
  // Equal neighbours are allowed. Together with the end points above, this fixes entries 0 to 15
  // at 32.
  for (int q = 1; q < 52; ++q) EXPECT_GE(kLambda32[q], kLambda32[q - 1]) << q;
}

init_encode_params CameraParams() {
  init_encode_params p{};
  p.width = 640;
  p.height = 480;
  p.idr_mode = 1;
  p.num_ref_frames = 1;
  p.analysis_level = 4;
  p.search_range = 16;
  p.cabac = 1;
  p.constrained_intra_pred = 1;
  p.temporal_levels = 3;
  // The array is static because the returned structure keeps only a pointer to it; a plain local
  // array would be gone once the function returns.
  static const int kFrames[2] = {1, 2};
  p.frames_per_level = kFrames;
  p.max_ref_temporal_level = -1;
  return p;
}

// Every parameter InitEncode cannot serve gives a reason (no handle), never
// an abort; the camera's and the sharing path's parameters pass.
TEST(InitEncodeParameters, TableOfRefusals) {
  // Each change is a lambda without captures, so it converts to a plain function pointer. The size
  // limit lies between the accepted 2880x1920, which is 180 x 120 = 21600 macroblocks, and the
  // refused 4096x2320, which is 256 x 145 = 37120.
  struct Case {
    const char *what;
    void (*change)(init_encode_params &);
    bool ok;
  } cases[] = {
      {"camera", [](init_encode_params &) {}, true},
      {"sharing", [](init_encode_params &p) { p.search_range = 64; p.temporal_levels = 1; p.frames_per_level = nullptr; p.analysis_level = 1; }, true},
      {"largest sharing picture", [](init_encode_params &p) { p.width = 2880; p.height = 1920; }, true},
      {"16x16", [](init_encode_params &p) { p.width = 16; p.height = 16; }, true},
      {"zero width", [](init_encode_params &p) { p.width = 0; }, false},
      {"negative height", [](init_encode_params &p) { p.height = -2; }, false},
      {"odd width", [](init_encode_params &p) { p.width = 641; }, false},
      {"odd height", [](init_encode_params &p) { p.height = 479; }, false},
      {"too many macroblocks", [](init_encode_params &p) { p.width = 4096; p.height = 2320; }, false},
      {"six temporal levels", [](init_encode_params &p) { p.temporal_levels = 6; p.frames_per_level = nullptr; }, false},
      {"GOP over 64", [](init_encode_params &p) { static const int v[4] = {3, 3, 3, 3}; p.temporal_levels = 5; p.frames_per_level = v; }, false},
      {"13 reference frames", [](init_encode_params &p) { p.num_ref_frames = 13; }, false},
      {"analysis level 6", [](init_encode_params &p) { p.analysis_level = 6; }, false},
      {"analysis level -1", [](init_encode_params &p) { p.analysis_level = -1; }, false},
      {"search range 0 (no pattern steps)", [](init_encode_params &p) { p.search_range = 0; }, true},
      {"negative search range", [](init_encode_params &p) { p.search_range = -1; }, false},
      {"negative intra period", [](init_encode_params &p) { p.intra_period = -1; }, false},
      {"4:4:4 with CABAC", [](init_encode_params &p) { p.chroma_format = 1; }, false},
      {"chroma format 2", [](init_encode_params &p) { p.chroma_format = 2; p.cabac = 0; }, false},
  };
  for (const Case &c : cases) {
    // A fresh set for each case keeps one change from leaking into the next.
    init_encode_params p = CameraParams();
    c.change(p);
    enc_gop_t gop{};
    const char *why = CheckInitEncodeParameters(&p, &gop);
    EXPECT_EQ(why == nullptr, c.ok) << c.what << ": " << (why ? why : "accepted");
  }
  init_encode_params p = CameraParams();
  // The check writes the corrected value back into the parameters. The counts {1, 2} are still
  // attached, but one level uses none of them, so the group is one picture long.
  p.temporal_levels = 0;  // corrected to one level
  enc_gop_t gop{};
  EXPECT_EQ(CheckInitEncodeParameters(&p, &gop), nullptr);
  EXPECT_EQ(p.temporal_levels, 1);
  EXPECT_EQ(gop.length, 1);
}

TEST(InitEncodeParameters, ProfileLevelAndConfiguration) {
  struct Case {
    // Any one of CABAC, the 8x8 tools or scaling lists lifts the stream from profile 66, level 31
    // to profile 100, level 40. The last row shows that chroma format 1 outranks them and gives
    // 144 with level 31.
    int cabac, inter8x8, intra8x8, lists, chroma;
    int profile, level;
  } cases[] = {{0, 0, 0, 0, 0, 66, 31}, {1, 0, 0, 0, 0, 100, 40}, {0, 1, 0, 0, 0, 100, 40},
               {0, 0, 1, 0, 0, 100, 40}, {0, 0, 0, 1, 0, 100, 40}, {0, 1, 1, 1, 1, 144, 31}};
  for (const Case &c : cases) {
    init_encode_params p = CameraParams();
    p.cabac = c.cabac, p.transform_8x8_inter = c.inter8x8, p.intra_8x8 = c.intra8x8, p.scaling_lists = c.lists;
    p.chroma_format = c.chroma;
    int profile = 0, level = 0;
    SelectProfileLevel(p, &profile, &level);
    EXPECT_EQ(profile, c.profile);
    EXPECT_EQ(level, c.level);
  }
  init_encode_params p = CameraParams();
  enc_gop_t gop{};
  ASSERT_EQ(CheckInitEncodeParameters(&p, &gop), nullptr);
  encoder_config cfg{};
  // The configuration takes its reference count from the group structure, not from the request:
  // CameraParams asks for 1 frame and the result is 4.
  FillEncoderConfig(p, gop, &cfg);
  EXPECT_EQ(cfg.profile_idc, 100);
  EXPECT_EQ(cfg.num_ref_frames, 4);  // from the GOP structure of 3 levels {1, 2}
  EXPECT_EQ(cfg.temporal_levels, 3);
  EXPECT_EQ(cfg.level0_ref_distance, 3);
  EXPECT_EQ(cfg.transform_8x8, 0);
  // The bound is 2113, far above the search_range of 16 that was passed in, so the configured
  // range must follow from the picture width. It is a lower limit, and a larger value passes too.
  EXPECT_GE(cfg.search_range, 4 * 512 + 64 + 1);  // 640 wide: the window reaches 512 pixels
}

}  // namespace
