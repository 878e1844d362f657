// Builds small complete H.264 streams from the encoder's parameter-set and
// NAL writers for checks by real decoders: SPS, PPS and one IDR slice whose
// macroblocks are all I_PCM (CAVLC), so the picture is known exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/nalu_enc.h"
#include "src/VEXALibStatic/comp_lib/parset.h"
#include "src/VEXALibStatic/comp_lib/parset_enc.h"

namespace enc_test {

struct Encoder {
  std::unique_ptr<vexa::codec> c = std::make_unique<vexa::codec>();
  std::vector<uint8_t> au, scratch;
  int padded_w = 0, padded_h = 0;
  explicit Encoder(const vexa::encoder_config &cfg) {
    c->cp.cfg = cfg;
    vexa::InitParameterSetStructures(c.get());
    padded_w = (cfg.width + 15) / 16 * 16;
    padded_h = (cfg.height + 15) / 16 * 16;
    au.resize(vexa::AU_Capacity(padded_w, padded_h, cfg.chroma_format));
    scratch.resize(3 * padded_w * padded_h);
    c->fp.au_buf = au.data();
    c->fp.au_capacity = static_cast<int>(au.size());
    c->fp.ps_buf = scratch.data();
    c->fp.ps_capacity = static_cast<int>(scratch.size());
    vexa::AU_Init(c.get());
  }
  std::vector<uint8_t> Bytes() const { return {au.begin(), au.begin() + c->fp.au_len}; }
};

// Padded planes of a test picture: a pattern that differs per plane.
inline uint8_t PcmSample(int plane, int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13 + plane * 61) & 255); }

// Slice header of an IDR I slice (first macroblock 0, QP 26, no deblocking).
inline void WriteIdrSliceHeader(const vexa::codec *c, vexa::Bitstream *bs) {
  const vexa::seq_paramset_t &sps = *c->fp.active_sps;
  const vexa::pic_paramset_t &pps = *c->fp.active_pps;
  vexa::Ue_v(0, bs);  // first_mb_in_slice
  vexa::Ue_v(7, bs);  // slice_type I
  vexa::Ue_v(0, bs);  // pic_parameter_set_id
  vexa::U_v(sps.log2_max_frame_num_minus4 + 4, 0, bs);
  vexa::Ue_v(0, bs);  // idr_pic_id
  vexa::U_v(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, 0, bs);
  vexa::U_1(0, bs);  // no_output_of_prior_pics_flag
  vexa::U_1(0, bs);  // long_term_reference_flag
  vexa::Se_v("SH: slice_qp_delta", 0, bs);
  if (pps.deblocking_filter_control_present_flag) vexa::Ue_v(1, bs);
}

// Opens the IDR slice NAL unit and points `bs` at its payload.
inline bool OpenIdrSlice(Encoder &e, vexa::vexa_nalu_t *nalu, vexa::Bitstream *bs) {
  if (vexa::AU_OpenNALU(e.c.get(), nalu) != 0) return false;
  vexa::NALU_WriteStartCode(nalu, 4);
  vexa::NALU_WriteHeader(nalu, vexa::kNalIdr, 3);
  vexa::NALU_StartPayload(e.c.get(), nalu, bs);
  WriteIdrSliceHeader(e.c.get(), bs);
  return true;
}

inline bool CloseSlice(Encoder &e, vexa::vexa_nalu_t *nalu, vexa::Bitstream *bs) {
  vexa::TerminateBitstream(bs);
  if (vexa::NALU_EndPayload(nalu, bs) != 0) return false;
  return vexa::AU_CloseNALU(e.c.get(), nalu) == 0;
}

// Appends an IDR slice (nal_ref_idc 3) with every macroblock I_PCM. With
// CABAC only the slice header is meaningful (for header tracing).
inline bool AppendPcmSlice(Encoder &e) {
  vexa::codec *c = e.c.get();
  const vexa::seq_paramset_t &sps = *c->fp.active_sps;
  const vexa::pic_paramset_t &pps = *c->fp.active_pps;
  vexa::vexa_nalu_t nalu;
  vexa::Bitstream bs;
  if (!OpenIdrSlice(e, &nalu, &bs)) return false;
  const int mbs = e.padded_w / 16 * (e.padded_h / 16);
  const bool yuv444 = sps.chroma_format_idc == 3;
  const int cs = yuv444 ? 16 : 8;
  if (!pps.entropy_coding_mode_flag) {
    for (int mb = 0; mb < mbs; ++mb) {
      const int mx = mb % (e.padded_w / 16), my = mb / (e.padded_w / 16);
      vexa::Ue_v(25, &bs);  // I_PCM
      if (bs.bits_left % 8) vexa::WriteBits(0, static_cast<uint32_t>(bs.bits_left % 8), &bs);  // pcm_alignment_zero_bit
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) vexa::WriteBits(PcmSample(0, mx * 16 + x, my * 16 + y), 8, &bs);
      for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < cs; ++y)
          for (int x = 0; x < cs; ++x) vexa::WriteBits(PcmSample(p, mx * cs + x, my * cs + y), 8, &bs);
    }
  } else {
    vexa::WriteBits(0xFF, 8, &bs);
  }
  return CloseSlice(e, &nalu, &bs);
}

// The cropped picture an I_PCM stream of this size decodes to (4:2:0).
inline std::vector<uint8_t> ExpectedPicture(int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(PcmSample(0, x, y));
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) out.push_back(PcmSample(p, x, y));
  return out;
}

inline std::string RunCommand(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace enc_test
