// P-picture streams three ways: FFmpeg's h264 decoder (one thread), our
// decoder and the encoder's own reconstruction, picture by picture. The
// content is made at test time: a textured scene panned at quarter-sample
// speeds, with noise, scene cuts or no motion at all.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_pictures.h"

namespace enc_test {

// kAlternate: two scenes taking turns every other picture (older
// references pay off).
enum class Motion { kPan, kStatic, kCutEvery4, kAlternate };

struct PConfig {
  const char *name;
  int w = 176, h = 144;
  int qp = 28;
  int frames = 8;
  Motion motion = Motion::kPan;
  int vx = 5, vy = -3;          // pan speed, quarter samples per picture
  int noise = 3;
  // InitEncode
  int idr_mode = 1, num_ref = 1, analysis = 4, search_range = 16, subpel = 1, skip_threshold = 9;
  int intra_refresh = 0, constrained_intra = 1, intra16_in_p = 1, intra_period = 0, levels = 1;
  std::vector<int32_t> frames_per_level{1, 2};
  int max_ref_level = -1, skip_max_drop = 12, skip_rate = 0;
  int intra8x8 = 0, transform8x8 = 0;  // enc_config_t (High profile)
  int cabac = 0;
  int chroma = 0;                      // ChromaFormat: 0 4:2:0, 1 4:4:4
  int scaling_mode = 0;                // bit 0 lists in the SPS, bit 1 in the PPS
  std::vector<int32_t> list_flags;     // 12 per-list flags (same bits)
  std::string qmatrix_file;
  int qoffset_enable = 0;
  std::string qoffset_file;
  // Encode
  int slice_mode = 0, slice_bytes = 0, disable_deblocking = 0, intra_check = 0;
};

// Sample of a smooth textured scene at (x, y) in 1/4 samples of plane p.
inline int Scene(int p, int x4, int y4, int scene) {
  const double x = x4 / 4.0, y = y4 / 4.0, s = scene * 1.7;
  double v = 128 + 50 * std::sin(x * 0.11 + s) * std::cos(y * 0.07 - s) + 30 * std::sin((x + 2 * y) * 0.031 + p) +
             20 * std::sin(x * 0.9 + y * 0.3 + s);
  const int cx = static_cast<int>(std::floor(x / 13.0)), cy = static_cast<int>(std::floor(y / 11.0));
  v += ((cx * 7 + cy * 13 + scene) % 5) * 9 - 18;
  v = p ? 128 + (v - 128) * 0.4 + p * 6 : v;
  return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Bytes of one planar picture of the configuration (4:2:0 or 4:4:4).
inline size_t PictureBytes(const PConfig &k) {
  return static_cast<size_t>(k.w) * k.h * (k.chroma ? 3 : 1) + (k.chroma ? 0 : 2 * static_cast<size_t>(k.w / 2) * (k.h / 2));
}

inline std::vector<uint8_t> MakeInterPicture(const PConfig &k, int f) {
  std::vector<uint8_t> pic(PictureBytes(k));
  uint32_t seed = 777u + static_cast<uint32_t>(f) * 2654435761u;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 24);
  };
  const bool moving = k.motion != Motion::kStatic;
  const int scene = k.motion == Motion::kCutEvery4 ? f / 4 : k.motion == Motion::kAlternate ? (f / 2) % 2 : 0;
  const int ox = moving ? k.vx * f : 0, oy = moving ? k.vy * f : 0;
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    const int d = p && !k.chroma ? 2 : 1, pw = k.w / d, ph = k.h / d;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        int v = Scene(p, 4 * x * d + ox + 4000, 4 * y * d + oy + 4000, scene);
        if (k.noise && moving) v += rnd() % (2 * k.noise + 1) - k.noise;
        pic[i++] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  return pic;
}

inline void *OpenInterEncoder(const PConfig &k) {
  enc_config_t cfg{};
  cfg.intra_8x8 = k.intra8x8;
  cfg.transform_8x8_inter = k.transform8x8;
  cfg.cabac = k.cabac;
  cfg.scaling_lists[0] = k.scaling_mode;
  for (size_t i = 0; i < k.list_flags.size() && i < 12; ++i) cfg.scaling_lists[1 + i] = k.list_flags[i];
  k.qmatrix_file.copy(cfg.qmatrix_file, sizeof cfg.qmatrix_file);  // may fill the field without terminator
  cfg.qoffset_enable = k.qoffset_enable;
  k.qoffset_file.copy(cfg.qoffset_file, sizeof cfg.qoffset_file);
  return InitEncode(k.w, k.h, k.idr_mode, k.num_ref, k.analysis, k.search_range, k.subpel, k.skip_threshold, k.chroma, &cfg,
                    k.intra_refresh, k.constrained_intra, k.intra16_in_p, k.intra_period, k.levels,
                    k.frames_per_level.data(), k.max_ref_level, k.skip_max_drop, k.skip_rate);
}

struct InterRun {
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> sizes;
  std::vector<std::vector<int32_t>> au_sizes;  // NAL sizes of each access unit
  std::vector<std::vector<uint8_t>> aus, recons;
  int p_pictures = 0;
};

inline InterRun EncodeInter(const PConfig &k) {
  InterRun r;
  void *enc = OpenInterEncoder(k);
  EXPECT_NE(enc, nullptr) << k.name;
  if (!enc) return r;
  for (int f = 0; f < k.frames; ++f) {
    const int pw = (k.w + 15) / 16 * 16, ph = (k.h + 15) / 16 * 16;
    std::vector<uint8_t> buf(static_cast<size_t>(pw) * ph * 3);
    int32_t *sizes = nullptr, len = 0, intra = -1;
    uint8_t *rec = nullptr;
    const std::vector<uint8_t> pic = MakeInterPicture(k, f);
    const int ps = Encode(enc, pic.data(), k.qp, 0, &intra, k.slice_mode, k.slice_bytes, k.disable_deblocking,
                          k.intra_check, buf.data(), &sizes, &len, &rec);
    EXPECT_GE(ps, 0) << k.name << " picture " << f;
    if (ps < 0) break;
    r.p_pictures += intra == 0;
    r.aus.emplace_back(buf.begin(), buf.begin() + len);
    r.stream.insert(r.stream.end(), buf.begin(), buf.begin() + len);
    r.au_sizes.emplace_back();
    for (int n = 0; sizes[n]; ++n) {
      r.sizes.push_back(sizes[n]);
      r.au_sizes.back().push_back(sizes[n]);
    }
    r.recons.emplace_back(rec, rec + PictureBytes(k));
    r.recon.insert(r.recon.end(), rec, rec + PictureBytes(k));
  }
  ExitEncoder(enc);
  return r;
}

// Picture-by-picture equality of a decoder's output with the reconstruction.
inline void ExpectSamePictures(const std::vector<uint8_t> &decoded, const std::vector<uint8_t> &recon, size_t pic,
                               const char *who) {
  ASSERT_EQ(decoded.size(), recon.size()) << who << ": picture count";
  for (size_t f = 0; f * pic < recon.size(); ++f)
    EXPECT_TRUE(std::equal(decoded.begin() + f * pic, decoded.begin() + (f + 1) * pic, recon.begin() + f * pic))
        << who << ", picture " << f;
}

// Returns the run for further checks. FFmpeg reads no 4:4:4 stream of this
// form, so those have our decoder alone.
inline InterRun ThreeWayInter(const PConfig &k, bool with_ffmpeg = true) {
  SCOPED_TRACE(k.name);
  InterRun r = EncodeInter(k);
  const size_t pic = PictureBytes(k);
  std::vector<uint8_t> ours;
  for (const auto &p : DecodeOurs(r.stream, r.sizes)) ours.insert(ours.end(), p.begin(), p.end());
  ExpectSamePictures(ours, r.recon, pic, "our decoder");
  if (with_ffmpeg && !k.chroma)
    ExpectSamePictures(DecodeFfmpeg(r.stream, std::string("enc_inter_") + k.name), FfmpegView(r.recon, k.w, k.h),
                       FfmpegPictureBytes(k.w, k.h), "FFmpeg");
  return r;
}

inline double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace enc_test
