// CABAC streams three ways (FFmpeg's h264 decoder with one thread, our
// decoder, the encoder's reconstruction): I and P pictures of the camera
// and sharing configurations, with and without the 8x8 transform, and
// byte-limited slices whose every NAL unit keeps its budget.
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

using namespace enc_test;

namespace {

PConfig Cabac(const char *name) {
  PConfig k;
  k.name = name;
  k.cabac = 1;
  k.skip_rate = 60;
  return k;
}

// Every NAL unit of every access unit within `limit` bytes.
void ExpectNalsWithin(const InterRun &r, int limit, const char *name) {
  for (size_t a = 0; a < r.au_sizes.size(); ++a)
    for (int32_t n : r.au_sizes[a]) EXPECT_LE(n, limit) << name << " access unit " << a;
}

TEST(EncoderCabacFfmpeg, CameraAndSharingConfigurations) {
  std::vector<PConfig> cases;
  auto add = [&](const char *name, auto change) {
    PConfig k = Cabac(name);
    change(k);
    cases.push_back(k);
  };
  add("intra_only_16x16", [](PConfig &k) {
    k.w = k.h = 16;
    k.frames = 3;
    k.intra_period = 1;
  });
  add("camera_levels3", [](PConfig &k) {
    k.levels = 3;
    k.slice_mode = 2;
    k.slice_bytes = 960;
  });
  add("camera_8x8_both", [](PConfig &k) {
    k.levels = 3;
    k.intra8x8 = 1;
    k.transform8x8 = 1;
    k.slice_mode = 2;
    k.slice_bytes = 960;
    k.motion = Motion::kCutEvery4;
  });
  add("camera_refs3_100x60", [](PConfig &k) {
    k.w = 100;
    k.h = 60;
    k.num_ref = 3;
    k.motion = Motion::kAlternate;
  });
  for (int qp : {34, 45})
    for (int t8 : {0, 1}) {
      static char names[4][24];
      char *name = names[(qp == 45) * 2 + t8];
      std::snprintf(name, 24, "sharing_qp%d_t8%d", qp, t8);
      add(name, [&](PConfig &k) {
        k.qp = qp;
        k.analysis = 1;
        k.search_range = 64;
        k.subpel = 0;
        k.transform8x8 = t8;
        k.intra8x8 = t8;
        k.slice_mode = 2;
        k.slice_bytes = 960;
        k.vx = 24;
        k.vy = 8;
      });
    }
  add("slices_mbs_34x34", [](PConfig &k) {
    k.w = k.h = 34;
    k.slice_mode = 1;
    k.slice_bytes = 3;
  });
  add("static_one_mb_slices", [](PConfig &k) {  // slices of one skipped macroblock
    k.w = k.h = 34;
    k.motion = Motion::kStatic;
    k.slice_mode = 1;
    k.slice_bytes = 1;
    k.frames = 3;
  });
  add("qp0_noise_48x48", [](PConfig &k) {
    k.w = k.h = 48;
    k.qp = 0;
    k.noise = 40;
    k.frames = 3;
  });
  for (const PConfig &k : cases) {
    const InterRun r = ThreeWayInter(k);
    if (k.slice_mode == 2) ExpectNalsWithin(r, 962, k.name);
  }
}

// Detailed content at low QP in 960-byte slices: a large macroblock near
// the budget moves to the next slice instead of overrunning the NAL unit.
TEST(EncoderCabacFfmpeg, ByteLimitedSlicesOnDetailedContent) {
  for (int qp : {10, 16, 22}) {
    PConfig k = Cabac("slices_detailed");
    k.qp = qp;
    k.noise = 25;
    k.frames = 3;
    k.transform8x8 = qp == 16;
    k.intra8x8 = qp == 16;
    k.slice_mode = 2;
    k.slice_bytes = 960;
    SCOPED_TRACE(qp);
    const InterRun r = ThreeWayInter(k);
    ExpectNalsWithin(r, 962, k.name);
    ASSERT_EQ(r.au_sizes.size(), 3u);
    for (const auto &au : r.au_sizes) EXPECT_GT(au.size(), qp == 22 ? 2u : 4u);  // many slices per picture
  }
}

// The flag takes 0 or 1 only: another value would put CABAC slices under a
// Baseline profile.
TEST(EncoderCabac, FlagOutsideZeroAndOneIsRefused) {
  for (int flag : {-1, 2, 255}) {
    PConfig k = Cabac("flag");
    k.cabac = flag;
    void *enc = OpenInterEncoder(k);
    EXPECT_EQ(enc, nullptr) << flag;
    if (enc) ExitEncoder(enc);
  }
}

// Header fields of CABAC streams as FFmpeg's trace_headers reads them:
// High profile at level 4.0, the entropy flag, cabac_init_idc in P slice
// headers, crop offsets in luma samples (FFmpeg reads them as crop units).
TEST(EncoderCabacFfmpeg, HeadersReadByTraceHeaders) {
  struct Case {
    int w, h;
    std::map<std::string, long long> fields;
  } cases[] = {
      {1280, 720, {{"profile_idc", 100}, {"constraint_set0_flag", 0}, {"level_idc", 40}, {"frame_cropping_flag", 0},
                   {"entropy_coding_mode_flag", 1}, {"cabac_init_idc", 0}}},
      {1920, 1080, {{"frame_cropping_flag", 1}, {"frame_crop_bottom_offset", 8}, {"entropy_coding_mode_flag", 1}}},
  };
  for (const Case &c : cases) {
    PConfig k = Cabac("headers");
    k.w = c.w;
    k.h = c.h;
    k.frames = 2;
    k.qp = 40;
    const InterRun r = EncodeInter(k);
    ASSERT_EQ(r.p_pictures, 1);
    ASSERT_GE(r.stream.size(), 9u);
    EXPECT_EQ(r.stream[5], 0x64);  // the SPS: profile 100, no constraint flags, level 40
    EXPECT_EQ(r.stream[6], 0x00);
    EXPECT_EQ(r.stream[7], 0x28);
    const std::string path = std::string(BREVONIX_BINARY_DIR) + "/enc_cabac_hdr_" + std::to_string(getpid()) + ".h264";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(r.stream.data()), r.stream.size());
    const std::string log = RunCommand("ffmpeg -hide_banner -nostdin -f h264 -i '" + path +
                                       "' -c:v copy -copyinkf -bsf:v trace_headers -f null - 2>&1");
    std::remove(path.c_str());
    std::map<std::string, long long> seen;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const size_t tag = line.find("[trace_headers");
      const size_t eq = line.rfind(" = ");
      if (tag == std::string::npos || eq == std::string::npos) continue;
      std::istringstream fields(line.substr(line.find(']', tag) + 2));
      std::string pos, name;
      fields >> pos >> name;
      seen[name.substr(0, name.find('['))] = std::stoll(line.substr(eq + 3));
    }
    for (const auto &f : c.fields) {
      ASSERT_TRUE(seen.count(f.first)) << f.first << "\n" << log;
      EXPECT_EQ(seen[f.first], f.second) << f.first;
    }
  }
}

}  // namespace
