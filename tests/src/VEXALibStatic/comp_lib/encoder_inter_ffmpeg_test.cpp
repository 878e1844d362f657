// P-picture streams three ways (FFmpeg, our decoder, the encoder's
// reconstruction) over the analysis levels, sub-sample search, reference
// counts, refresh bands and slice modes.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

PConfig Sip(const char *name) {
  PConfig k;
  k.name = name;
  return k;
}

TEST(EncoderInterFfmpeg, AnalysisLevelsAndSubSampleSearch) {
  std::vector<PConfig> cases;
  for (int level = 0; level <= 5; ++level)
    for (int subpel = 0; subpel <= 1; ++subpel) {
      static char names[12][16];
      std::snprintf(names[2 * level + subpel], 16, "al%d_sub%d", level, subpel);
      PConfig k = Sip(names[2 * level + subpel]);
      k.analysis = level;
      k.subpel = subpel;
      cases.push_back(k);
    }
  for (const PConfig &k : cases) {
    const InterRun r = ThreeWayInter(k);
    EXPECT_EQ(r.p_pictures, k.frames - 1) << k.name;
  }
}

}  // namespace
