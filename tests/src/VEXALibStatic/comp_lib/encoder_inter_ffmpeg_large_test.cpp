// P-picture streams of lavfi content (a test pattern with noise, a pan over
// a large still picture, scrolling text) at every size from 34x34 to
// 1920x1080, three ways: FFmpeg, our decoder, the encoder's reconstruction.
#include <cstdio>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

// For each size, content kind and level count, a new encoder codes eight pictures while the test
// collects the stream, the NAL unit sizes and the reconstructions. After the encoder is closed,
// the stream goes through our decoder, which also needs the unit sizes, and through FFmpeg. Both
// results must equal the collected reconstructions, not the source pictures, since the coding is
// lossy.
TEST(EncoderInterFfmpegLarge, LavfiContentAtEverySize) {
  struct Size {
    int w, h;
  } sizes[] = {{34, 34}, {48, 48}, {532, 320}, {640, 480}, {800, 480}, {802, 480}, {1280, 720}, {1920, 1080}};
  const int frames = 8;
  for (const Size &s : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> yuv = LavfiPictures(LavfiSource(kind, s.w, s.h), s.w, s.h, frames);
      ASSERT_FALSE(yuv.empty()) << LavfiSource(kind, s.w, s.h);
      for (int levels : {1, 3}) {
        enc_config_t cfg{};
        // The sizes 800x480 and 802x480 fall on either side of this limit, so nearly equal
        // pictures run with and without the sub-sample setting.
        const int subpel = s.w <= 800 ? 5 : 0;
        const int32_t fpl[] = {1, 2};
        void *enc = InitEncode(s.w, s.h, 1, 1, 4, 16, subpel, 9, 0, &cfg, 0, 1, 1, 0, levels, fpl, -1, 12, 60 / levels);
        ASSERT_NE(enc, nullptr);
        const std::string name = "lavfi_" + std::to_string(s.w) + "x" + std::to_string(s.h) + "_" +
                                 std::to_string(kind) + "_" + std::to_string(levels);
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream, recon;
        std::vector<int32_t> nal_sizes;
        const size_t pic = static_cast<size_t>(s.w) * s.h * 3 / 2;
        // Room for three bytes per sample of the size rounded up to whole macroblocks: 34x34
        // becomes 48x48 and gets 6912 bytes, against 1734 for the source picture.
        std::vector<uint8_t> out(static_cast<size_t>((s.w + 15) / 16 * 16) * ((s.h + 15) / 16 * 16) * 3);
        for (int f = 0; f < frames; ++f) {
          int32_t *sizes = nullptr, len = 0;
          uint8_t *rec = nullptr;
          // The QP rises from 26 to 34 at the fifth picture, so later pictures predict from
          // references coded at another QP.
          const int qp = f < 4 ? 26 : 34;
          ASSERT_GE(Encode(enc, yuv.data() + pic * static_cast<size_t>(f), qp, 0, nullptr, 2, 1100, 0, 0, out.data(),
                           &sizes, &len, &rec),
                    0);
          stream.insert(stream.end(), out.begin(), out.begin() + len);
          // A zero entry ends the list of sizes.
          for (int n = 0; sizes[n]; ++n) nal_sizes.push_back(sizes[n]);
          recon.insert(recon.end(), rec, rec + pic);
        }
        ExitEncoder(enc);
        std::vector<uint8_t> ours;
        for (const auto &p : DecodeOurs(stream, nal_sizes)) ours.insert(ours.end(), p.begin(), p.end());
        ExpectSamePictures(ours, recon, pic, "our decoder");
        ExpectSamePictures(DecodeFfmpeg(stream, name), FfmpegView(recon, s.w, s.h), FfmpegPictureBytes(s.w, s.h),
                           "FFmpeg");
      }
    }
}

}  // namespace
