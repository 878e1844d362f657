// Parameter sets for a table of encoder configurations, written into small
// complete streams and read back by FFmpeg (trace_headers and its decoder)
// and by our own parameter-set reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/parset.h"
#include "src/VEXALibStatic/comp_lib/parset_enc.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "src/VEXALibStatic/comp_lib/vlc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_pictures.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

using namespace vexa;

namespace {

// Rows are filled by position: the first fields go into the encoder configuration through
// MakeConfig, the rest are what the stream must show.
struct Config {
  const char *name;
  int width, height;
  int chroma_format;
  int cabac, transform_8x8, constrained_intra;
  int num_ref_frames, temporal_levels, level0_ref_distance;
  uint32_t matrix_flags;  // bit 0 SPS lists, bit 1 PPS lists
  // expected
  int profile, level;
  // These are the coded size less the picture size: 100x60 is coded as 112x64, which gives 12 and
  // 4.
  int crop_right, crop_bottom;  // luma samples
};

const Config kConfigs[] = {
    {"baseline_176x144", 176, 144, 0, 0, 0, 1, 1, 1, 0, 0, 66, 31, 0, 0},
    {"baseline_cropped_100x60", 100, 60, 0, 0, 0, 0, 2, 1, 0, 0, 66, 31, 12, 4},
    {"baseline_34x34_cip", 34, 34, 0, 0, 0, 1, 1, 1, 0, 0, 66, 31, 14, 14},
    {"cabac_1280x720", 1280, 720, 0, 1, 0, 1, 1, 1, 0, 0, 100, 40, 0, 0},
    {"cabac_hierp_1920x1080", 1920, 1080, 0, 1, 0, 1, 4, 3, 3, 0, 100, 40, 0, 8},
    {"t8x8_lists_48x48", 48, 48, 0, 0, 1, 0, 1, 1, 0, 3, 100, 40, 0, 0},
    {"lists_no8x8_802x480", 802, 480, 0, 0, 0, 0, 1, 1, 0, 1, 100, 40, 14, 0},
    {"cabac_pps_lists_640x480", 640, 480, 0, 1, 1, 1, 2, 1, 0, 2, 100, 40, 0, 0},
};

encoder_config MakeConfig(const Config &k) {
  encoder_config cfg{};
  cfg.profile_idc = k.profile;
  cfg.level_idc = k.level;
  cfg.width = k.width;
  cfg.height = k.height;
  cfg.chroma_format = k.chroma_format;
  cfg.num_ref_frames = k.num_ref_frames;
  cfg.temporal_levels = k.temporal_levels;
  cfg.level0_ref_distance = k.level0_ref_distance;
  cfg.cabac = k.cabac;
  cfg.constrained_intra_pred = k.constrained_intra;
  cfg.transform_8x8 = k.transform_8x8;
  cfg.matrix_flags = k.matrix_flags;
  // Lists 0, 3, 6 and 7 in the SPS, 1, 2, 4, 5 and 6 in the PPS.
  const uint8_t entries[12] = {1, 2, 2, 1, 2, 2, 3, 1, 0, 0, 0, 0};
  // Bit 0 of an entry selects the SPS and bit 1 the PPS, so the 3 at list 6 sends it in both.
  // matrix_flags still decides whether a parameter set carries lists at all.
  for (int i = 0; i < 12; ++i) cfg.matrix_entries[i] = entries[i];
  // The search range follows from the size rounded up to whole macroblocks, the same size the
  // expected motion vector lengths are computed from.
  cfg.search_range = MvLengthBound((k.width + 15) / 16 * 16, (k.height + 15) / 16 * 16);
  return cfg;
}

// Matrices with a value 0 at scan position 5 of list 3 (ends it early) and
// at scan position 0 of list 4 (default list); the rest varied.
vexa_scaling_matrices MakeMatrices() {
  vexa_scaling_matrices m{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 16; ++j) m.m4x4[i][kZigzag4x4[j]] = static_cast<uint8_t>(6 + 3 * i + 2 * j);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 64; ++j) m.m8x8[i][kZigzag8x8[j]] = static_cast<uint8_t>(9 + i + j);
  // List 3 holds 15 + 2 * j along the scan, so position 4 is 23 and the positions from 5 on repeat
  // it. The filled values stay between 6 and 77, so these two zeros are the only ones.
  m.m4x4[3][kZigzag4x4[5]] = 0;
  m.m4x4[4][kZigzag4x4[0]] = 0;
  return m;
}

// Smallest n with 2^n >= v: 5 and 8 both give 3, and 1 or less gives 0. v must not exceed 2^30, or
// the shift leaves the range of int.
int Log2Ceil(int v) {
  int n = 0;
  while ((1 << n) < v) ++n;
  return n;
}

// Field values by name, in order, per parameter-set kind, from the trace.
struct Trace {
  // A name maps to a vector because a field can occur several times in one parameter set; the
  // values keep the order of the log.
  std::map<std::string, std::vector<long long>> sps, pps;
  int sps_count = 0, pps_count = 0;
};

// Walks the log line by line with cur pointing at the map being filled. A heading switches cur,
// and a null cur drops the fields that follow, so slice header fields never mix with those of a
// parameter set.
Trace ParseTrace(const std::string &log) {
  Trace t;
  std::map<std::string, std::vector<long long>> *cur = nullptr;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tag = line.find("[trace_headers");
    if (tag == std::string::npos) continue;
    // Cuts off the log prefix up to its closing bracket and the space after it.
    const std::string body = line.substr(line.find(']', tag) + 2);
    // The parameter sets show up once as extradata and again in the packet:
    // the first copy is kept.
    if (body.find("Sequence Parameter Set") == 0) {
      // The counter goes on for later copies, but just the first one gets a map to fill.
      cur = t.sps_count++ ? nullptr : &t.sps;
    } else if (body.find("Picture Parameter Set") == 0) {
      cur = t.pps_count++ ? nullptr : &t.pps;
    } else if (body.find("Slice Header") == 0 || body.find("Packet") == 0 || body.find("Extradata") == 0) {
      cur = nullptr;
    }
    // The last " = " is the one in front of the value. Headings have none and are passed over
    // here.
    const size_t eq = body.rfind(" = ");
    if (!cur || eq == std::string::npos) continue;
    std::istringstream fields(body.substr(0, eq));
    std::string pos, name;
    // A field line starts with the bit position, then the name; the coded bits stand between the
    // name and the equals sign. For "0 profile_idc 01000010 = 66" the map gets 66 under
    // profile_idc.
    fields >> pos >> name;
    (*cur)[name].push_back(std::stoll(body.substr(eq + 3)));
  }
  return t;
}

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string TempPath(const std::string &name) {
  return std::string(BREVONIX_BINARY_DIR) + "/encoder_ps_" + name + "_" + std::to_string(getpid());
}

// Writes the SPS and PPS first and then one slice, since a decoder needs the parameter sets before
// the slice that refers to them. The checks are EXPECT and not ASSERT because ASSERT returns
// without a value, which a function with a result cannot do.
std::vector<uint8_t> BuildStream(const Config &k, const vexa_scaling_matrices &m, vexa_scaling_effective *eff) {
  enc_test::Encoder e(MakeConfig(k));
  EXPECT_EQ(WriteParameterSetsToBitstream(e.c.get(), &m, eff), 0);
  EXPECT_EQ(e.c->nal_count, 2);
  EXPECT_TRUE(enc_test::AppendPcmSlice(e));
  return e.Bytes();
}

class ParameterSetsFfmpeg : public ::testing::TestWithParam<Config> {};

TEST_P(ParameterSetsFfmpeg, TraceShowsTheIntendedFieldsAndPcmDecodesExactly) {
  const Config &k = GetParam();
  const vexa_scaling_matrices m = MakeMatrices();
  vexa_scaling_effective eff{};
  const std::vector<uint8_t> stream = BuildStream(k, m, &eff);
  const std::string path = TempPath(k.name) + ".h264";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before ffmpeg opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(stream.data()), stream.size());

  // The copy codec passes the packets through undecoded while trace_headers logs their syntax
  // elements. The log goes to stderr, hence the 2>&1.
  const Trace t = ParseTrace(enc_test::RunCommand("ffmpeg -hide_banner -nostdin -f h264 -i '" + path +
                                                  "' -c:v copy -bsf:v trace_headers -f null - 2>&1"));
  // Without a parameter set in the log, all the lookups below would fail one by one, so the test
  // stops here.
  ASSERT_GE(t.sps_count, 1);
  ASSERT_GE(t.pps_count, 1);
  // Gives the first value of a field, or -999 if the log does not have it. The Baseline checks
  // below rely on -999 to show that a field was not written.
  auto sps = [&](const std::string &n) {
    auto it = t.sps.find(n);
    return it == t.sps.end() ? -999LL : it->second.front();
  };
  auto pps = [&](const std::string &n) {
    auto it = t.pps.find(n);
    return it == t.pps.end() ? -999LL : it->second.front();
  };
  const int mbw = (k.width + 15) / 16, mbh = (k.height + 15) / 16;
  const bool high = k.profile == 100;
  const bool cropped = k.crop_right || k.crop_bottom;
  // Field names are those FFmpeg prints. Several rows follow from the configuration: the gaps flag
  // needs both temporal levels and a reference distance, so cabac_hierp_1920x1080 alone expects 1.
  // No reordering is expected, so pictures come out in decoding order.
  const std::map<std::string, long long> want_sps = {
      {"profile_idc", k.profile},
      {"constraint_set0_flag", high ? 0 : 1},
      {"constraint_set1_flag", 0},
      {"level_idc", k.level},
      {"seq_parameter_set_id", 0},
      {"log2_max_frame_num_minus4", 4},
      {"pic_order_cnt_type", 0},
      {"log2_max_pic_order_cnt_lsb_minus4", 4},
      {"max_num_ref_frames", k.num_ref_frames},
      {"gaps_in_frame_num_allowed_flag", k.temporal_levels > 1 && k.level0_ref_distance ? 1 : 0},
      {"pic_width_in_mbs_minus1", mbw - 1},
      {"pic_height_in_map_units_minus1", mbh - 1},
      {"frame_mbs_only_flag", 1},
      {"direct_8x8_inference_flag", 1},
      {"frame_cropping_flag", cropped ? 1 : 0},
      {"vui_parameters_present_flag", 1},
      {"aspect_ratio_info_present_flag", 0},
      {"timing_info_present_flag", 0},
      {"nal_hrd_parameters_present_flag", 0},
      {"bitstream_restriction_flag", 1},
      {"motion_vectors_over_pic_boundaries_flag", 1},
      {"log2_max_mv_length_horizontal", Log2Ceil(MvLengthBound(16 * mbw, 16 * mbh))},
      {"log2_max_mv_length_vertical", Log2Ceil(MvLengthBound(16 * mbw, 16 * mbh))},
      {"max_num_reorder_frames", 0},
      {"max_dec_frame_buffering", k.num_ref_frames},
  };
  // A field that is absent reads as -999 and fails here under its own name.
  for (const auto &f : want_sps) EXPECT_EQ(sps(f.first), f.second) << k.name << " SPS " << f.first;
  if (cropped) {
    EXPECT_EQ(sps("frame_crop_left_offset"), 0);
    EXPECT_EQ(sps("frame_crop_right_offset"), k.crop_right);
    EXPECT_EQ(sps("frame_crop_top_offset"), 0);
    EXPECT_EQ(sps("frame_crop_bottom_offset"), k.crop_bottom);
  }
  // A window of +-2^n quarter samples covers the whole search window.
  EXPECT_GE((1LL << sps("log2_max_mv_length_horizontal")) - 1, 4LL * std::min(512, 16 * mbw - 8) + 64);
  // These two fields exist in the SPS for High but not for Baseline, so the Baseline branch asks
  // for their absence.
  if (high) {
    EXPECT_EQ(sps("chroma_format_idc"), 1);
    EXPECT_EQ(sps("seq_scaling_matrix_present_flag"), k.matrix_flags & 1);
  } else {
    EXPECT_EQ(sps("chroma_format_idc"), -999) << "no High-profile fields in a Baseline SPS";
  }
  // With temporal levels the default is a single active reference, whatever num_ref_frames says:
  // the row with 4 frames expects 0, while baseline_cropped_100x60 with 2 frames expects 1.
  const std::map<std::string, long long> want_pps = {
      {"pic_parameter_set_id", 0},
      {"seq_parameter_set_id", 0},
      {"entropy_coding_mode_flag", k.cabac},
      {"num_slice_groups_minus1", 0},
      {"num_ref_idx_l0_default_active_minus1", k.temporal_levels > 1 ? 0 : k.num_ref_frames - 1},
      {"weighted_pred_flag", 0},
      {"pic_init_qp_minus26", 0},
      {"chroma_qp_index_offset", 0},
      {"deblocking_filter_control_present_flag", 1},
      {"constrained_intra_pred_flag", k.constrained_intra},
      {"redundant_pic_cnt_present_flag", 0},
  };
  for (const auto &f : want_pps) EXPECT_EQ(pps(f.first), f.second) << k.name << " PPS " << f.first;
  if (high) {
    EXPECT_EQ(pps("transform_8x8_mode_flag"), k.transform_8x8);
    EXPECT_EQ(pps("pic_scaling_matrix_present_flag"), (k.matrix_flags >> 1) & 1);
    EXPECT_EQ(pps("second_chroma_qp_index_offset"), 0);
  } else {
    EXPECT_EQ(pps("transform_8x8_mode_flag"), -999) << "a Baseline PPS ends after redundant_pic_cnt_present_flag";
  }
  // Scaling lists: present flags per list in the standard's count (8 in the
  // SPS, 6 + 2 x transform_8x8_mode_flag in the PPS).
  auto flags = [&](const std::map<std::string, std::vector<long long>> &ps, const std::string &prefix) {
    // Indices that the log lacks are skipped, so the length of the result is the number of flags
    // found. Comparing whole vectors then catches a wrong count as well as a wrong flag; 12 is
    // just an upper limit for the search.
    std::vector<long long> v;
    for (int i = 0; i < 12; ++i) {
      auto it = ps.find(prefix + "[" + std::to_string(i) + "]");
      if (it != ps.end()) v.push_back(it->second.front());
    }
    return v;
  };
  if (k.matrix_flags & 1) {
    std::vector<long long> want;
    // The SPS has eight flags even without the 8x8 transform, but those of lists 6 and 7 must then
    // be 0: lists_no8x8_802x480 expects 1 0 0 1 0 0 0 0, and t8x8_lists_48x48 ends in 1 1.
    for (int i = 0; i < 8; ++i) want.push_back((i < 6 || k.transform_8x8) && (MakeConfig(k).matrix_entries[i] & 1));
    EXPECT_EQ(flags(t.sps, "seq_scaling_list_present_flag"), want) << k.name;
  }
  if (k.matrix_flags & 2) {
    std::vector<long long> want;
    // The PPS drops the flags of the 8x8 lists if the transform is off. With it on, the entries
    // give 0 1 1 0 1 1 1 0.
    for (int i = 0; i < 6 + 2 * k.transform_8x8; ++i) want.push_back((MakeConfig(k).matrix_entries[i] >> 1) & 1);
    EXPECT_EQ(flags(t.pps, "pic_scaling_list_present_flag"), want) << k.name;
  }

  if (!k.cabac) {
    const std::string yuv = TempPath(k.name) + ".yuv";
    enc_test::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -f h264 -i '" + path +
                         "' -f rawvideo -pix_fmt yuv420p -y '" + yuv + "' 2>&1");
    std::ifstream in(yuv, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. If ffmpeg wrote no file, got is empty and the comparison below fails.
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // FFmpeg's top-left part of the picture (enc_test::FfmpegSide).
    EXPECT_TRUE(got == enc_test::ExpectedPicture(enc_test::FfmpegSide(k.width), enc_test::FfmpegSide(k.height)))
        << k.name << ": " << got.size() << " bytes";
    std::remove(yuv.c_str());
  }
  // Failed EXPECT checks do not end the test, so the file is removed after them too.
  std::remove(path.c_str());
}

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique, so
// the name of a new row must keep to that. The same name also goes into the file paths.
INSTANTIATE_TEST_SUITE_P(Configs, ParameterSetsFfmpeg, ::testing::ValuesIn(kConfigs),
                         [](const ::testing::TestParamInfo<Config> &i) { return std::string(i.param.name); });

}  // namespace
