// All-intra streams over the size table, three ways (long matrix).
#include "tests/src/VEXALibStatic/comp_lib/enc_test_threeway.h"

using namespace enc_test;

namespace {

TEST(EncoderIntraFfmpegLarge, SizeTableAtSeveralQps) {
  const int sizes[][2] = {{48, 48}, {532, 320}, {640, 480}, {800, 480}, {1280, 720}, {1920, 1080}};
  for (const auto &s : sizes)
    for (int qp : {10, 28, 51})
      for (int mode : {0, 2}) ThreeWay({s[0], s[1], qp, mode, 960, qp == 28, 30}, 2);
}

}  // namespace
