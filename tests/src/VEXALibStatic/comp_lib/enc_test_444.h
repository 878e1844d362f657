// 4:4:4 streams over a table of encoder configurations: each stream
// announces profile 144 with chroma_format_idc 3, our decoder reads it to
// exactly the encoder's reconstruction, and the processor's, the portable and
// the SSE2-only kernels give the same bytes. No outside decoder reads this
// form of 4:4:4, so our own decoder is the reader.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_identity.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_qfiles.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

namespace enc_test {

// profile_idc and chroma_format_idc of the access unit's leading SPS.
inline void ExpectProfile144(const std::vector<uint8_t> &au) {
  ASSERT_GT(au.size(), 8u);
  ASSERT_EQ(au[4] & 31, 7) << "the stream does not begin with an SPS";
  Reader r(Unescape(au.data() + 5, au.size() - 5));
  EXPECT_EQ(r.U(8), 144u);
  r.U(16);  // constraint flags, reserved bits, level_idc
  r.Ue();   // seq_parameter_set_id
  EXPECT_EQ(r.Ue(), 3u);
}

struct Config444 {
  const char *name;
  std::function<void(PConfig &)> change;
};

// 96 x 64 pictures unless a case sets another size; the matrix and offset
// files are those the caller wrote.
inline void Check444(const Config444 &c, const std::string &matrix, const std::string &offsets) {
  PConfig k;
  k.name = c.name;
  k.chroma = 1;
  k.w = 96;
  k.h = 64;
  k.frames = 7;
  c.change(k);
  if (k.scaling_mode) k.qmatrix_file = matrix;
  if (k.qoffset_enable) k.qoffset_file = offsets;
  ExpectKernelIdentity(k, false);
  const InterRun r = EncodeInter(k);
  ASSERT_FALSE(r.aus.empty());
  ExpectProfile144(r.aus[0]);
}

inline const std::vector<Config444> &Table444() {
  static const std::vector<Config444> table = {
      {"default", [](PConfig &) {}},
      {"a0_whole_sample", [](PConfig &k) { k.analysis = 0; k.subpel = 0; }},
      {"a1_refs3", [](PConfig &k) { k.analysis = 1; k.num_ref = 3; k.motion = Motion::kAlternate; }},
      {"a2_subpel", [](PConfig &k) { k.analysis = 2; }},
      {"a3_intra_or_skip", [](PConfig &k) { k.analysis = 3; }},
      {"a4_refs3_whole_sample", [](PConfig &k) { k.num_ref = 3; k.subpel = 0; k.motion = Motion::kCutEvery4; }},
      {"a5_no_i16_in_p", [](PConfig &k) { k.analysis = 5; k.intra16_in_p = 0; }},
      {"levels3_camera", [](PConfig &k) { k.levels = 3; k.skip_rate = 20; }},
      {"levels3_refs3", [](PConfig &k) { k.levels = 3; k.num_ref = 3; k.max_ref_level = 3; }},
      {"slices_mbs5", [](PConfig &k) { k.slice_mode = 1; k.slice_bytes = 5; }},
      {"slices_bytes300", [](PConfig &k) { k.slice_mode = 2; k.slice_bytes = 300; k.qp = 22; }},
      {"intra_refresh", [](PConfig &k) { k.intra_refresh = 4; k.intra16_in_p = 0; }},
      {"skip_refresh_static", [](PConfig &k) { k.motion = Motion::kStatic; k.skip_threshold = 0; k.skip_rate = 1; k.skip_max_drop = 20; k.qp = 34; }},
      {"idr2_period2", [](PConfig &k) { k.idr_mode = 2; k.intra_period = 2; k.intra_refresh = 3; }},
      {"idr3_period3", [](PConfig &k) { k.idr_mode = 3; k.intra_period = 3; }},
      {"transform8x8_intra8x8", [](PConfig &k) { k.transform8x8 = k.intra8x8 = 1; }},
      {"transform8x8_a2", [](PConfig &k) { k.transform8x8 = 1; k.analysis = 2; k.subpel = 0; }},
      {"matrix_sps_pps", [](PConfig &k) { k.scaling_mode = 3; k.list_flags = std::vector<int32_t>(12, 3); k.transform8x8 = 1; }},
      {"matrix_offsets_pps", [](PConfig &k) { k.scaling_mode = 2; k.list_flags = std::vector<int32_t>(12, 2); k.qoffset_enable = 1; }},
      {"crop_100x60", [](PConfig &k) { k.w = 100; k.h = 60; }},
      {"odd_45x37_intra8x8", [](PConfig &k) { k.w = 45; k.h = 37; k.intra8x8 = 1; }},
      {"mbs_11x9", [](PConfig &k) { k.w = 176; k.h = 144; k.frames = 4; }},
      {"qp12_noise", [](PConfig &k) { k.qp = 12; k.noise = 8; k.frames = 4; }},
      {"qp44_no_deblock", [](PConfig &k) { k.qp = 44; k.disable_deblocking = 1; }},
      {"unconstrained_intra_check", [](PConfig &k) { k.constrained_intra = 0; k.intra_check = 4000; }},
  };
  return table;
}

}  // namespace enc_test
