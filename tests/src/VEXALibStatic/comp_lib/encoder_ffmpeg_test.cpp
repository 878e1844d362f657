// All-intra streams of small pictures, three ways: FFmpeg, our decoder and
// the encoder's reconstruction.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_threeway.h"

using namespace enc_test;

namespace {

TEST(EncoderIntraFfmpeg, SmallSizesSliceModesAndQps) {
  const Config cases[] = {
      {16, 16, 26, 0, 0, 0, 10},     {34, 34, 10, 0, 0, 1, 40},     {100, 60, 51, 0, 0, 0, 5},
      {176, 144, 10, 0, 0, 0, 60},   {176, 144, 30, 1, 7, 0, 20},   {176, 144, 22, 2, 300, 0, 30},
      {176, 144, 40, 2, 960, 1, 10}, {176, 144, 34, 2, 962, 0, 20}, {176, 144, 16, 2, 700, 0, 40, 0},
      {100, 60, 28, 1, 5, 0, 30, 0},
      {64, 48, 0, 0, 0, 0, 120},     {64, 48, 4, 2, 960, 0, 127},
  };
  for (const Config &k : cases) ThreeWay(k, 3);
}

}  // namespace

namespace {

// A white picture at QP 0 and 4 (the largest DC residual of a first
// macroblock): every decoder makes the encoder's reconstruction.
TEST(EncoderIntraFfmpeg, LargestLevelsAtLowQp) {
  for (int qp : {0, 4}) {
    void *enc = OpenEncoder(32, 32);
    ASSERT_NE(enc, nullptr);
    const std::vector<uint8_t> white(32 * 32 * 3 / 2, 255);
    Coded c = EncodeOne(enc, 32, 32, white, qp, 0, 0, 0, 1);
    ExitEncoder(enc);
    ASSERT_EQ(c.ps, 1);
    const auto ours = DecodeOurs(c.au, c.nal_sizes);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_TRUE(ours[0] == c.recon) << "qp " << qp;
    EXPECT_TRUE(DecodeFfmpeg(c.au, "enc_clamp_" + std::to_string(qp)) == c.recon) << "qp " << qp;
  }
}

}  // namespace
