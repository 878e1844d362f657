// P-picture streams three ways (FFmpeg, our decoder, the encoder's
// reconstruction) over the analysis levels, sub-sample search, reference
// counts, refresh bands and slice modes.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

// The camera's configuration with one temporal level (CAVLC).
PConfig Sip(const char *name) {
  PConfig k;
  k.name = name;
  k.skip_rate = 60;
  return k;
}

TEST(EncoderInterFfmpeg, AnalysisLevelsAndSubSampleSearch) {
  std::vector<PConfig> cases;
  for (int level = 0; level <= 5; ++level)
    for (int subpel = 0; subpel <= 1; ++subpel) {
      static char names[12][16];
      std::snprintf(names[2 * level + subpel], 16, "al%d_sub%d", level, subpel);
      PConfig k = Sip(names[2 * level + subpel]);
      k.analysis = level;
      k.subpel = subpel;
      cases.push_back(k);
    }
  for (const PConfig &k : cases) {
    const InterRun r = ThreeWayInter(k);
    EXPECT_EQ(r.p_pictures, k.frames - 1) << k.name;
  }
}

}  // namespace

namespace {

// Reference counts with one level, temporal levels with the default and
// explicit reference levels, IDR modes, intra period and refresh, slices.
TEST(EncoderInterFfmpeg, ReferencesLevelsRefreshAndSlices) {
  std::vector<PConfig> cases;
  auto add = [&](const char *name, auto change) {
    PConfig k = Sip(name);
    k.frames = 12;
    change(k);
    cases.push_back(k);
  };
  for (int refs = 1; refs <= 4; ++refs) {
    static const char *names[] = {"refs1", "refs2", "refs3", "refs4"};
    add(names[refs - 1], [&](PConfig &k) {
      k.num_ref = refs;
      k.motion = Motion::kAlternate;
    });
  }
  add("levels2", [](PConfig &k) { k.levels = 2; });
  add("levels3", [](PConfig &k) { k.levels = 3; });
  add("levels3_refs3", [](PConfig &k) {
    k.levels = 3;
    k.num_ref = 3;
  });
  add("levels4_maxref1", [](PConfig &k) {
    k.levels = 4;
    k.frames_per_level = {1, 1, 1};
    k.max_ref_level = 1;
  });
  add("levels5", [](PConfig &k) {
    k.levels = 5;
    k.frames_per_level = {1, 1, 1, 1};
    k.frames = 20;
  });
  add("levels4_maxref7", [](PConfig &k) {
    k.levels = 4;
    k.frames_per_level = {1, 1, 1};
    k.max_ref_level = 7;
    k.frames = 20;
  });
  add("idr2_refresh", [](PConfig &k) {
    k.idr_mode = 2;
    k.intra_refresh = 5;
  });
  add("idr3_period", [](PConfig &k) {
    k.idr_mode = 3;
    k.intra_period = 4;
  });
  add("idr1_period_levels", [](PConfig &k) {
    k.intra_period = 2;
    k.levels = 3;
  });
  add("slices_bytes", [](PConfig &k) {
    k.slice_mode = 2;
    k.slice_bytes = 300;
  });
  add("slices_mbs", [](PConfig &k) {
    k.slice_mode = 1;
    k.slice_bytes = 13;
    k.constrained_intra = 0;
  });
  add("no_deblock_cip0", [](PConfig &k) {
    k.disable_deblocking = 1;
    k.constrained_intra = 0;
    k.intra_check = 2000;
  });
  add("odd_size_100x60", [](PConfig &k) {
    k.w = 100;
    k.h = 60;
    k.vx = -9;
    k.vy = 7;
  });
  add("tiny_16x16", [](PConfig &k) {
    k.w = 16;
    k.h = 16;
  });
  add("qp0_noise", [](PConfig &k) {
    k.qp = 0;
    k.noise = 40;
    k.frames = 4;
  });
  add("qp51", [](PConfig &k) { k.qp = 51; });
  // frame_num wraps from 255 to 0 within the reference lists.
  add("wrap_refs3", [](PConfig &k) {
    k.w = 32;
    k.h = 32;
    k.frames = 300;
    k.num_ref = 3;
    k.motion = Motion::kCutEvery4;
  });
  add("wrap_levels3", [](PConfig &k) {
    k.w = 32;
    k.h = 32;
    k.frames = 300;
    k.levels = 3;
    k.num_ref = 2;
  });
  add("high_transform8x8", [](PConfig &k) {
    k.transform8x8 = 1;
    k.qp = 20;
  });
  add("high_both_8x8_levels3", [](PConfig &k) {
    k.transform8x8 = 1;
    k.intra8x8 = 1;
    k.levels = 3;
    k.motion = Motion::kCutEvery4;
  });
  add("high_intra8x8_cuts", [](PConfig &k) {
    k.intra8x8 = 1;
    k.constrained_intra = 0;
    k.motion = Motion::kCutEvery4;
  });
  for (const PConfig &k : cases) ThreeWayInter(k);
}

// Static content with skip refresh (the camera's and the sharing path's
// parameters): skipped macroblocks are re-coded at lowered QPs in the band,
// and every decoder follows.
TEST(EncoderInterFfmpeg, SkipRefreshOnStaticContent) {
  PConfig camera = Sip("skip_refresh_camera");
  camera.motion = Motion::kStatic;
  camera.qp = 36;
  camera.frames = 24;
  camera.skip_rate = 4;
  camera.skip_threshold = 2;
  PConfig sharing = camera;
  sharing.name = "skip_refresh_sharing";
  sharing.analysis = 1;
  sharing.search_range = 64;
  sharing.subpel = 0;
  sharing.skip_threshold = 0;
  sharing.skip_max_drop = 20;
  sharing.skip_rate = 1;
  sharing.slice_mode = 2;
  sharing.slice_bytes = 960;
  for (const PConfig &k : {camera, sharing}) {
    const InterRun r = ThreeWayInter(k);
    // Refreshed pictures improve the static picture over the first one.
    const std::vector<uint8_t> pic = MakeInterPicture(k, 0);
    EXPECT_GT(Psnr(pic, r.recons.back()), Psnr(pic, r.recons.front()) + 1.0) << k.name;
  }
}

}  // namespace

namespace {

// Three levels ({1, 2}: levels 0, 2, 2, 1, 2, 2 per GOP). Without the
// pictures above a level the stream still decodes, in FFmpeg, to the
// encoder's reconstructions of the pictures kept.
TEST(EncoderInterFfmpeg, DroppingUpperTemporalLevels) {
  PConfig k = Sip("drop_levels");
  k.levels = 3;
  k.frames = 18;
  const InterRun r = EncodeInter(k);
  ASSERT_EQ(r.aus.size(), 18u);
  const int level[6] = {0, 2, 2, 1, 2, 2};
  for (int keep = 0; keep <= 2; ++keep) {
    std::vector<uint8_t> stream, recon;
    for (size_t f = 0; f < r.aus.size(); ++f) {
      if (level[f % 6] > keep) continue;
      stream.insert(stream.end(), r.aus[f].begin(), r.aus[f].end());
      recon.insert(recon.end(), r.recons[f].begin(), r.recons[f].end());
    }
    const std::string name = "drop_levels_" + std::to_string(keep);
    SCOPED_TRACE(name);
    ExpectSamePictures(DecodeFfmpeg(stream, name), FfmpegView(recon, k.w, k.h), FfmpegPictureBytes(k.w, k.h), "FFmpeg");
  }
}

}  // namespace
