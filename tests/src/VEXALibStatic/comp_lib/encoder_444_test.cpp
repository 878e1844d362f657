// 4:4:4 streams over the table of enc_test_444.h, InitEncode's choices for
// 4:4:4, and an access unit too large for the caller's buffer.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_444.h"

using namespace enc_test;

namespace {

TEST(Encoder444, ConfigurationsDecodeToTheReconstructionOnEveryKernelSet) {
  const ScopedFile matrix(WriteMatrixFile({{2, 5}, {7, 9}})), offsets(WriteOffsetFile(300));
  for (const Config444 &c : Table444()) Check444(c, matrix.path, offsets.path);
}

TEST(Encoder444, CabacIsRefusedAndOddSizesAreTaken) {
  enc_config_t cfg{};
  cfg.cabac = 1;
  void *h = InitEncode(64, 48, 1, 1, 4, 16, 1, 9, 1, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  EXPECT_EQ(h, nullptr);
  cfg.cabac = 0;
  h = InitEncode(33, 17, 1, 1, 4, 16, 1, 9, 1, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  EXPECT_NE(h, nullptr);
  ExitEncoder(h);
  h = InitEncode(33, 17, 1, 1, 4, 16, 1, 9, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
  EXPECT_EQ(h, nullptr);  // 4:2:0 chroma is half the luma size
}

// A noisy 4:4:4 picture at QP 0 codes to more than the caller's buffer
// (padded width x height x 3 bytes) holds: Encode refuses it, and the
// encoder goes on as if it had not been given, so the stream of the pictures
// given out still decodes to their reconstructions.
TEST(Encoder444, AnAccessUnitBeyondTheBufferLeavesNoTrace) {
  PConfig k;
  k.name = "noise_qp0";
  k.chroma = 1;
  k.w = 64;
  k.h = 48;
  k.noise = 60;
  void *enc = OpenInterEncoder(k);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> stream, recon;
  std::vector<int32_t> sizes;
  std::vector<uint8_t> buf(size_t(k.w) * k.h * 3);
  int refused = 0;
  for (int f = 0; f < 4; ++f)
    for (int qp : {0, 30}) {
      int32_t *nal = nullptr, len = -1;
      uint8_t *rec = nullptr;
      const std::vector<uint8_t> pic = MakeInterPicture(k, f);
      const int r = Encode(enc, pic.data(), qp, 0, nullptr, 0, 0, 0, 0, buf.data(), &nal, &len, &rec);
      if (qp == 0 && f > 0) {
        EXPECT_EQ(r, -1) << f;
        EXPECT_EQ(len, 0);
        ++refused;
      }
      if (r < 0) continue;
      stream.insert(stream.end(), buf.begin(), buf.begin() + len);
      for (int n = 0; nal[n]; ++n) sizes.push_back(nal[n]);
      recon.insert(recon.end(), rec, rec + PictureBytes(k));
      break;  // the picture is out: the next one
    }
  ExitEncoder(enc);
  EXPECT_EQ(refused, 3);
  std::vector<uint8_t> ours;
  for (const auto &p : DecodeOurs(stream, sizes)) ours.insert(ours.end(), p.begin(), p.end());
  ExpectSamePictures(ours, recon, PictureBytes(k), "our decoder");
}

}  // namespace
