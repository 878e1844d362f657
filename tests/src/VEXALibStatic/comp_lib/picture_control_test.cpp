// Picture decisions over sequences of pictures: intra period, IDR
// numbering, frame_num, picture order count, references, parameter-set
// timing, QP offsets and the refresh bands.
#include <gtest/gtest.h>

#include <vector>

#include "src/VEXALibStatic/comp_lib/slice_enc.h"

using namespace vexa;

namespace {

// Expected values for one picture. The brace lists in the cases fill these by position, so the
// member order has to stay as it is; nri, refs and ps are compared with nal_ref_idc, active_refs
// and parameter_sets of the plan.
struct Expect {
  int intra, idr, frame_num, poc, idr_pic_id, nri, refs, ps, qp;
};

// One run of pictures from a fresh control. The length of pictures decides how many are planned,
// and force_idr_at holds picture indices counted from 0.
struct Sequence {
  const char *what;
  int idr_mode, intra_period, num_ref_frames, mb_count, intra_refresh_rate, levels;
  std::vector<int> force_idr_at;
  std::vector<Expect> pictures;
};

TEST(PictureControl, Sequences) {
  // In the three-level case pictures 2 and 3 both expect frame_num 2: picture 2 has nal_ref_idc 0,
  // so it does not advance the number, while poc still rises by one.
  const Sequence cases[] = {
      {"every intra picture IDR, forced IDR restarts numbering", 1, 0, 2, 40, 0, 1, {3},
       {{1, 1, 0, 0, 0, 3, 0, 1, 30}, {0, 0, 1, 1, 0, 2, 1, 0, 30}, {0, 0, 2, 2, 0, 2, 2, 0, 30},
        {1, 1, 0, 0, 1, 3, 0, 1, 30}, {0, 0, 1, 1, 1, 2, 1, 0, 30}}},
      {"intra period 3 without IDR after the first", 2, 3, 1, 40, 0, 1, {},
       {{1, 1, 0, 0, 0, 3, 0, 1, 30}, {0, 0, 1, 1, 0, 2, 1, 0, 30}, {0, 0, 2, 2, 0, 2, 1, 0, 30},
        {1, 0, 3, 3, 0, 2, 0, 0, 30}, {0, 0, 4, 4, 0, 2, 1, 0, 30}}},
      {"parameter sets where the intra-refresh sweep starts", 2, 0, 1, 40, 4, 1, {},
       {{1, 1, 0, 0, 0, 3, 0, 1, 30}, {0, 0, 1, 1, 0, 2, 1, 1, 30}, {0, 0, 2, 2, 0, 2, 1, 0, 30},
        {0, 0, 3, 3, 0, 2, 1, 0, 30}, {0, 0, 4, 4, 0, 2, 1, 0, 30}, {0, 0, 5, 5, 0, 2, 1, 1, 30},
        {0, 0, 6, 6, 0, 2, 1, 0, 30}}},
      {"parameter sets before every picture", 3, 0, 1, 40, 0, 1, {},
       {{1, 1, 0, 0, 0, 3, 0, 1, 30}, {0, 0, 1, 1, 0, 2, 1, 1, 30}}},
      // GOP 0,2,2,1,2,2 with nal_ref_idc 3,1,0,2,1,0; QP offsets 0, 4, 5
      {"three temporal levels", 1, 0, 1, 40, 0, 3, {},
       {{1, 1, 0, 0, 0, 3, 0, 1, 30}, {0, 0, 1, 1, 0, 1, 1, 0, 35}, {0, 0, 2, 2, 0, 0, 1, 0, 35},
        {0, 0, 2, 3, 0, 2, 1, 0, 34}, {0, 0, 3, 4, 0, 1, 1, 0, 35}, {0, 0, 4, 5, 0, 0, 1, 0, 35},
        {0, 0, 4, 6, 0, 3, 1, 0, 30}}},
  };
  for (const Sequence &s : cases) {
    SCOPED_TRACE(s.what);
    enc_gop_t gop;
    static const int kFrames[2] = {1, 2};
    ASSERT_EQ(InitHierPGOPStructure(&gop, s.levels, s.levels == 3 ? kFrames : nullptr, -1, s.num_ref_frames), 0);
    enc_picture_control pc;
    InitPictureControl(&pc, s.idr_mode, s.intra_period, s.num_ref_frames, s.mb_count, s.intra_refresh_rate, 0, 9);
    for (size_t i = 0; i < s.pictures.size(); ++i) {
      bool force = false;
      // With {3} the fourth picture is forced: frame_num and poc return to 0 and idr_pic_id goes
      // from 0 to 1.
      for (int f : s.force_idr_at) force |= static_cast<int>(i) == f;
      const enc_picture_plan p = PlanPicture(&pc, gop, 30, force);
      const Expect &e = s.pictures[i];
      // Collected in the order of want and of the failure message, so one mismatch prints all nine
      // values side by side.
      const std::vector<int> got = {p.intra, p.idr, p.frame_num, p.poc, p.idr_pic_id, p.nal_ref_idc, p.active_refs, p.parameter_sets, p.qp};
      const std::vector<int> want = {e.intra, e.idr, e.frame_num, e.poc, e.idr_pic_id, e.nri, e.refs, e.ps, e.qp};
      EXPECT_EQ(got, want) << "picture " << i << " (intra, idr, frame_num, poc, idr_pic_id, nri, refs, ps, qp)";
      // The plan goes back into the control before the next PlanPicture, which is how numbering
      // carries over from picture to picture.
      FinishPicture(&pc, gop, p);
    }
  }
}

TEST(PictureControl, FrameNumWrapsAndQpIsClipped) {
  enc_gop_t gop;
  ASSERT_EQ(InitHierPGOPStructure(&gop, 1, nullptr, -1, 1), 0);
  enc_picture_control pc;
  InitPictureControl(&pc, 1, 0, 1, 40, 0, 0, 0);
  std::vector<int> frame_nums;
  for (int i = 0; i < 260; ++i) {
    // Even pictures ask for QP -5 and odd ones for 60, so both ends of the range 0 to 51 are hit
    // in turn.
    const enc_picture_plan p = PlanPicture(&pc, gop, i % 2 ? 60 : -5, 0);
    EXPECT_EQ(p.qp, i % 2 ? 51 : 0);
    frame_nums.push_back(p.frame_num);
    FinishPicture(&pc, gop, p);
  }
  EXPECT_EQ(frame_nums[255], 255);
  EXPECT_EQ(frame_nums[256], 0);
  EXPECT_EQ(frame_nums[259], 3);
}

TEST(PictureControl, RefreshBands) {
  enc_gop_t gop;
  ASSERT_EQ(InitHierPGOPStructure(&gop, 1, nullptr, -1, 1), 0);
  // Sharing: skip-refresh rate 1 and no delay: empty at first, then the whole picture.
  enc_picture_control pc;
  InitPictureControl(&pc, 1, 0, 1, 30, 0, 1, 0);
  std::vector<std::pair<int, int>> bands;
  for (int i = 0; i < 4; ++i) {
    const enc_picture_plan p = PlanPicture(&pc, gop, 30, 0);
    // Read between plan and finish, so each pair is the band in force for picture i.
    bands.push_back({pc.sr_start, pc.sr_end});
    FinishPicture(&pc, gop, p);
  }
  // The end is exclusive: {0, 0} holds no macroblock and {0, 30} all 30 of them.
  EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 30}, {0, 30}}));
  // Rates 0: both bands stay where no macroblock is.
  InitPictureControl(&pc, 1, 0, 1, 30, 0, 0, 9);
  // Twenty pictures run well past the delay of 9, so a band that merely started late would show
  // up.
  for (int i = 0; i < 20; ++i) FinishPicture(&pc, gop, PlanPicture(&pc, gop, 30, 0));
  EXPECT_EQ(pc.ir_start, -99999999);
  EXPECT_EQ(pc.sr_start, -99999999);
  EXPECT_EQ(pc.sr_end, -99999999);
  // Rates beyond the macroblock count or negative leave the bands off.
  InitPictureControl(&pc, 2, 0, 1, 30, 31, -1, 9);
  EXPECT_EQ(pc.ir_on, 0);
  const enc_picture_plan first = PlanPicture(&pc, gop, 30, 0);
  FinishPicture(&pc, gop, first);
  // Mode 2 with a working sweep repeats the parameter sets at picture 1, as the sequence with rate
  // 4 expects; with the rate refused that repeat has to vanish.
  EXPECT_EQ(PlanPicture(&pc, gop, 30, 0).parameter_sets, 0) << "no sweep, no repeated parameter sets";
}

}  // namespace
