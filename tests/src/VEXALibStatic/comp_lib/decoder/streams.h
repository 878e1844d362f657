// Hand-built access units for the decoder tests: parameter sets and I
// slices of Intra 16x16 DC macroblocks without residual (every sample 128).
#pragma once

#include <vector>

#include "spsbuilder.h"

namespace vexa_test {

struct SliceFields {
  int first_mb = 0;
  int mbs = 1;          // macroblocks coded in the slice
  int slice_type = 7;   // I (all slices of the picture)
  int idr = 1;
  int idr_pic_id = 0;
  int frame_num = 0;
  int ref_idc = 3;
  int qp_delta = 0;
  int mb_type = 3;      // I_16x16_2_0_0: DC prediction, no coded residual
  bool truncate = false;
  bool all_skip = false;  // P slice: one skip run over every macroblock
  std::vector<std::vector<int>> mmco;  // operation and its arguments
};

inline std::vector<uint8_t> Slice(const SliceFields &f) {
  BitWriter w;
  w.ue(f.first_mb);
  w.ue(f.slice_type);
  w.ue(0);
  w.u(4, f.frame_num);
  if (f.idr) w.ue(f.idr_pic_id);
  if (f.slice_type % 5 == 0) {
    w.u(1, 0);  // num_ref_idx_active_override_flag
    w.u(1, 0);  // reordering
  }
  if (f.ref_idc) {
    if (f.idr) {
      w.u(1, 0);
      w.u(1, 0);
    } else {
      w.u(1, !f.mmco.empty());
      for (const auto &op : f.mmco)
        for (int v : op) w.ue(v);
      if (!f.mmco.empty()) w.ue(0);
    }
  }
  w.se(f.qp_delta);
  w.ue(1);  // deblocking off
  if (f.all_skip) w.ue(f.mbs);
  for (int i = 0; !f.all_skip && i < f.mbs; ++i) {
    w.ue(f.mb_type);
    w.ue(0);  // chroma DC
    w.se(0);  // mb_qp_delta
    w.u(1, 1);  // luma DC coeff_token: no coefficients
  }
  w.trailing();
  std::vector<uint8_t> nal = w.nal(f.ref_idc, f.idr ? 5 : 1);
  if (f.truncate) nal.resize(nal.size() - 2);
  return nal;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> Sei() { return {0, 0, 0, 1, 6, 5, 1, 0, 0x80}; }
inline std::vector<uint8_t> Filler() { return {0, 0, 0, 1, 12, 0xff, 0xff, 0x80}; }

}  // namespace vexa_test
