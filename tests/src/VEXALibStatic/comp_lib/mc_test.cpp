/*
 * Compares motion compensation with a slow reference model written from the H.264 interpolation
 * formulas. Picture supplies clamped sample access for the model, and Padded holds the same
 * samples with a repeated border for the kernels. The block kernels are checked against the model
 * first, then SIMD versions against portable ones, then the encoder's filtered planes and the
 * decoder's macroblock functions. Random data comes from fixed seeds, and buffers are often
 * prefilled with a marker byte so that stray or absent writes show up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kernel_test_util.h"
#include "src/VEXALibStatic/comp_lib/mc.h"
#include "src/VEXALibStatic/comp_lib/mc_dec.h"

namespace {

using kt::Fill;

// ---- straightforward H.264 8.4.2.2 on an unpadded picture ---------------------------

struct Picture {
  int w, h;
  std::vector<uint8_t> s;
  int at(int x, int y) const {
    // Clamping both coordinates repeats the edge samples without limit: in a 48x32 picture (-300,
    // 7) reads (0, 7) and (9, 500) reads (9, 31).
    return s[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
  }
};

int clip1(int v) { return std::clamp(v, 0, 255); }

// Six-tap filter of the standard: E - 5F + 20G + 20H - 5I + J.
int tap6(int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; }

// Unrounded horizontal (b1) and vertical (h1) intermediates at full sample (x, y).
int b1(const Picture& p, int x, int y) {
  // The result lies halfway between (x, y) and (x + 1, y), so the taps reach 2 samples left and 3
  // right.
  return tap6(p.at(x - 2, y), p.at(x - 1, y), p.at(x, y), p.at(x + 1, y), p.at(x + 2, y), p.at(x + 3, y));
}
int h1(const Picture& p, int x, int y) {
  return tap6(p.at(x, y - 2), p.at(x, y - 1), p.at(x, y), p.at(x, y + 1), p.at(x, y + 2), p.at(x, y + 3));
}

// Luma sample at integer position (xi, yi) with fraction (xf, yf): the
// sample names and Table 8-12 of the standard. j is formed from the vertical
// intermediates filtered horizontally (cc, dd, h1, m1, ee, ff), the other of
// the two equivalent forms, so it does not share the kernels' path.
int refLuma(const Picture& p, int xi, int yi, int xf, int yf) {
  // H is the full sample to the right of G and M the one below it. Likewise m is the vertical half
  // sample one column right of h, and s the horizontal half sample one row below b.
  const int G = p.at(xi, yi), H = p.at(xi + 1, yi), M = p.at(xi, yi + 1);
  const int b = clip1((b1(p, xi, yi) + 16) >> 5);
  const int h = clip1((h1(p, xi, yi) + 16) >> 5);
  const int m = clip1((h1(p, xi + 1, yi) + 16) >> 5);
  const int s = clip1((b1(p, xi, yi + 1) + 16) >> 5);
  const int j1 = tap6(h1(p, xi - 2, yi), h1(p, xi - 1, yi), h1(p, xi, yi), h1(p, xi + 1, yi),
                      h1(p, xi + 2, yi), h1(p, xi + 3, yi));
  // The taps sum to 32, so two unrounded passes scale by 1024. That is why j rounds with 512 and
  // shifts by 10, where the single-pass samples use 16 and 5.
  const int j = clip1((j1 + 512) >> 10);
  auto av = [](int u, int v) { return (u + v + 1) >> 1; };
  // Quarter positions average their two nearest full or half samples, rounding up. Fraction (1, 3)
  // averages h and s, while (3, 1) averages b and m, so swapping the two indices gives wrong
  // samples.
  const int table[4][4] = {
      // [xFrac][yFrac]
      {G, av(G, h), h, av(M, h)},
      {av(G, b), av(b, h), av(h, j), av(h, s)},
      {b, av(b, j), j, av(j, s)},
      {av(H, b), av(b, m), av(j, m), av(m, s)},
  };
  return table[xf][yf];
}

// 8.4.2.2.2 chroma sample (4:2:0, eighth samples).
int refChroma(const Picture& p, int xi, int yi, int xf, int yf) {
  // The four weights sum to 64. With xf 2 and yf 0 they are 48, 16, 0 and 0, and 32 rounds the
  // shift by 6.
  return ((8 - xf) * (8 - yf) * p.at(xi, yi) + xf * (8 - yf) * p.at(xi + 1, yi) +
          (8 - xf) * yf * p.at(xi, yi + 1) + xf * yf * p.at(xi + 1, yi + 1) + 32) >>
         6;
}

// The codec's 4:4:4 chroma rule, bilinear in quarter samples.
int refChroma444(const Picture& p, int xi, int yi, int xf, int yf) {
  // Here the weights sum to 16, so rounding adds 8 before the shift by 4; no six-tap filter is
  // involved.
  return ((4 - xf) * (4 - yf) * p.at(xi, yi) + xf * (4 - yf) * p.at(xi + 1, yi) +
          (4 - xf) * yf * p.at(xi, yi + 1) + xf * yf * p.at(xi + 1, yi + 1) + 8) >>
         4;
}

// A picture padded by `border` samples that repeat its edges.
struct Padded {
  // Members are initialised in declaration order, so pitch has to stay ahead of buf, whose size is
  // computed from it.
  int w, h, border, pitch;
  std::vector<uint8_t> buf;
  Padded(const Picture& p, int b)
      : w(p.w), h(p.h), border(b), pitch(p.w + 2 * b), buf(static_cast<size_t>(pitch * (p.h + 2 * b))) {
    for (int y = -b; y < h + b; ++y)
      for (int x = -b; x < w + b; ++x) origin()[y * pitch + x] = static_cast<uint8_t>(p.at(x, y));
  }
  // Points at picture sample (0, 0), not at the start of the buffer, so negative coordinates down
  // to -border are valid offsets from it.
  uint8_t* origin() { return buf.data() + border * pitch + border; }
  McPlane plane() { return McPlane{origin(), pitch, w, h, border}; }
};

Picture makePicture(int w, int h, Fill f, std::mt19937& rng) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h))};
  kt::fill(p.s, f, rng);
  return p;
}

constexpr int kSizes[] = {4, 8, 16};

// The block kernels of the portable, the SSE2-only and the processor's masks.
struct KernelSet {
  const char* name;
  McBlockKernels k;
};
// The order matters to callers: entry 0 is the portable reference the SIMD comparison uses, and
// entry 2 is the set for the running processor.
std::vector<KernelSet> KernelSets() {
  std::vector<KernelSet> sets(3);
  const uint32_t masks[3] = {0, CPU_MMX | CPU_SSE | CPU_SSE2, GetCpuCapsFromCpuid()};
  const char* names[3] = {"portable", "sse2", "native"};
  for (int i = 0; i < 3; ++i) {
    sets[i].name = names[i];
    InitMcBlockKernels(masks[i], &sets[i].k);
  }
  return sets;
}
// Zero is left out; Extreme and Alternate jump between 0 and 255, which drives the filter sums
// towards overflow and clipping.
constexpr Fill kFills[] = {Fill::Random, Fill::Extreme, Fill::Alternate, Fill::Max};

// ---- luma and chroma against the standard -------------------------------------------

// Every CPU level, fractional position, width and height, at block positions
// inside the picture, in the border, and far outside it (clamped fetch).
TEST(McLuma, EqualsStandardAtEveryPositionAndSize) {
  std::mt19937 rng(7);
  for (Fill fill : kFills) {
    Picture pic = makePicture(48, 32, fill, rng);
    Padded pad(pic, 32);
    const McPlane plane = pad.plane();
    // Integer displacements: inside, 24 left of the picture, into the corner
    // border, and far past every edge.
    const int disp[][2] = {{3, 5}, {-24, 0}, {-30, -29}, {40, 20}, {-300, 7}, {9, 500}, {60, -90}};
    for (const KernelSet& set : KernelSets())
      for (int frac = 0; frac < 16; ++frac)
        for (int bw : kSizes)
          for (int bh : kSizes)
            for (const auto& d : disp) {
              // The low two bits of frac are the horizontal fraction and the high two the vertical
              // one, the same order in which the kernel tables are indexed.
              const int xf = frac & 3, yf = frac >> 2;
              const int bx = 16, by = 8;
              // The fraction is added to the floor of the displacement, also for negative vectors:
              // -24 * 4 + 3 = -93, which splits back into -93 >> 2 = -24 and -93 & 3 = 3.
              const int mvx = d[0] * 4 + xf, mvy = d[1] * 4 + yf;
              // The stride of 24 leaves 8 unused columns beside the widest block, where the marker
              // 0xCC must survive.
              uint8_t out[16 * 24];
              std::memset(out, 0xCC, sizeof out);
              McLumaBlock(set.k, plane, bx, by, mvx, mvy, bw, bh, out, 24);
              for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x)
                  ASSERT_EQ(out[y * 24 + x], refLuma(pic, bx + d[0] + x, by + d[1] + y, xf, yf))
                      << set.name << " frac " << xf << "," << yf << " " << bw << "x" << bh
                      << " disp " << d[0] << "," << d[1] << " at " << x << "," << y;
              // Looks at the first sample to the right of the block in row 0. For width 16 this is
              // column 16, still inside the stride.
              ASSERT_EQ(out[bw], 0xCC) << "wrote past the block width";
            }
  }
}

// The six-tap reach stays inside a 32-sample border for every vector the
// decoder's limits allow: a table kernel called directly at the largest such
// displacement gives the clamped result.
TEST(McLuma, TableEntriesAndDirectCallAtBorderLimit) {
  std::mt19937 rng(3);
  Picture pic = makePicture(32, 32, Fill::Random, rng);
  Padded pad(pic, 32);
  for (int level = 0; level < 4; ++level) {
    // Entries 0 to 15 are the fractional positions; the slots after them hold no kernel and have
    // to be null.
    for (int i = 16; i < 19; ++i) EXPECT_EQ(luma_mc_table[level][i], nullptr);
    for (int frac = 0; frac < 16; ++frac) {
      const int xf = frac & 3, yf = frac >> 2;
      uint8_t out[16 * 16];
      // 16x16 block whose reach ends exactly at the border: x = -30 .. +3 + 15.
      const int ix = -30 + 2, iy = 32 + 32 - 3 - 16;
      // The table entry gets a bare pointer without picture bounds, so it cannot clamp. The
      // samples are right only if the border already holds the repeated edges.
      luma_mc_table[level][frac](out, pad.origin() + iy * pad.pitch + ix, 16, pad.pitch, xf, yf, 16, 16);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(out[y * 16 + x], refLuma(pic, ix + x, iy + y, xf, yf));
    }
  }
}

TEST(McChroma, Chroma420EqualsStandard) {
  std::mt19937 rng(11);
  for (Fill fill : {Fill::Random, Fill::Extreme}) {
    Picture u = makePicture(24, 16, fill, rng), v = makePicture(24, 16, fill, rng);
    Padded pu(u, 32), pv(v, 32);
    const int disp[][2] = {{2, 3}, {-12, -1}, {-40, 2}, {5, 70}};
    for (const KernelSet& set : KernelSets())
      for (int frac = 0; frac < 64; ++frac)
        for (int bw : {2, 4, 8})
          for (int bh : {2, 4, 8})
            for (const auto& d : disp) {
              // With eighth-sample fractions each axis needs three bits, hence 64 positions
              // instead of the 16 of luma.
              const int xf = frac & 7, yf = frac >> 3;
              const int bx = 8, by = 4;
              // A luma vector: eighth chroma samples in 4:2:0.
              const int mvx = d[0] * 8 + xf, mvy = d[1] * 8 + yf;
              uint8_t ou[8 * 8], ov[8 * 8];
              McChromaBlock(set.k, false, pu.plane(), pv.plane(), bx, by, mvx, mvy, bw, bh, ou, ov, 8);
              for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                  ASSERT_EQ(ou[y * 8 + x], refChroma(u, bx + d[0] + x, by + d[1] + y, xf, yf))
                      << set.name << " frac " << xf << "," << yf << " " << bw << "x" << bh;
                  // U and V come from different pictures, so a kernel that mixed up its two
                  // sources or outputs would fail here.
                  ASSERT_EQ(ov[y * 8 + x], refChroma(v, bx + d[0] + x, by + d[1] + y, xf, yf));
                }
            }
  }
  // Only widths 2, 4 and 8 are filled.
  for (int c = 0; c < 4; ++c)
    for (int wi = 0; wi < 9; ++wi)
      EXPECT_EQ(chroma420_mc_table[0][c][wi] != nullptr, wi == 2 || wi == 4 || wi == 8);
}

TEST(McChroma, Chroma444BilinearAndZeroVectorCopies) {
  std::mt19937 rng(5);
  Picture u = makePicture(32, 32, Fill::Random, rng), v = makePicture(32, 32, Fill::Extreme, rng);
  Padded pu(u, 32), pv(v, 32);
  for (int frac = 0; frac < 16; ++frac)
    for (int bw : kSizes)
      for (int bh : kSizes) {
        const int xf = frac & 3, yf = frac >> 2;
        // In 4:4:4 the vector keeps quarter-sample units. Block (16, 8) moved by (-5, 3) lands on
        // (11, 11), which explains the equal offsets in the checks below.
        const int mvx = -5 * 4 + xf, mvy = 3 * 4 + yf;
        uint8_t ou[16 * 16], ov[16 * 16];
        McChromaBlock(KernelSets()[2].k, true, pu.plane(), pv.plane(), 16, 8, mvx, mvy, bw, bh, ou, ov, 16);
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x) {
            ASSERT_EQ(ou[y * 16 + x], refChroma444(u, 11 + x, 11 + y, xf, yf));
            ASSERT_EQ(ov[y * 16 + x], refChroma444(v, 11 + x, 11 + y, xf, yf));
          }
      }
  // Zero vector: both planes reproduced exactly.
  uint8_t ou[16 * 16], ov[16 * 16];
  // The entry takes a single pitch, that of the sources; the predictions are packed at 16 samples
  // per row, as the checks read them.
  chroma444_mc_table[0][0](ou, ov, pu.origin(), pv.origin(), pu.pitch, 0, 0, 16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(ou[y * 16 + x], u.at(x, y));
      ASSERT_EQ(ov[y * 16 + x], v.at(x, y));
    }
}

// ---- SIMD twins equal the portable kernels ----------------------------------------------

// The block kernels of every set write exactly the block, at every offset
// and destination stride, and the samples of the portable kernels.
TEST(McSimd, BlockKernelsEqualPortableAndStayInTheirBlock) {
  std::mt19937 rng(17);
  std::vector<uint8_t> src(96 * 64), su(64 * 40), sv(64 * 40);
  const std::vector<KernelSet> sets = KernelSets();
  for (Fill fill : kFills) {
    kt::fill(src, fill, rng);
    kt::fill(su, fill, rng);
    kt::fill(sv, fill, rng);
    for (int off = 0; off < 8; ++off)
      for (int bw : kSizes)
        for (int bh : kSizes) {
          for (int frac = 0; frac < 16; ++frac) {
            // Starting at row 8 and column 8 leaves room for the taps, which read 2 samples before
            // and 3 after the block. The offset of 0 to 7 varies the alignment of source and
            // destination together.
            const uint8_t* s = src.data() + 8 * 96 + 8 + off;
            // Rows are 40 apart, and the largest offset plus width is 7 + 16 = 23, so there are
            // marker bytes on both sides of a block for most offsets and always on its right.
            uint8_t ref[16 * 40], got[16 * 40];
            std::memset(ref, 0x55, sizeof ref);
            sets[0].k.luma[frac](ref + off, s, 40, 96, frac & 3, frac >> 2, bw, bh);
            for (const KernelSet& set : sets) {
              std::memset(got, 0x55, sizeof got);
              set.k.luma[frac](got + off, s, 40, 96, frac & 3, frac >> 2, bw, bh);
              // Comparing the whole buffers, not just the block, makes a write outside the block
              // fail as well, because the reference still holds 0x55 there.
              ASSERT_EQ(0, std::memcmp(ref, got, sizeof ref)) << set.name << " luma " << frac << " " << bw << "x" << bh;
            }
          }
          // Chroma blocks here are at most 8 wide and high, and the buffers below have only 8
          // rows.
          if (bw > 8 || bh > 8) continue;
          for (int frac = 0; frac < 64; ++frac) {
            const int cw = bw == 16 ? 8 : bw, chh = bh;
            uint8_t ru[8 * 24], rv[8 * 24], gu[8 * 24], gv[8 * 24];
            std::memset(ru, 0x55, sizeof ru);
            std::memset(rv, 0x55, sizeof rv);
            const uint8_t* pu = su.data() + 4 * 64 + 4 + off;
            const uint8_t* pv = sv.data() + 4 * 64 + 4 + off;
            // One call fills both planes. The source starts at row 4 and column 4 + off, and the
            // bilinear filter reads at most one extra column and row.
            sets[0].k.chroma420(ru + off, rv + off, 24, pu, pv, 64, frac & 7, frac >> 3, cw, chh);
            for (const KernelSet& set : sets) {
              std::memset(gu, 0x55, sizeof gu);
              std::memset(gv, 0x55, sizeof gv);
              set.k.chroma420(gu + off, gv + off, 24, pu, pv, 64, frac & 7, frac >> 3, cw, chh);
              ASSERT_EQ(0, std::memcmp(ru, gu, sizeof ru)) << set.name << " chroma " << frac << " " << cw << "x" << chh;
              ASSERT_EQ(0, std::memcmp(rv, gv, sizeof rv)) << set.name << " chroma " << frac;
            }
          }
        }
  }
}

TEST(McSimd, LumaRow3EqualsPortableAtEveryOffset) {
  std::mt19937 rng(9);
  std::vector<uint8_t> src(96 * 64);
  for (Fill fill : kFills) {
    kt::fill(src, fill, rng);
    const int pitch = 96;
    for (int frac = 0; frac < 16; ++frac)
      for (int bw : kSizes)
        for (int bh : kSizes)
          for (int off = 0; off < 16; ++off) {
            // Offsets run through a full 16 bytes, so each alignment relative to a 16-byte vector
            // occurs. The farthest right tap is at column 8 + 15 + 15 + 3 = 41, well inside the
            // 96-sample row.
            const uint8_t* s = src.data() + 8 * pitch + 8 + off;
            uint8_t a[16 * 40], b[16 * 40];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            const int xf = frac & 3, yf = frac >> 2;
            luma_mc_table[0][frac](a + off, s, 40, pitch, xf, yf, bw, bh);
            // Rows 0 and 3 of the table are called with identical arguments, and the full buffers
            // are compared, margins included.
            luma_mc_table[3][frac](b + off, s, 40, pitch, xf, yf, bw, bh);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "frac " << frac << " " << bw << "x" << bh
                                                      << " offset " << off;
          }
  }
}

TEST(McSimd, FiltersAndAveragingEqualPortable) {
  std::mt19937 rng(13);
  McKernels port, sse2;
  InitFunctionPointersMc(0, &port);
  InitFunctionPointersMc(kt::kMaskSse2, &sse2);
  std::vector<McKernels> twins = {sse2};
  if (CpuHasAvx2FromCpuid()) {
    // Starts from the SSE2 set and replaces only the three filters, so the averaging entries of
    // this twin are the SSE2 ones. Setting the pointers by hand tests the AVX2 filters without
    // relying on the dispatch.
    McKernels avx2 = sse2;
    avx2.Filter_hh = Filter_hh_avx2;
    avx2.Filter_hv = Filter_hv_avx2;
    avx2.Filter_hc = Filter_hc_avx2;
    twins.push_back(avx2);
  }
  for (const McKernels& simd : twins) {
    const int pitch = 128;
    std::vector<uint8_t> src(static_cast<size_t>(pitch * 48));
    for (Fill fill : kFills) {
      kt::fill(src, fill, rng);
      // Widths such as 12 and 28 are not multiples of 8 or 16, so they exercise the narrow
      // remainder of a row after the wide vector steps.
      for (int w : {4, 8, 12, 16, 24, 28, 48, 72})
        for (int h : {1, 3, 16})
          for (int off : {0, 1, 3, 7}) {
            const uint8_t* s = src.data() + 8 * pitch + 8 + off;
            std::vector<uint8_t> hp(src.size()), hs(src.size()), vp(src.size()), vs(src.size());
            std::vector<uint8_t> cp(src.size()), cs(src.size());
            std::vector<int16_t> tp(src.size()), ts(src.size());
            const size_t o = static_cast<size_t>(8 * pitch + 8 + off);
            // The centre filter reads the intermediate 2 rows above and 3 below.
            port.Filter_hh(hp.data() + o - 2 * pitch, tp.data() + o - 2 * pitch, s - 2 * pitch, pitch, w, h + 5);
            simd.Filter_hh(hs.data() + o - 2 * pitch, ts.data() + o - 2 * pitch, s - 2 * pitch, pitch, w, h + 5);
            ASSERT_EQ(hp, hs) << "Filter_hh " << w << "x" << h;
            ASSERT_EQ(tp, ts) << "Filter_hh intermediate " << w << "x" << h;
            // Filter_hv is compared only at widths divisible by 8, so 4, 12 and 28 say nothing
            // about it.
            if (w % 8 == 0) {
              port.Filter_hv(vp.data() + o, s, pitch, w, h);
              simd.Filter_hv(vs.data() + o, s, pitch, w, h);
              ASSERT_EQ(vp, vs) << "Filter_hv " << w << "x" << h;
            }
            port.Filter_hc(cp.data() + o, tp.data() + o, pitch, w, h);
            // Both versions read the portable intermediate tp, so a difference here belongs to the
            // centre filter and not to the horizontal pass.
            simd.Filter_hc(cs.data() + o, tp.data() + o, pitch, w, h);
            ASSERT_EQ(cp, cs) << "Filter_hc " << w << "x" << h;
          }
      for (int wi = 0; wi < 3; ++wi)
        for (int h : {4, 8, 16})
          for (int off : {0, 1, 5}) {
            uint8_t a[16 * 20 + 16], b[16 * 20 + 16];
            std::memset(a, 0x33, sizeof a);
            std::memset(b, 0x33, sizeof b);
            // The two sources sit at different offsets, off and 2 * off, so they do not share an
            // alignment. The last row ends at 15 * 20 + 5 + 16 = 321, within the 336 bytes.
            port.GetPixelAvg[wi](a + off, 20, src.data() + off, pitch, src.data() + 3 * pitch + 2 * off, pitch, h);
            simd.GetPixelAvg[wi](b + off, 20, src.data() + off, pitch, src.data() + 3 * pitch + 2 * off, pitch, h);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "GetPixelAvg " << wi << " h " << h;
          }
    }
    // Intermediates anywhere in the six-tap range, rows independent of
    // each other as the intermediate's are.
    {
      // These are the limits of one six-tap pass over bytes: the positive taps sum to 42 and the
      // negative ones to -10, giving 42 * 255 = 10710 and -10 * 255 = -2550.
      std::uniform_int_distribution<int> any(-2550, 10710);
      std::vector<int16_t> tmp(static_cast<size_t>(pitch * 24));
      for (int round = 0; round < 64; ++round) {
        for (auto& t : tmp) t = static_cast<int16_t>(any(rng));
        uint8_t cpo[128 * 16], cso[128 * 16];
        // The tap window of 16 output rows starting at row 2 covers rows 0 to 20 of the 24
        // available.
        port.Filter_hc(cpo, tmp.data() + 2 * pitch, pitch, 72, 16);
        simd.Filter_hc(cso, tmp.data() + 2 * pitch, pitch, 72, 16);
        // Only the 72 filtered samples of a row are compared, since the rest of these buffers is
        // uninitialised.
        for (int y = 0; y < 16; ++y)
          ASSERT_EQ(0, std::memcmp(cpo + y * pitch, cso + y * pitch, 72)) << "Filter_hc row " << y;
      }
    }
    // Extreme intermediates still clip alike: constant rows of the largest and
    // the smallest six-tap sum, and one output row whose positive taps all see
    // the largest sum and whose negative taps see the smallest (and inverted).
    std::vector<int16_t> tmp(static_cast<size_t>(pitch * 16));
    const int16_t kMax = 10710, kMin = -2550;
    // Marks the signs of the taps 1, -5, 20, 20, -5, 1 by row, so that the patterns can push every
    // term in the same direction.
    const bool positiveTap[6] = {true, false, true, true, false, true};
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (size_t i = 0; i < tmp.size(); ++i) {
        const int row = static_cast<int>(i / pitch);
        // Pattern 2 puts the maximum under the positive taps and the minimum under the negative
        // ones: 42 * 10710 + 10 * 2550 = 475320, far beyond 16 bits. Pattern 3 swaps them and
        // gives -214200. Rows from 6 on do not enter the single output row.
        const bool hi = pattern == 0 ? true
                        : pattern == 1 ? false
                        : (row < 6 && positiveTap[row]) == (pattern == 2);
        tmp[i] = hi ? kMax : kMin;
      }
      uint8_t cpo[128], cso[128];
      port.Filter_hc(cpo, tmp.data() + 2 * pitch, pitch, 48, 1);
      simd.Filter_hc(cso, tmp.data() + 2 * pitch, pitch, 48, 1);
      // Constant rows clip too: 10710 * 32 rounds to 335 and becomes 255, while -2550 * 32 rounds
      // to -80 and becomes 0.
      const uint8_t want = (pattern == 0 || pattern == 2) ? 255 : 0;
      for (int x = 0; x < 48; ++x) {
        ASSERT_EQ(cpo[x], want) << "pattern " << pattern;
        ASSERT_EQ(cso[x], want) << "pattern " << pattern;
      }
    }
  }
}

TEST(McDispatch, MaskSelectsFiltersAndAveraging) {
  struct Case {
    uint32_t mask;
    bool simd;
  } cases[] = {{0, false}, {CPU_MMX, false}, {CPU_MMX | CPU_SSE, false}, {kt::kMaskSse2, true}, {kt::kMaskAll, true}};
  // A forced mask keeps the AVX2 twins out.
  SetCpuCapsOverride(kt::kMaskAll);
  for (const auto& c : cases) {
    McKernels k;
    InitFunctionPointersMc(c.mask, &k);
    // EXPECT continues after a mismatch; a fatal ASSERT would return from the test with the
    // override still in place.
    EXPECT_EQ(k.Filter_hh, c.simd ? Filter_hh_x64 : Filter_hh) << c.mask;
    EXPECT_EQ(k.Filter_hv, c.simd ? Filter_hv_x64 : Filter_hv) << c.mask;
    EXPECT_EQ(k.Filter_hc, c.simd ? Filter_hc_x64 : Filter_hc) << c.mask;
    EXPECT_EQ(k.GetPixelAvg[0], c.simd ? GetPixelAvg_4_x64 : BlockAvg<4>) << c.mask;
    EXPECT_EQ(k.GetPixelAvg[1], c.simd ? GetPixelAvg_8_x64 : BlockAvg<8>) << c.mask;
    EXPECT_EQ(k.GetPixelAvg[2], c.simd ? GetPixelAvg_16_x64 : BlockAvg<16>) << c.mask;
  }
  ResetCpuCapsOverride();
  // Both conditions are needed: the processor has to support AVX2 and its use must be allowed at
  // this moment.
  if (CpuHasAvx2FromCpuid() && CpuAvx2Allowed()) {
    McKernels k;
    InitFunctionPointersMc(kt::kMaskAll, &k);
    EXPECT_EQ(k.Filter_hh, Filter_hh_avx2);
    EXPECT_EQ(k.Filter_hv, Filter_hv_avx2);
    EXPECT_EQ(k.Filter_hc, Filter_hc_avx2);
  }
}

// ---- encoder planes and quarter-sample fetch ----------------------------------------------

// FilterFrame's planes with GetRefPix / GetRefPixPart give the standard's
// sample at all 16 positions, including (1,3) and (3,1), for blocks reaching
// into the border; full and half positions come back in place.
TEST(McEncoder, FilterFramePlanesAndFetchEqualStandard) {
  std::mt19937 rng(17);
  for (uint32_t mask : {0u, kt::kMaskSse2}) {
    McKernels k;
    InitFunctionPointersMc(mask, &k);
    Picture pic = makePicture(32, 32, Fill::Random, rng);
    Padded luma(pic, 32);
    const int pitch = luma.pitch;
    std::vector<uint8_t> hb(luma.buf.size()), vb(luma.buf.size()), cb(luma.buf.size());
    std::vector<int16_t> tb(luma.buf.size());
    const size_t org = static_cast<size_t>(32 * pitch + 32);
    // The plane order is full, horizontal half, vertical half, centre. All four share one pitch
    // and point at sample (0, 0), so a single offset addresses the same position in each.
    uint8_t* planes[4] = {luma.origin(), hb.data() + org, vb.data() + org, cb.data() + org};
    FilterFrame(&k, planes, tb.data() + org, pitch, 32, 32);
    // The picture extension then repeats the edges of each computed area
    // out to the border: h rows 0..31 x columns -8..39, v rows -8..39 x
    // columns 0..31, c rows and columns -8..39.
    const int area[3][4] = {{-8, 0, 40, 32}, {0, -8, 32, 40}, {-8, -8, 40, 40}};
    for (int i = 0; i < 3; ++i)
      for (int y = -32; y < 64; ++y)
        for (int x = -32; x < 64; ++x) {
          // The upper bounds of an area are exclusive, hence the - 1. Samples inside the area map
          // to themselves, so the extension can work in place without destroying its own source.
          const int sx = std::clamp(x, area[i][0], area[i][2] - 1);
          const int sy = std::clamp(y, area[i][1], area[i][3] - 1);
          planes[i + 1][y * pitch + x] = planes[i + 1][sy * pitch + sx];
        }
    const uint8_t* const cplanes[4] = {planes[0], planes[1], planes[2], planes[3]};

    const int pos[][2] = {{0, 0}, {8, 4}, {-8, -8}, {16, 20}, {-24, 14}, {40, 44}};
    for (const auto& p : pos)
      for (int mvy = -4; mvy < 4; ++mvy)
        for (int mvx = -4; mvx < 4; ++mvx)
          for (int bw : kSizes) {
            const int bh = bw;
            // The block with its vector must stay inside the computed area.
            const int ix = p[0] + (mvx >> 2), iy = p[1] + (mvy >> 2);
            // The extra 1 keeps the neighbour to the right and below inside the buffer, since some
            // quarter positions average with it. The value 64 is the 32-sample picture plus its
            // border.
            if (ix < -32 || iy < -32 || ix + bw + 1 > 64 || iy + bh + 1 > 64) continue;
            const uint8_t* base[4];
            for (int i = 0; i < 4; ++i) base[i] = cplanes[i] + p[1] * pitch + p[0];
            uint8_t scratch[16 * 16];
            int stride = 16;
            const uint8_t* r = GetRefPix(&k, base, pitch, scratch, &stride, mvx, mvy, bw, bh);
            // An odd component means a quarter position, which has to be averaged into scratch
            // with stride 16. Vector (2, -4) has none, so the result points into a plane and the
            // stride becomes the plane's pitch.
            const bool quarter = ((mvx | mvy) & 1) != 0;
            ASSERT_EQ(r == scratch, quarter);
            ASSERT_EQ(stride, quarter ? 16 : pitch);
            uint8_t part[16 * 20];
            // Unlike GetRefPix, this is expected to deliver the block in the caller's buffer at
            // full and half positions too, here with stride 20.
            GetRefPixPart(&k, base, pitch, part, 20, mvx, mvy, bw, bh);
            for (int y = 0; y < bh; ++y)
              for (int x = 0; x < bw; ++x) {
                const int want = refLuma(pic, ix + x, iy + y, mvx & 3, mvy & 3);
                ASSERT_EQ(r[y * stride + x], want) << "mask " << mask << " mv " << mvx << "," << mvy
                                                   << " at " << p[0] << "," << p[1] << " size " << bw;
                ASSERT_EQ(part[y * 20 + x], want);
              }
          }
  }
}

// FilterFrame's own padding equals the computed areas extended by hand
// (the picture extension's rule), for every kernel set and a picture whose
// width takes the kernels' narrow tails.
TEST(McEncoder, FilterFramePaddingEqualsExtendedAreas) {
  std::mt19937 rng(23);
  std::vector<uint32_t> masks = {0u, kt::kMaskSse2};
  if (CpuHasAvx2FromCpuid() && CpuAvx2Allowed()) masks.push_back(kt::kMaskAll);
  for (uint32_t mask : masks) {
    McKernels k;
    InitFunctionPointersMc(mask, &k);
    Picture pic = makePicture(80, 48, Fill::Random, rng);
    Padded luma(pic, 32);
    const int pitch = luma.pitch;
    const size_t org = static_cast<size_t>(32 * pitch + 32);
    std::vector<uint8_t> want[3], got[3];
    std::vector<int16_t> tb(luma.buf.size());
    // Both sets read the same luma plane; the loop below gives each its own three output planes.
    uint8_t *wp[4] = {luma.origin()}, *gp[4] = {luma.origin()};
    for (int i = 0; i < 3; ++i) {
      want[i].assign(luma.buf.size(), 0);
      // The filler shows up samples that the padding fails to write: the hand-made planes are
      // overwritten completely by the extension loop, so 0x5A would normally remain as a
      // difference.
      got[i].assign(luma.buf.size(), 0x5A);
      wp[i + 1] = want[i].data() + org;
      gp[i + 1] = got[i].data() + org;
    }
    FilterFrame(&k, wp, tb.data() + org, pitch, 80, 48);
    const int area[3][4] = {{-8, 0, 88, 48}, {0, -8, 80, 56}, {-8, -8, 88, 56}};
    for (int i = 0; i < 3; ++i)
      for (int y = -32; y < 48 + 32; ++y)
        for (int x = -32; x < 80 + 32; ++x) {
          const int sx = std::clamp(x, area[i][0], area[i][2] - 1);
          const int sy = std::clamp(y, area[i][1], area[i][3] - 1);
          wp[i + 1][y * pitch + x] = wp[i + 1][sy * pitch + sx];
        }
    // The intermediate needs only the rows it is documented to take.
    std::vector<int16_t> small(static_cast<size_t>(kFilterFrameTmpRows * pitch));
    // The final argument asks for 32 samples of padding, which the first call leaves out. The
    // intermediate pointer is 11 rows into the small buffer, leaving room for the rows filtered
    // above the picture.
    FilterFrame(&k, gp, small.data() + 11 * pitch + 32, pitch, 80, 48, 32);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(want[i], got[i]) << "mask " << mask << " plane " << i;
  }
}

// ---- decoder macroblock compensation ------------------------------------------------

// A 32x32 4:2:0 picture pair (two references and the picture being decoded)
// and the record fields the decoder's compensation reads; the macroblock
// is the second of the first row.
struct DecFixture {
  std::mt19937 rng{31};
  Picture ly[2], lu[2], lv[2];
  std::vector<Padded> planes;  // per reference: y, u, v
  std::unique_ptr<vexa::codec> c = std::make_unique<vexa::codec>();
  vexa::storable_picture refs[2] = {}, cur = {};
  std::vector<uint8_t> curY = std::vector<uint8_t>(32 * 32, 0xEE), curU = std::vector<uint8_t>(16 * 16, 0xEE),
                       curV = std::vector<uint8_t>(16 * 16, 0xEE);
  uint8_t predY[256], predU[128], predV[128];
  // Vectors are indexed by component (0 horizontal, 1 vertical), then row and column in 4x4
  // blocks; references by row and column. The zero start gives zero motion from reference 0.
  int32_t mvMem[2][8][8] = {}, refMem[8][8] = {};
  int32_t *mvRows[2][8], *refRows[8];
  int32_t **mvPlanes[2];

  DecFixture() {
    planes.reserve(6);
    for (int r = 0; r < 2; ++r) {
      ly[r] = makePicture(32, 32, Fill::Random, rng);
      lu[r] = makePicture(16, 16, Fill::Random, rng);
      lv[r] = makePicture(16, 16, Fill::Random, rng);
      planes.emplace_back(ly[r], 32);
      planes.emplace_back(lu[r], 32);
      planes.emplace_back(lv[r], 32);
    }
    for (int r = 0; r < 2; ++r) {
      vexa::storable_picture& p = refs[r];
      p.width = p.height = 32;
      p.width_c = p.height_c = 16;
      // Planes were added as y, u, v for each reference, so reference r owns entries 3 * r to 3 *
      // r + 2.
      p.pitch = planes[3 * r].pitch;
      p.pitch_c = planes[3 * r + 1].pitch;
      p.y = planes[3 * r].origin();
      p.u = planes[3 * r + 1].origin();
      p.v = planes[3 * r + 2].origin();
      c->fp.list0[r] = &p;
    }
    cur.width = cur.height = 32;
    cur.width_c = cur.height_c = 16;
    // The picture being decoded has no border, so its pitch equals its width, unlike the padded
    // references.
    cur.pitch = 32;
    cur.pitch_c = 16;
    cur.y = curY.data();
    cur.u = curU.data();
    cur.v = curV.data();
    vexa::frameparam& fp = c->fp;
    fp.dec_picture = &cur;
    fp.cpu_level = 3;
    InitDecKernels(GetCpuCapsFromCpuid(), &fp.kernels);
    fp.chroma_format = 0;
    // The same macroblock position in three units: 4 blocks, 16 luma samples and 8 chroma samples.
    // They have to be changed together.
    fp.block_x = 4;
    fp.block_y = 0;
    fp.pix_x = 16;
    fp.pix_y = 0;
    fp.pix_c_x = 8;
    fp.pix_c_y = 0;
    fp.pred_y = predY;
    fp.pred_c[0] = predU;
    fp.pred_c[1] = predV;
    for (int k = 0; k < 2; ++k) {
      // The decoder reaches vectors through pointers to rows, so the flat arrays need these row
      // tables on top.
      for (int y = 0; y < 8; ++y) mvRows[k][y] = mvMem[k][y];
      mvPlanes[k] = mvRows[k];
    }
    for (int y = 0; y < 8; ++y) refRows[y] = refMem[y];
    fp.mv = mvPlanes;
    fp.ref_idx = refRows;
    // Marker value for the tests that expect parts of the prediction to remain untouched.
    std::memset(predY, 0xEE, sizeof predY);
    std::memset(predU, 0xEE, sizeof predU);
    std::memset(predV, 0xEE, sizeof predV);
  }
  // Random vectors (reaching well outside the picture) and references for
  // every 4x4 block of the macroblock.
  void randomMotion() {
    // Rows 0 to 3 and columns 4 to 7 are the blocks of the second macroblock; other entries stay
    // zero, so reading a wrong macroblock's motion is likely to show.
    for (int y = 0; y < 4; ++y)
      for (int x = 4; x < 8; ++x) {
        // The range of -200 to 199 quarter samples is -50 to 49.75 luma samples, more than the
        // width of the 32-sample picture.
        mvMem[0][y][x] = static_cast<int>(rng() % 400) - 200;
        mvMem[1][y][x] = static_cast<int>(rng() % 400) - 200;
        refMem[y][x] = static_cast<int>(rng() % 2);
      }
  }
  // Checks the w x h luma partition at 4x4 offset (bx, by) and its chroma
  // against the standard, with the motion of its top-left 4x4 block.
  void expectPart(int bx, int by, int w, int h) const {
    const int col = 4 + bx, row = by;
    const int mvx = mvMem[0][row][col], mvy = mvMem[1][row][col], r = refMem[row][col];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Block offsets count 4 samples each, and 16 is the macroblock's own left edge. The
        // prediction buffer is relative to the macroblock, so the index below omits that 16.
        const int px = 16 + 4 * bx + x + (mvx >> 2), py = 4 * by + y + (mvy >> 2);
        ASSERT_EQ(predY[(4 * by + y) * 16 + 4 * bx + x], refLuma(ly[r], px, py, mvx & 3, mvy & 3))
            << "part " << bx << "," << by << " " << w << "x" << h;
      }
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        const int cx = 8 + 2 * bx + x + (mvx >> 3), cy = 2 * by + y + (mvy >> 3);
        // The chroma prediction rows are also 16 apart although only 8 samples are used, which is
        // why each buffer has 128 bytes.
        const int o = (2 * by + y) * 16 + 2 * bx + x;
        ASSERT_EQ(predU[o], refChroma(lu[r], cx, cy, mvx & 7, mvy & 7));
        ASSERT_EQ(predV[o], refChroma(lv[r], cx, cy, mvx & 7, mvy & 7));
      }
  }
};

TEST(McDecoder, PartitionsUseTheirTopLeftBlockMotion) {
  for (uint32_t type : {vexa::kP16x16, vexa::kP16x8, vexa::kP8x16, vexa::kP8x8}) {
    DecFixture f;
    f.randomMotion();
    vexa::macroblock mb{};
    mb.mb_type = type;
    // One sub-type per quadrant, in the order top left, top right, bottom left, bottom right, so a
    // single macroblock covers all four splits.
    const uint8_t subs[4] = {vexa::kSub8x8, vexa::kSub8x4, vexa::kSub4x8, vexa::kSub4x4};
    std::memcpy(mb.sub_type, subs, 4);
    switch (type) {
      case vexa::kP16x16: vexa::CompensateMb_16x16(f.c.get(), &mb); f.expectPart(0, 0, 16, 16); break;
      case vexa::kP16x8:
        vexa::CompensateMb_16x8(f.c.get(), &mb);
        f.expectPart(0, 0, 16, 8);
        f.expectPart(0, 2, 16, 8);
        break;
      case vexa::kP8x16:
        vexa::CompensateMb_8x16(f.c.get(), &mb);
        f.expectPart(0, 0, 8, 16);
        f.expectPart(2, 0, 8, 16);
        break;
      default:
        vexa::CompensateMb_8x8(f.c.get(), &mb);
        f.expectPart(0, 0, 8, 8);
        // The 8x4 halves start at block rows 0 and 1, and the 4x8 halves further down at block
        // columns 0 and 1. Each has its own random motion, so reusing the quadrant's first vector
        // would fail.
        f.expectPart(2, 0, 8, 4);
        f.expectPart(2, 1, 8, 4);
        f.expectPart(0, 2, 4, 8);
        f.expectPart(1, 2, 4, 8);
        for (int j = 2; j < 4; ++j)
          for (int i = 2; i < 4; ++i) f.expectPart(i, j, 4, 4);
    }
  }
}

TEST(McDecoder, UnknownSubTypeStopsAndBadReferenceLeavesPrediction) {
  DecFixture f;
  f.randomMotion();
  vexa::macroblock mb{};
  // The second quadrant has the unknown value. The two after it are valid, yet they must stay
  // unwritten, which shows that processing stops instead of skipping one quadrant.
  const uint8_t subs[4] = {vexa::kSub8x8, 3, vexa::kSub8x8, vexa::kSub8x8};
  std::memcpy(mb.sub_type, subs, 4);
  vexa::CompensateMb_8x8(f.c.get(), &mb);
  f.expectPart(0, 0, 8, 8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x >= 8 || y >= 8) {
        ASSERT_EQ(f.predY[y * 16 + x], 0xEE) << x << "," << y;
      }

  DecFixture g;
  // The fixture fills list entries 0 and 1 only, so index 5 finds a null picture in the zeroed
  // record.
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) g.refMem[y][x] = 5;  // no picture at index 5
  vexa::CompensateMb_16x16(g.c.get(), &mb);
  for (uint8_t v : g.predY) ASSERT_EQ(v, 0xEE);
}

TEST(McDecoder, SkipPathsWriteThePicture) {
  DecFixture f;
  // Zero predicted vector: the co-located macroblock of reference 1, exactly.
  vexa::CompensateMb_Skip(f.c.get(), nullptr, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(f.curY[y * 32 + 16 + x], f.ly[1].at(16 + x, y));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(f.curU[y * 16 + 8 + x], f.lu[1].at(8 + x, y));
      ASSERT_EQ(f.curV[y * 16 + 8 + x], f.lv[1].at(8 + x, y));
    }
  // Row 16, column 16 is the first sample directly below the macroblock.
  EXPECT_EQ(f.curY[16 * 32 + 16], 0xEE) << "wrote below the macroblock";

  DecFixture g;
  // -93 is -24 full samples with fraction 3, so the block starts at 16 - 24 = -8 and its left half
  // lies outside the picture. In chroma it is -12 with fraction 3, starting at -4.
  g.mvMem[0][0][4] = -93;  // a skip vector reaching left of the picture
  g.mvMem[1][0][4] = 27;
  // No macroblock is passed: vector and reference come from the tables at the macroblock's
  // top-left block, where the reference is still 0. The result goes to the picture itself, not to
  // the prediction buffers.
  vexa::CompensateMb_16x16_Skip(g.c.get());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(g.curY[y * 32 + 16 + x], refLuma(g.ly[0], 16 + x + (-93 >> 2), y + (27 >> 2), -93 & 3, 27 & 3));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(g.curU[y * 16 + 8 + x], refChroma(g.lu[0], 8 + x + (-93 >> 3), y + (27 >> 3), -93 & 7, 27 & 7));
}

}  // namespace
