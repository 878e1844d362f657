// All-intra streams over the size table, three ways (long matrix): every
// slice mode, QP 10 to 51, deblocking and constrained intra on and off,
// Baseline and High profile with Intra 8x8; lavfi content.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_threeway.h"

using namespace enc_test;

namespace {

TEST(EncoderIntraFfmpegLarge, SizeTableAtSeveralQps) {
  const int sizes[][2] = {{16, 16},   {34, 34},   {48, 48},   {100, 60},   {176, 144},  {532, 320},
                          {640, 480}, {800, 480}, {802, 480}, {1280, 720}, {1920, 1080}};
  for (const auto &s : sizes)
    for (int qp : {10, 28, 51})
      for (int mode : {0, 1, 2})
        ThreeWay({s[0], s[1], qp, mode, mode == 1 ? 37 : 960, qp == 28, 30, qp != 51, mode != 1 || qp == 10}, 2);
}

// lavfi content (a noisy test pattern, a pan over a still, scrolling text)
// as all-intra streams in Baseline and High profile.
TEST(EncoderIntraFfmpegLarge, LavfiContent) {
  const int sizes[][2] = {{34, 34}, {176, 144}, {802, 480}, {1280, 720}};
  const int frames = 3;
  for (const auto &s : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> yuv = LavfiPictures(LavfiSource(kind, s[0], s[1]), s[0], s[1], frames);
      ASSERT_FALSE(yuv.empty()) << LavfiSource(kind, s[0], s[1]);
      for (int qp : {10, 30, 51})
        for (int intra8x8 : {0, 1}) ThreeWay({s[0], s[1], qp, 2, 960, 0, 0, 1, intra8x8}, frames, yuv);
    }
}

}  // namespace
