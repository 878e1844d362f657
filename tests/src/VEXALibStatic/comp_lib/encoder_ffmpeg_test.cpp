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

// High profile with Intra 8x8 macroblocks next to 4x4 and 16x16 ones.
TEST(EncoderIntraFfmpeg, Intra8x8) {
  const Config cases[] = {
      {16, 16, 26, 0, 0, 0, 10, 1, 1},  {48, 48, 0, 0, 0, 0, 120, 1, 1},  {100, 60, 10, 0, 0, 1, 40, 1, 1},
      {176, 144, 22, 2, 300, 0, 30, 1, 1}, {176, 144, 34, 1, 9, 0, 20, 0, 1}, {176, 144, 51, 0, 0, 0, 60, 1, 1},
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

namespace {

// Three temporal levels ({1, 2}) and an intra period: pictures at P
// positions are coded with I slices for now, with the positions' nal_ref_idc
// and frame_num; both decoders follow the picture order and make the
// encoder's reconstruction of every picture.
TEST(EncoderIntraFfmpeg, TemporalLevelsAndIntraPeriod) {
  enc_config_t cfg{};
  const int32_t per_level[] = {1, 2};
  void *enc = InitEncode(64, 48, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 2, 3, per_level, -1, 12, 0);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> sizes;
  std::vector<int> nal_ref_idc;
  for (int f = 0; f < 14; ++f) {
    Coded c = EncodeOne(enc, 64, 48, MakePicture(64, 48, f % 4, 20), 30, f == 9, 2, 500, f & 1);
    ASSERT_GE(c.ps, 0);
    nal_ref_idc.push_back(c.au[c.au.size() - static_cast<size_t>(c.nal_sizes.back()) + 4] >> 5);
    stream.insert(stream.end(), c.au.begin(), c.au.end());
    sizes.insert(sizes.end(), c.nal_sizes.begin(), c.nal_sizes.end());
    recon.insert(recon.end(), c.recon.begin(), c.recon.end());
  }
  ExitEncoder(enc);
  const std::vector<int> first_gop(nal_ref_idc.begin(), nal_ref_idc.begin() + 6);
  EXPECT_EQ(first_gop, (std::vector<int>{3, 1, 0, 2, 1, 0}));
  std::vector<uint8_t> ours;
  for (const auto &p : DecodeOurs(stream, sizes)) ours.insert(ours.end(), p.begin(), p.end());
  EXPECT_TRUE(ours == recon) << "our decoder";
  EXPECT_TRUE(DecodeFfmpeg(stream, "enc_levels") == recon) << "FFmpeg";
}

}  // namespace
