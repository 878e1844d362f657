// Kernel identity over the cross product of the encoder's main switches at
// conferencing sizes (cropped ones included), every stream also decoded by
// FFmpeg to exactly the reconstruction.
#include <string>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_identity.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_qfiles.h"

using namespace enc_test;

namespace {

// Six nested loops give 192 encoder configurations, and each one goes through
// ExpectKernelIdentity. Size, motion and the use of matrix and offset files have no loop of their
// own but follow from the running number n. Both files are written once, before the loops, and
// shared by the configurations that use them.
TEST(EncoderKernelIdentityLarge, CrossProduct) {
  const ScopedFile matrix(WriteMatrixFile({})), offsets(WriteOffsetFile(700));
  const int sizes[][2] = {{352, 288}, {330, 186}, {640, 360}, {178, 146}};
  std::vector<std::string> names;
  int n = 0;
  for (int cabac = 0; cabac < 2; ++cabac)
    for (int t8 = 0; t8 < 2; ++t8)
      for (int analysis : {0, 2, 4, 5})
        for (int refs : {1, 4})
          for (int levels : {1, 3})
            for (int slices = 0; slices < 3; ++slices, ++n) {
              PConfig k;
              names.push_back("identity_" + std::to_string(n));
              // A later push_back may move the strings, so this pointer holds only within the
              // current iteration.
              k.name = names.back().c_str();
              // Four sizes and three slice modes share no factor, so 12 configurations in a row
              // cover every pair: n = 5 is 330x186 with slice mode 2.
              k.w = sizes[n % 4][0];
              k.h = sizes[n % 4][1];
              k.frames = 6;
              k.cabac = cabac;
              k.transform8x8 = k.intra8x8 = t8;
              k.analysis = analysis;
              k.subpel = analysis != 0;
              k.num_ref = refs;
              k.levels = levels;
              // The slice loop is innermost with three values, so n % 3 equals slices: kAlternate
              // always goes with slice mode 0.
              k.motion = n % 3 ? Motion::kPan : Motion::kAlternate;
              k.slice_mode = slices;
              k.slice_bytes = slices == 1 ? 11 : 700;
              if (n % 5 == 0) {  // matrices and offsets on a fifth of them
                k.scaling_mode = 1 + n % 3;
                k.list_flags.assign(12, 1 + n % 3);
                k.qmatrix_file = matrix.path;
                k.qoffset_enable = 1;
                k.qoffset_file = offsets.path;
              }
              SCOPED_TRACE(testing::Message() << "cabac " << cabac << " 8x8 " << t8 << " analysis " << analysis
                                              << " refs " << refs << " levels " << levels << " slice mode " << slices);
              ExpectKernelIdentity(k, true);
            }
}

}  // namespace
