// CABAC streams three ways at the larger sizes: the camera configuration
// (three levels, analysis level 4, sub-sample search, 960-byte slices) and
// the sharing configuration (analysis level 1, search range 64, QP 34 and
// 45), each with and without the 8x8 transform.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

TEST(EncoderCabacFfmpegLarge, CameraAndSharingAtEverySize) {
  const int sizes[][2] = {{532, 320}, {640, 480}, {800, 480}, {802, 480}, {1280, 720}, {1920, 1080}};
  for (const auto &s : sizes)
    for (int sharing = 0; sharing <= 1; ++sharing)
      for (int t8 = 0; t8 <= 1; ++t8) {
        PConfig k;
        k.name = sharing ? "cabac_sharing" : "cabac_camera";
        k.cabac = 1;
        k.w = s[0];
        k.h = s[1];
        k.frames = 4;
        k.transform8x8 = t8;
        k.intra8x8 = t8;
        k.slice_mode = 2;
        k.slice_bytes = 960;
        if (sharing) {
          k.qp = t8 ? 45 : 34;
          k.analysis = 1;
          k.search_range = 64;
          k.subpel = 0;
          k.vx = 36;
          k.vy = 12;
        } else {
          k.levels = 3;
          k.skip_rate = 60;
        }
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " t8 " << t8);
        const InterRun r = ThreeWayInter(k);
        for (const auto &au : r.au_sizes)
          for (int32_t n : au) EXPECT_LE(n, 962);
      }
}

}  // namespace
