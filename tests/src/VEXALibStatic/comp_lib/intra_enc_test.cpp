// Intra 16x16 coding of one macroblock: DC levels beyond what CAVLC carries
// are clamped and the reconstruction is made from the clamped levels.
#include "src/VEXALibStatic/comp_lib/intra_enc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "src/VEXALibStatic/comp_lib/kernels.h"

using namespace vexa;

namespace {

TEST(IntraEncode, DcLevelsClampedAndReconstructedFromTheClamp) {
  BlockSxdKernels sxd{};
  InitBlockSxdFct(0, &sxd);
  constexpr int kPitch = 64;
  for (int qp : {0, 3, 4, 10, 30}) {
    std::vector<uint8_t> src(kPitch * 48, 255), rec(kPitch * 48, 0);
    intra_mb_io io{};
    for (int p = 0; p < 3; ++p) {
      io.src[p] = src.data() + 16 * kPitch + 16 + (p ? 16 * p : 0);
      io.src_pitch[p] = kPitch;
      io.rec[p] = rec.data() + 16 * kPitch + 16 + (p ? 16 * p : 0);
      io.rec_pitch[p] = kPitch;
    }
    io.qp = qp;
    io.sad16 = sxd.BlockSadFct[BLOCK_16x16];
    io.sad8 = sxd.BlockSadFct[BLOCK_8x8];
    macroblock mb{};
    cavlc_mb_lists lists{};
    EncodeMbIntra16x16(&io, &mb, &lists);
    EXPECT_EQ(mb.i16mode, 2);  // DC: no neighbours
    int largest = 0;
    for (int k = 0; lists.dc_level[k]; ++k) largest = std::max(largest, std::abs(lists.dc_level[k]));
    EXPECT_LE(largest, kCavlcMaxLevel) << "qp " << qp;
    // White from a prediction of 128: at QP 3 and below the DC level needs the
    // clamp, so the picture stays short of white; above it reaches white.
    if (qp <= 3) {
      EXPECT_EQ(largest, kCavlcMaxLevel) << "qp " << qp;
      EXPECT_LT(io.rec[0][0], 250) << "qp " << qp;
    } else {
      EXPECT_LT(largest, kCavlcMaxLevel) << "qp " << qp;
      EXPECT_GE(io.rec[0][0], 250) << "qp " << qp;
    }
  }
}

}  // namespace
