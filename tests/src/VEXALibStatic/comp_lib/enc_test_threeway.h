// The three-way check of all-intra streams: FFmpeg's h264 decoder (one
// thread) and ours both make exactly the encoder's reconstruction (FFmpeg
// its top-left part in cropped sizes, FfmpegView).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_pictures.h"

namespace enc_test {

// Codes a run of intra pictures with one encoder, then decodes the joined stream twice and
// compares both results with the encoder's reconstruction. ThreeWay gathers stream, NAL unit sizes
// and reconstructions in coding order, so the three stay in step. Both decoders run only after the
// last picture is coded. Config holds the settings, and its members with defaults may be left out
// of a row.
struct Config {
  int w, h, qp, slice_mode, slice_bytes, disable_deblocking, noise;
  int constrained_intra = 1;
  int intra8x8 = 0;  // High profile with Intra 8x8 macroblocks
};

// yuv: the pictures to code, concatenated; empty: MakePicture's content.
inline void ThreeWay(const Config &k, int frames, const std::vector<uint8_t> &yuv = {}) {
  SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " qp " << k.qp << " slice mode " << k.slice_mode << "/"
                                  << k.slice_bytes << " deblocking off " << k.disable_deblocking
                                  << " constrained intra " << k.constrained_intra << " intra 8x8 " << k.intra8x8);
  void *enc = OpenEncoder(k.w, k.h, k.constrained_intra, k.intra8x8);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> sizes;
  for (int f = 0; f < frames; ++f) {
    // A 4:2:0 picture takes one and a half bytes per pixel. A yuv given by the caller must hold at
    // least frames times this many bytes, as the slices below are cut without a check.
    const size_t bytes = static_cast<size_t>(k.w) * k.h * 3 / 2;
    const std::vector<uint8_t> picture =
        yuv.empty() ? MakePicture(k.w, k.h, f, k.noise)
                    : std::vector<uint8_t>(yuv.begin() + bytes * f, yuv.begin() + bytes * (f + 1));
    Coded c = EncodeOne(enc, k.w, k.h, picture, k.qp, f == frames - 1, k.slice_mode, k.slice_bytes,
                        k.disable_deblocking);
    ASSERT_GE(c.ps, 0);
    // Sizes round up to whole macroblocks: a height of 1080 gives 68 rows.
    if (k.slice_mode == 2) ExpectSlicesInBudget(c.au, c.nal_sizes, ((k.w + 15) / 16) * ((k.h + 15) / 16), k.slice_bytes);
    stream.insert(stream.end(), c.au.begin(), c.au.end());
    sizes.insert(sizes.end(), c.nal_sizes.begin(), c.nal_sizes.end());
    recon.insert(recon.end(), c.recon.begin(), c.recon.end());
  }
  ExitEncoder(enc);
  std::vector<uint8_t> ours;
  for (const auto &p : DecodeOurs(stream, sizes)) ours.insert(ours.end(), p.begin(), p.end());
  EXPECT_TRUE(ours == recon) << "our decoder";
  const std::vector<uint8_t> ff = DecodeFfmpeg(stream, "enc_intra_" + std::to_string(k.w) + "_" + std::to_string(k.qp) + "_" + std::to_string(k.intra8x8));
  const std::vector<uint8_t> seen = FfmpegView(recon, k.w, k.h);
  // Equal sizes are required before the loop, which reads both buffers at the same offsets.
  ASSERT_EQ(ff.size(), seen.size()) << "FFmpeg's picture count";
  const size_t pic = FfmpegPictureBytes(k.w, k.h);
  // Comparing one picture at a time lets a failure name the first picture that differs.
  for (size_t f = 0; f * pic < ff.size(); ++f)
    EXPECT_TRUE(std::equal(ff.begin() + f * pic, ff.begin() + (f + 1) * pic, seen.begin() + f * pic))
        << "FFmpeg, picture " << f;
}

}  // namespace enc_test
