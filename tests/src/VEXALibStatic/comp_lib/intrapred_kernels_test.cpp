/*
 * Checks the Intra 4x4 and 16x16 prediction kernels twice over: the portable versions against slow
 * per-sample equations, and the SIMD versions byte for byte against the portable ones. The 4x4
 * tests share one reference, pred4x4 over a Neighbours record that the test fills with the
 * substituted samples; the first test compares residuals, the second predictions, Hadamard sums
 * and the packed best-mode key. The split 4x4 kernels must run in order, since gathering fills the
 * neighbour block that the DC step and the directional steps read. Inputs come from seeded
 * generators, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/intrapred_kernels.h"

namespace {

using kt::Fill;

// Needed by the plane reference only: its gradient extrapolates past the edge samples and can
// leave 0..255, while the other references are averages or copies of samples.
int clip1(int v) { return std::clamp(v, 0, 255); }

// Intra 4x4 prediction of H.264 8.3.1.2 written from the equations, with
// p(x, -1) the upper samples (x = -1 the corner) and p(-1, y) the left ones.
struct Neighbours {
  // up[4..7] are the upper-right samples. Modes 3 and 7 read them without a check, so the caller
  // must store substitutes there when they do not exist.
  int up[8], left[4], corner;
  // y is tested first, so p(-1, -1) gives the corner; in the left branch x is ignored. Nothing
  // checks the range: x may reach 7 in the upper row, y only 3 in the left column.
  int p(int x, int y) const { return y < 0 ? (x < 0 ? corner : up[x]) : left[y]; }
};

// Returns one predicted sample. The two flags matter to mode 2 alone; the other modes trust that n
// already holds substitutes or that the caller skips them. A mode above 7 takes the default
// branch, which is mode 8.
int pred4x4(const Neighbours& n, int mode, int x, int y, int upAvail, int leftAvail) {
  auto p = [&](int px, int py) { return n.p(px, py); };
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    // Both sums are formed whatever is available, but a missing side never enters the result. With
    // both sides 8 samples are averaged (+4, >> 3), with one side 4 (+2, >> 2).
    case 2: {
      int su = 0, sl = 0;
      for (int i = 0; i < 4; ++i) su += p(i, -1), sl += p(-1, i);
      if (upAvail && leftAvail) return (su + sl + 4) >> 3;
      if (leftAvail) return (sl + 2) >> 2;
      if (upAvail) return (su + 2) >> 2;
      return 128;
    }
    case 3:
      // The general formula would read p(8, -1) here, past the eight upper samples, so the last
      // one counts three times.
      if (x == 3 && y == 3) return (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // The diagonal through the corner splits the block: above it only the upper row and corner
      // are read, below it only the left column and corner. At x = 1, y = 0 the taps are p(-1,
      // -1), p(0, -1), p(1, -1).
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // z runs from -3 to 6: even values average two upper samples, odd ones filter three, -1
      // filters around the corner, and -2 and -3 (x = 0, y = 2 or 3) go down the left column. At x
      // = 0, y = 3 the taps are p(-1, 2), p(-1, 1), p(-1, 0).
      const int z = 2 * x - y;
      if (z >= 0 && !(z & 1)) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0) return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with the roles of x and y, and so of the upper row and left column, exchanged.
      const int z = 2 * y - x;
      if (z >= 0 && !(z & 1)) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0) return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
    }
    case 7:
      // Even rows average two samples, odd rows filter three, and the start moves right by one
      // every two rows. The farthest read is p(6, -1), at x = 3, y = 3.
      if (!(y & 1)) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // z measures how far the prediction has run down the left column. At 5 (x = 3, y = 1, say)
      // the third tap would be p(-1, 4), so p(-1, 3) counts three times; beyond 5 only that last
      // sample is left.
      const int z = x + 2 * y;
      if (z > 5) return p(-1, 3);
      if (z == 5) return (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
      if (z & 1) return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
      return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
    }
  }
}

// One set of kernels, so run4x4 can drive both versions alike. The types come from the portable
// functions, so a SIMD function with another signature does not compile here.
struct Intra4x4 {
  decltype(&PredData_Block_Up_Intra_4x4) up;
  decltype(&PredData_Block_Left_Intra_4x4) left;
  decltype(&IntraPred_Luma_4x4_Dc) dc;
  decltype(&IntraPred_Luma_4x4_Vert) vert;
  decltype(&IntraPred_Luma_4x4_Hor) hor;
  decltype(&IntraPred_Luma_4x4_Hor_Vert) horVert;
};
const Intra4x4 kPortable4x4{PredData_Block_Up_Intra_4x4, PredData_Block_Left_Intra_4x4, IntraPred_Luma_4x4_Dc,
                            IntraPred_Luma_4x4_Vert, IntraPred_Luma_4x4_Hor, IntraPred_Luma_4x4_Hor_Vert};
// Initialised by position: the order must follow the members of Intra4x4.
const Intra4x4 kSimd4x4{PredData_Block_Up_Intra_4x4_mmx_x64, PredData_Block_Left_Intra_4x4_mmx_x64,
                        IntraPred_Luma_4x4_Dc_mmx_x64, IntraPred_Luma_4x4_Vert_mmx_x64,
                        IntraPred_Luma_4x4_Hor_mmx_x64, IntraPred_Luma_4x4_Hor_Vert_mmx_x64};

// Runs a driver's sequence for one block: gather, widen with DC, then the
// modes whose neighbours exist; unavailable modes keep 32767.
void run4x4(const Intra4x4& k, const uint8_t* src, int pitch, const uint8_t* lineUp, const uint8_t* mbUp,
            const uint8_t* left, int leftStep, int upAvail, int leftAvail, int cornerAvail, int upRight,
            int blockRow, int16_t nb[kNbSize], int16_t res[9 * 16]) {
  std::fill(res, res + 9 * 16, int16_t{-7});  // same background for both paths
  // Marks the first entry of each mode's 16 residuals. A real residual lies within -255..255, so a
  // surviving 32767 shows that the mode was not written there.
  for (int m = 0; m < 9; ++m) res[16 * m] = 32767;
  int16_t wide[16];
  // The order matters: up and left fill nb, dc reads nb and fills wide as well as the mode 2
  // residuals, and the calls after it take both.
  k.up(lineUp, mbUp, nb, upAvail, upRight, blockRow);
  // The row passed here supplies the corner, so it has to be the same row that blockRow selects
  // for the upper samples.
  k.left(left, leftStep, nb, blockRow > 0 ? mbUp : lineUp, leftAvail);
  k.dc(src, pitch, res, wide, nb, upAvail, leftAvail);
  if (upAvail) k.vert(wide, res, nb);
  if (leftAvail) k.hor(wide, res, nb);
  if (upAvail && leftAvail && cornerAvail) k.horVert(wide, res, nb);
}

TEST(Intra4x4Kernels, EqualStandardAndSimdEqualsPortable) {
  std::mt19937 rng(21);
  std::vector<uint8_t> pic(64 * 16), nbr(64 * 16);
  for (Fill fill : {Fill::Random, Fill::Extreme, Fill::Alternate, Fill::Max, Fill::Zero})
    for (int avail = 0; avail < 16; ++avail)
      for (int blockRow = 0; blockRow < 2; ++blockRow) {
        kt::fill(pic, fill, rng);
        kt::fill(nbr, fill, rng, 1);
        // All 16 combinations are run, including ones such as a corner without upper samples. For
        // example avail = 11 (binary 1011) has upper, left and corner but no upper-right samples.
        const int upAvail = avail & 1, leftAvail = (avail >> 1) & 1;
        const int upRight = (avail >> 2) & 1, cornerAvail = (avail >> 3) & 1;
        // Line buffer row at 64 + 8, the macroblock's own row above the
        // block one row below it; the left column strided by 64.
        const uint8_t* lineUp = nbr.data() + 64 + 8;
        const uint8_t* mbUp = nbr.data() + 2 * 64 + 8;
        const uint8_t* left = nbr.data() + 4 * 64 + 3;
        const uint8_t* src = pic.data() + 3 * 64 + 5;
        // The neighbour blocks start at zero so that entries the gathering kernels leave alone
        // still compare equal below.
        int16_t nbP[kNbSize] = {}, nbS[kNbSize] = {}, resP[9 * 16], resS[9 * 16];
        run4x4(kPortable4x4, src, 64, lineUp, mbUp, left, 64, upAvail, leftAvail, cornerAvail, upRight, blockRow,
               nbP, resP);
        run4x4(kSimd4x4, src, 64, lineUp, mbUp, left, 64, upAvail, leftAvail, cornerAvail, upRight, blockRow, nbS,
               resS);
        ASSERT_EQ(0, std::memcmp(nbP, nbS, sizeof nbP)) << "neighbour block, avail " << avail;
        ASSERT_EQ(0, std::memcmp(resP, resS, sizeof resP)) << "residuals, avail " << avail;

        // The neighbours as H.264 substitutes them.
        const uint8_t* row = blockRow ? mbUp : lineUp;
        Neighbours n;
        for (int i = 0; i < 4; ++i) n.up[i] = upAvail ? row[i] : 128;
        // Missing upper-right samples repeat up[3]; with no upper row at all that is already 128.
        for (int i = 4; i < 8; ++i) n.up[i] = upAvail && upRight ? row[i] : n.up[3];
        for (int i = 0; i < 4; ++i) n.left[i] = leftAvail ? left[64 * i] : 128;
        // Taken without a check because only modes 4, 5 and 6 use the corner, and those are
        // compared only when cornerAvail is set.
        n.corner = row[-1];
        // Modes 3 and 7 need just the upper row, as the upper-right part can be substituted; mode
        // 8 needs just the left column.
        const bool modeOk[9] = {bool(upAvail), bool(leftAvail), true, bool(upAvail), bool(upAvail && leftAvail && cornerAvail),
                                bool(upAvail && leftAvail && cornerAvail), bool(upAvail && leftAvail && cornerAvail),
                                bool(upAvail), bool(leftAvail)};
        for (int m = 0; m < 9; ++m) {
          if (!modeOk[m]) {
            ASSERT_EQ(resP[16 * m], 32767) << "mode " << m;
            continue;
          }
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
              ASSERT_EQ(resP[16 * m + 4 * y + x], src[64 * y + x] - pred4x4(n, m, x, y, upAvail, leftAvail))
                  << "mode " << m << " at " << x << "," << y << " avail " << avail;
        }
      }
}

// Sum of the magnitudes of the 2-D Hadamard transform of a 4x4 block.
int hadamardSum(const int r[16]) {
  // The sum is not normalised: a residual of 1 everywhere gives 16 at u = v = 0 and nothing
  // elsewhere. The order of the rows does not affect it.
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int sum = 0;
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) {
      int acc = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) acc += kH[u][y] * kH[v][x] * r[4 * y + x];
      sum += std::abs(acc);
    }
  return sum;
}

// The fused kernel: the neighbours gathered and substituted as the two
// gathering kernels do, every mode from them, the sums of the residuals and
// the least key of the modes not skipped; the AVX2 twin the same, and its
// edge kernel the same for the modes whose samples exist.
TEST(Intra4x4Kernels, AllModesInOnePass) {
  std::mt19937 rng(29);
  std::vector<uint8_t> pic(64 * 16), rec(64 * 16);
  const bool avx2 = CpuHasAvx2FromCpuid();
  for (Fill fill : {Fill::Random, Fill::Extreme, Fill::Alternate, Fill::Max, Fill::Zero})
    for (int avail = 0; avail < 8; ++avail)
      for (int rep = 0; rep < 4; ++rep) {
        kt::fill(pic, fill, rng);
        kt::fill(rec, fill, rng, 1 + rep);
        const int upAvail = avail & kAvailUp, leftAvail = avail & kAvailLeft;
        // Here the neighbours are read in place around the block: the row above at blk - 64, the
        // left column at blk - 1, the corner at blk - 65.
        const uint8_t* blk = rec.data() + 4 * 64 + 8;
        const uint8_t* src = pic.data() + 3 * 64 + 5;
        Neighbours n;
        for (int i = 0; i < 4; ++i) n.up[i] = upAvail ? blk[i - 64] : 128;
        for (int i = 4; i < 8; ++i) n.up[i] = upAvail && (avail & kAvailUpRight) ? blk[i - 64] : n.up[3];
        for (int i = 0; i < 4; ++i) n.left[i] = leftAvail ? blk[64 * i - 1] : 128;
        // The corner goes with the left side alone, even without upper samples. It must be defined
        // in every case because all nine modes are compared here, available or not.
        n.corner = leftAvail ? blk[-65] : 128;
        // Bit m keeps mode m out of the key only; its prediction and sum are still checked. 0x1FF
        // skips everything, so the key must be UINT32_MAX, and 0x0FF leaves mode 8 alone.
        for (uint32_t skip : {0u, 0x1FFu, 0x0FFu, 0x100u, 0x004u, static_cast<uint32_t>(rng()) & 0x1FFu}) {
          uint8_t pred[9 * 16], predS[9 * 16];
          int satd[9], satdS[9];
          const uint32_t key = IntraPred_Luma_4x4_All(src, 64, blk, 64, avail, skip, pred, satd);
          uint32_t least = UINT32_MAX;
          for (int m = 0; m < 9; ++m) {
            int r[16];
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 4; ++x) {
                const int p = pred4x4(n, m, x, y, upAvail, leftAvail);
                ASSERT_EQ(pred[16 * m + 4 * y + x], p) << "mode " << m << " at " << x << "," << y;
                r[4 * y + x] = src[64 * y + x] - p;
              }
            ASSERT_EQ(satd[m], hadamardSum(r)) << "mode " << m;
            // The halved, rounded-up sum sits above four bits of mode number, so the least key is
            // the cheapest mode and a tie goes to the lower number. A sum of 16 in mode 2 gives 8
            // << 4 | 2 = 130.
            if (!(skip >> m & 1)) least = std::min(least, static_cast<uint32_t>((satd[m] + 1) >> 1) << 4 | m);
          }
          ASSERT_EQ(key, least) << "skip " << skip;
          if (!avx2) continue;
          ASSERT_EQ(IntraPred_Luma_4x4_All_avx2(src, 64, blk, 64, avail, skip, predS, satdS), key);
          ASSERT_EQ(0, std::memcmp(pred, predS, sizeof pred)) << "avail " << avail;
          ASSERT_EQ(0, std::memcmp(satd, satdS, sizeof satd)) << "avail " << avail;
          // The edge kernel: the modes whose samples exist, as the others form them.
          const uint32_t exist = 0x004u | (upAvail ? 0x089u : 0u) | (leftAvail ? 0x102u : 0u) |
                                 (upAvail && leftAvail ? 0x1FFu : 0u);
          // In exist, mode 2 is always set, the upper row adds modes 0, 3 and 7, the left column 1
          // and 8, and both together add 4, 5 and 6. If skip covers all of these, the expected key
          // stays UINT32_MAX.
          uint32_t leastExisting = UINT32_MAX;
          for (int m = 0; m < 9; ++m)
            if (exist >> m & 1 && !(skip >> m & 1))
              leastExisting = std::min(leastExisting, static_cast<uint32_t>((satd[m] + 1) >> 1) << 4 | m);
          // Clears the predictions of the full kernel, which would otherwise pass for output of
          // the edge kernel.
          std::memset(predS, 0, sizeof predS);
          ASSERT_EQ(IntraPred_Luma_4x4_Edge_avx2(src, 64, blk, 64, avail, skip, predS, satdS), leastExisting)
              << "avail " << avail << " skip " << skip;
          for (int m = 0; m < 9; ++m) {
            if (!(exist >> m & 1)) continue;
            ASSERT_EQ(0, std::memcmp(pred + 16 * m, predS + 16 * m, 16)) << "edge, mode " << m << " avail " << avail;
            ASSERT_EQ(satd[m], satdS[m]) << "edge, mode " << m << " avail " << avail;
          }
        }
      }
}

TEST(Intra16x16Kernels, EqualStandardAndSimdEqualsPortable) {
  std::mt19937 rng(23);
  std::vector<uint8_t> buf(64);
  for (Fill fill : {Fill::Random, Fill::Extreme, Fill::Alternate, Fill::Max, Fill::Zero})
    for (int rep = 0; rep < 8; ++rep) {
      kt::fill(buf, fill, rng, rep);
      // Extreme slopes: a rising and a falling ramp on both sides.
      if (rep == 6 || rep == 7)
        for (int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(rep == 6 ? std::min(255, i * 17) : std::max(0, 255 - i * 17));
      // The corner is buf[0], the upper row buf[1..16] and the left column buf[33..48], so
      // left[-1] is not the corner.
      const uint8_t* up = buf.data() + 1;     // up[-1] the corner
      const uint8_t* left = buf.data() + 33;
      for (int avail = 0; avail < 4; ++avail) {
        const int av[2] = {avail & 1, avail >> 1};
        uint8_t p[3][256], s[3][256];
        // All three predictions are written for every av, even from a side flagged as missing;
        // only the DC value depends on the flags.
        IntraPred_Luma_16x16_DcVerHor(up, left, p[0], p[1], p[2], av);
        IntraPred_Luma_16x16_DcVerHor_mmx_x64(up, left, s[0], s[1], s[2], av);
        ASSERT_EQ(0, std::memcmp(p, s, sizeof p)) << "avail " << avail;
        int su = 0, sl = 0;
        for (int i = 0; i < 16; ++i) su += up[i], sl += left[i];
        const int dc = av[0] && av[1] ? (su + sl + 16) >> 5 : av[0] ? (su + 8) >> 4 : av[1] ? (sl + 8) >> 4 : 128;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(p[0][16 * y + x], dc);
            ASSERT_EQ(p[1][16 * y + x], up[x]);
            ASSERT_EQ(p[2][16 * y + x], left[y]);
          }
      }
      uint8_t pp[256], ps[256];
      IntraPred_Luma_16x16_Plane(up, left, pp);
      IntraPred_Luma_16x16_Plane_mmx_x64(up, left, ps);
      ASSERT_EQ(0, std::memcmp(pp, ps, sizeof pp)) << "plane, rep " << rep;
      // H.264 8.3.3.4 with p(x, -1) = up[x] and p(-1, y) = left[y], p(-1, -1) = up[-1].
      auto pl = [&](int y) { return y < 0 ? up[-1] : left[y]; };
      int H = 0, V = 0;
      for (int i = 0; i <= 7; ++i) {
        // At i = 7 the upper index becomes -1 and reaches the corner directly; the left column
        // needs pl for the same step.
        H += (i + 1) * (up[8 + i] - up[6 - i]);
        V += (i + 1) * (pl(8 + i) - pl(6 - i));
      }
      // On a flat edge of 100, H and V are 0 and a is 3200, so each sample is (3200 + 16) >> 5 =
      // 100.
      const int a = 16 * (pl(15) + up[15]), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(pp[16 * y + x], clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5)) << x << "," << y;
    }
}

}  // namespace
