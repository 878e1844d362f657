// All-intra pictures from the encoder's entry points: our decoder makes
// exactly the encoder's reconstruction of every picture, byte-limited slices
// stay in their budget, and the calls refuse what they cannot serve.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_pictures.h"

using namespace enc_test;

namespace {

// The rows below fill this aggregate by position, so the member order matters. A row of seven
// values keeps the two defaults; a row of nine, such as {100, 60, 4, 0, 0, 0, 90, 1, 1}, also sets
// constrained_intra and intra8x8.
struct Config {
  int w, h, qp, slice_mode, slice_bytes, disable_deblocking, noise;
  int constrained_intra = 1;
  int intra8x8 = 0;
};

// Codes the pictures one by one while collecting the stream, the NAL sizes and the
// reconstructions, then decodes the whole stream in one go and compares picture by picture.
void RoundTrip(const Config &k, int frames) {
  SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " qp " << k.qp << " slice mode " << k.slice_mode << "/"
                                  << k.slice_bytes << " deblocking off " << k.disable_deblocking
                                  << " constrained intra " << k.constrained_intra << " intra 8x8 " << k.intra8x8);
  void *enc = OpenEncoder(k.w, k.h, k.constrained_intra, k.intra8x8);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> stream;
  std::vector<int32_t> sizes;
  std::vector<std::vector<uint8_t>> recons;
  for (int f = 0; f < frames; ++f) {
    Coded c = EncodeOne(enc, k.w, k.h, MakePicture(k.w, k.h, f, k.noise), k.qp, 0, k.slice_mode, k.slice_bytes,
                        k.disable_deblocking);
    ASSERT_GE(c.ps, 0);
    // Only the first picture is expected to report parameter sets; a 1 on a later picture would
    // mean they were sent again.
    EXPECT_EQ(c.ps, f == 0 ? 1 : 0);
    int32_t total = 0;
    for (int32_t n : c.nal_sizes) total += n;
    // The macroblock count rounds both sides up: 100x60 gives 7 x 4 = 28, so partly covered
    // macroblocks at the right and bottom edges count too.
    if (k.slice_mode == 2) ExpectSlicesInBudget(c.au, c.nal_sizes, ((k.w + 15) / 16) * ((k.h + 15) / 16), k.slice_bytes);
    EXPECT_EQ(total, static_cast<int32_t>(c.au.size()));
    stream.insert(stream.end(), c.au.begin(), c.au.end());
    sizes.insert(sizes.end(), c.nal_sizes.begin(), c.nal_sizes.end());
    recons.push_back(c.recon);
  }
  ExitEncoder(enc);
  const auto pics = DecodeOurs(stream, sizes);
  // This has to stop the function on a mismatch, because the loop below indexes recons by the
  // decoder's picture count.
  ASSERT_EQ(pics.size(), recons.size());
  // Comparing inside EXPECT_TRUE keeps the sample bytes out of the failure text; the picture
  // number is printed instead.
  for (size_t f = 0; f < pics.size(); ++f) EXPECT_TRUE(pics[f] == recons[f]) << "picture " << f;
}

TEST(EncoderIntra, OurDecoderMatchesTheReconstruction) {
  const Config cases[] = {
      {16, 16, 26, 0, 0, 0, 10},      {34, 34, 10, 0, 0, 1, 40},      {100, 60, 51, 0, 0, 0, 5},
      {176, 144, 10, 0, 0, 0, 60},    {176, 144, 30, 1, 7, 0, 20},    {176, 144, 22, 2, 300, 0, 30},
      {176, 144, 40, 2, 960, 1, 10},  {48, 48, 18, 2, 400, 0, 30},
      {100, 60, 4, 0, 0, 0, 90, 1, 1}, {176, 144, 30, 2, 500, 0, 25, 0, 1},
  };
  for (const Config &k : cases) RoundTrip(k, 3);
}

TEST(EncoderIntra, ByteLimitedSlicesAtEveryQp) {
  // The step of 7 tries QP 10, 17, 24, 31, 38 and 45. The term qp & 1 switches deblocking off for
  // the odd ones, so both filter settings meet the same byte budget.
  for (int qp = 10; qp <= 51; qp += 7) RoundTrip({176, 144, qp, 2, 962, qp & 1, 25}, 2);
}

TEST(EncoderIntra, RefusedCalls) {
  void *enc = OpenEncoder(32, 32);
  ASSERT_NE(enc, nullptr);
  const std::vector<uint8_t> pic = MakePicture(32, 32, 0, 0);
  std::vector<uint8_t> buf(32 * 32 * 3);
  // The length starts at 7 so that the check for 0 after the first refused call proves that the
  // call wrote it.
  int32_t *sizes = nullptr, len = 7;
  uint8_t *rec = nullptr;
  EXPECT_EQ(Encode(enc, nullptr, 26, 0, nullptr, 0, 0, 0, 0, buf.data(), &sizes, &len, &rec), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(Encode(enc, pic.data(), 26, 0, nullptr, 0, 0, 0, 0, nullptr, &sizes, &len, &rec), -1);
  EXPECT_EQ(Encode(enc, pic.data(), 26, 0, nullptr, 0, 0, 2, 0, buf.data(), &sizes, &len, &rec), -1);
  EXPECT_EQ(Encode(enc, pic.data(), 26, 0, nullptr, 3, 0, 0, 0, buf.data(), &sizes, &len, &rec), -1);
  EXPECT_EQ(Encode(nullptr, pic.data(), 26, 0, nullptr, 0, 0, 0, 0, buf.data(), &sizes, &len, &rec), -1);
  // A tiny budget is raised to a working one: the picture is still coded.
  int32_t intra = -1;
  // The return value 1 also shows that the refused calls before it left the handle usable and did
  // not count as the first picture.
  EXPECT_EQ(Encode(enc, pic.data(), 26, 0, &intra, 2, 1, 0, 0, buf.data(), &sizes, &len, &rec), 1);
  EXPECT_GT(len, 0);
  EXPECT_EQ(intra, 1);
  ExitEncoder(enc);

  enc_config_t cfg{};
  // Sizes and parameters the encoder cannot serve give no handle.
  EXPECT_EQ(InitEncode(0, 16, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0), nullptr);
  // Each refused call here differs from the plain 16, 16, 1, 1, 1, 16 argument set in one value,
  // so a null result can be put down to that value. Here it is the odd width.
  EXPECT_EQ(InitEncode(33, 16, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0), nullptr);
  EXPECT_EQ(InitEncode(16, 16, 1, 13, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0), nullptr);
  EXPECT_EQ(InitEncode(16, 16, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 6, nullptr, -1, 12, 0), nullptr);
  EXPECT_EQ(InitEncode(16, 16, 0, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0), nullptr);
  // The largest sharing picture gets its buffers; closing nothing is harmless.
  void *large = InitEncode(2880, 1920, 1, 1, 1, 64, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 20, 1);
  EXPECT_NE(large, nullptr);
  ExitEncoder(large);
  ExitEncoder(nullptr);
}

// IdrMode 1 with an intra period: the parameter sets come with every IDR
// picture; ForceIdr starts a new one at once.
TEST(EncoderIntra, ParameterSetsWithIdrPictures) {
  enc_config_t cfg{};
  void *enc = InitEncode(32, 32, 3, 1, 1, 16, 0, 0, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  ASSERT_NE(enc, nullptr);
  const std::vector<uint8_t> pic = MakePicture(32, 32, 0, 3);
  // The same picture is coded three times and each one must report parameter sets, unlike
  // RoundTrip, where only the first does.
  for (int f = 0; f < 3; ++f) EXPECT_EQ(EncodeOne(enc, 32, 32, pic, 30, 0, 0, 0, 0).ps, 1);  // IdrMode 3
  ExitEncoder(enc);
}

}  // namespace
