// Builds parameter sets and slice headers for the tests, field by field.
#pragma once

#include <vector>

#include "bitwriter.h"

namespace vexa_test {

struct SpsFields {
  int profile = 66;
  int level = 30;
  int id = 0;
  int chroma_format_idc = 1;
  int bit_depth = 0;
  int log2_max_frame_num_minus4 = 0;
  int poc_type = 2;
  int log2_max_poc_lsb_minus4 = 0;
  int num_ref_frames = 1;
  int gaps = 0;
  int width_mbs = 2;
  int height_mbs = 2;
  int frame_mbs_only = 1;
  bool crop = false;
  int crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
  bool vui = false;
  int vui_max_dec_frame_buffering = 1;
  int vui_num_reorder_frames = 0;
  // Scaling lists (profiles 100 and 144): list i is sent when its deltas are
  // not empty; they are written as given, so they must end the list.
  std::vector<std::vector<int64_t>> scaling;
  int truncate_bits = 0;  // drop this many bits from the end
};

// scaling_matrix_present_flag, then per list its present flag and deltas.
inline void ScalingLists(BitWriter &w, const std::vector<std::vector<int64_t>> &lists, int count) {
  w.u(1, !lists.empty());
  if (lists.empty()) return;
  for (int i = 0; i < count; ++i) {
    const bool sent = size_t(i) < lists.size() && !lists[size_t(i)].empty();
    w.u(1, sent);
    if (sent)
      for (int64_t d : lists[size_t(i)]) w.se(d);
  }
}

inline std::vector<uint8_t> Sps(const SpsFields &f) {
  BitWriter w;
  w.u(8, f.profile);
  w.u(8, 0);
  w.u(8, f.level);
  w.ue(f.id);
  if (f.profile == 100 || f.profile == 144) {
    w.ue(f.chroma_format_idc);
    w.ue(f.bit_depth);
    w.ue(f.bit_depth);
    w.u(1, 0);
    ScalingLists(w, f.scaling, 8);
  }
  w.ue(f.log2_max_frame_num_minus4);
  w.ue(f.poc_type);
  if (f.poc_type == 0) w.ue(f.log2_max_poc_lsb_minus4);
  w.ue(f.num_ref_frames);
  w.u(1, f.gaps);
  w.ue(f.width_mbs - 1);
  w.ue(f.height_mbs - 1);
  w.u(1, f.frame_mbs_only);
  if (!f.frame_mbs_only) w.u(1, 0);
  w.u(1, 1);
  w.u(1, f.crop);
  if (f.crop) {
    w.ue(f.crop_l);
    w.ue(f.crop_r);
    w.ue(f.crop_t);
    w.ue(f.crop_b);
  }
  w.u(1, f.vui);
  if (f.vui) {
    w.u(1, 0);  // aspect
    w.u(1, 0);  // overscan
    w.u(1, 0);  // video signal
    w.u(1, 0);  // chroma loc
    w.u(1, 0);  // timing
    w.u(1, 0);  // nal hrd
    w.u(1, 0);  // vcl hrd
    w.u(1, 0);  // pic struct
    w.u(1, 1);  // bitstream restriction
    w.u(1, 1);
    w.ue(0);
    w.ue(0);
    w.ue(10);
    w.ue(10);
    w.ue(f.vui_num_reorder_frames);
    w.ue(f.vui_max_dec_frame_buffering);
  }
  w.trailing();
  std::vector<uint8_t> nal = w.nal(3, 7);
  if (f.truncate_bits) nal.resize(nal.size() - (f.truncate_bits + 7) / 8);
  return nal;
}

struct PpsFields {
  int id = 0;
  int sps_id = 0;
  int cabac = 0;
  int slice_groups_minus1 = 0;
  int num_ref_idx_minus1 = 0;
  int weighted_pred = 0;
  int init_qp_minus26 = 0;
  int chroma_qp_offset = 0;
  int deblock_control = 1;
  int constrained_intra = 0;
  int redundant = 0;
  bool tail = false;
  int transform8x8 = 0;
  std::vector<std::vector<int64_t>> scaling;  // as in SpsFields (with the tail)
  int scaling_count = 8;
  int second_chroma_qp_offset = 0;
};

inline std::vector<uint8_t> Pps(const PpsFields &f) {
  BitWriter w;
  w.ue(f.id);
  w.ue(f.sps_id);
  w.u(1, f.cabac);
  w.u(1, 0);
  w.ue(f.slice_groups_minus1);
  if (f.slice_groups_minus1) w.ue(0);  // slice_group_map_type
  w.ue(f.num_ref_idx_minus1);
  w.ue(0);
  w.u(1, f.weighted_pred);
  w.u(2, 0);
  w.se(f.init_qp_minus26);
  w.se(0);
  w.se(f.chroma_qp_offset);
  w.u(1, f.deblock_control);
  w.u(1, f.constrained_intra);
  w.u(1, f.redundant);
  if (f.tail) {
    w.u(1, f.transform8x8);
    ScalingLists(w, f.scaling, f.scaling_count);
    w.se(f.second_chroma_qp_offset);
  }
  w.trailing();
  return w.nal(3, 8);
}

}  // namespace vexa_test
