#include "cavlc_dec.h"

#include <algorithm>
#include <cstring>

#include "cavlc_block.h"
#include "cavlc_tables.h"
#include "dequant.h"
#include "scan_tables.h"
#include "simd_sse2.h"
#include "transform_core.h"
#include "vlc.h"

namespace vexa {

namespace {
int Err(const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  return -1;
}

inline int32_t *Nz(const frameparam *fp, int addr) { return fp->nz_coeff + (addr & ~fp->nz_ring_off) * fp->nz_per_mb; }

// The exact reader of one block, symbol by symbol (ReadCoeff4x4_CAVLC_new
// after its fast path).
int ReadCoeffSlow(Bitstream *bs, int *levels, int *runs, int nc, int *count) {
  const int max = *count;
  syntaxelement se{};
  int r = nc == -1               ? ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(bs, &se)
          : nc == kNcChromaDc444 ? ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(bs, &se)
                                 : ReadSyntaxElement_NumCoeffTrailingOnes(bs, &se, nc);
  if (r) return -1;
  const int total = se.value1, t1 = se.value2;
  if (total > max || total > 16) return Err("Unexpected number of coeffs (too large)");
  *count = total;
  if (total == 0) return 0;
  if (t1 > total) return Err("trailing ones");
  int suffix = (total > 10 && t1 < 3) ? 1 : 0;
  if (t1) {
    // The trailing ones' signs in one read.
    const int64_t signs = read_U_V(t1, bs);
    if (signs < 0) return -1;
    for (int i = 0; i < t1; ++i) levels[i] = ((signs >> (t1 - 1 - i)) & 1) ? -1 : 1;
  }
  for (int i = t1; i < total; ++i) {
    if (ReadSyntaxElement_Level_VLCN(bs, &se, suffix)) return -1;
    int64_t code = se.value2;
    if (i == t1 && t1 < 3) code += 2;
    int64_t level = (code & 1) ? -((code + 1) >> 1) : (code + 2) >> 1;
    levels[i] = int(level);
    if (suffix == 0) suffix = 1;
    int64_t mag = level < 0 ? -level : level;
    if (mag > (int64_t(3) << (suffix - 1)) && suffix < 6) ++suffix;
  }
  int zeros = 0;
  if (total < max) {
    r = nc == -1               ? ReadSyntaxElement_TotalZerosChromaDC_YUV420(bs, &se, total)
        : nc == kNcChromaDc444 ? ReadSyntaxElement_TotalZerosChromaDC_YUV444(bs, &se, total)
                               : ReadSyntaxElement_TotalZeros(bs, &se, total);
    if (r) return -1;
    zeros = se.value1;
    if (zeros + total > max) return Err("total_zeros beyond the block");
  }
  for (int i = 0; i < total - 1; ++i) {
    if (zeros > 0) {
      if (ReadSyntaxElement_Run(bs, &se, zeros)) return -1;
      if (se.value1 > zeros) return Err("StoreError: failed while reading of Run\n");
      runs[i] = se.value1;
      zeros -= se.value1;
    } else {
      runs[i] = 0;
    }
  }
  runs[total - 1] = zeros;
  return 0;
}

// Raster index of CAVLC 8x8 delivery position 16 * read + coefficient.
struct Cavlc8x8Raster {
  uint8_t r[64];
  Cavlc8x8Raster() {
    for (int k = 0; k < 64; ++k) r[k] = uint8_t(Delivery8x8ToRaster(k, 0));
  }
};
const Cavlc8x8Raster kCavlc8x8;
constexpr uint8_t kRaster2x2[4] = {0, 1, 2, 3};

// The largest level magnitude whose product with any 4x4 (t8 = 0) or 8x8
// (t8 = 1) scale (weight up to 255) at shift s, rounded, needs no clamp
// (DequantProductFits for that magnitude).
struct FastLevelLimits {
  int m[2][16];
  FastLevelLimits() {
    for (int t8 = 0; t8 < 2; ++t8) {
      int32_t coef = 0;
      for (int q = 0; q < 6; ++q)
        for (int k = 0; k < (t8 ? 64 : 16); ++k) {
          const int32_t v = t8 ? dequant_coef8x8[q][k] : dequant_coef[q][k];
          coef = v > coef ? v : coef;
        }
      const int64_t scale = int64_t(255) * coef * 64;
      for (int s = 0; s < 16; ++s) {
        const int64_t round = s ? int64_t(1) << (s - 1) : 0;
        // The bound from each condition, then checked as it is used.
        int64_t lim = kFastLevelMax;
        const int64_t sum_max = std::min((int64_t(1) << 31) - 1, ((int64_t(1 << 20) + 1) << s) - 1);
        lim = std::min(lim, (sum_max - round) / scale);
        lim = std::min(lim, (round + (int64_t(1 << 20) << s)) / scale);
        while (lim > 0 && !DequantProductFits(lim * scale, round, s)) --lim;
        m[t8][s] = int(lim);
      }
    }
  }
};
const FastLevelLimits kFastLevels;


// One block read and placed with pl's raster and scales from position at on,
// into out: the fast path (inline here, so each call site
// gets its own copy with the placement known), else the exact reader. With
// scales, unless unclamped (the table's products at the QP need no clamp),
// the fast path takes only levels up to level_max, whose products need none.
inline int ReadBlock(Bitstream *bs, int nc, int max, const CoefPlacement &pl, int at, int32_t *out,
                     int *count, bool unclamped = true, int level_max = 0) {
  // By value: the stores to out could otherwise alias the placement.
  const uint8_t *raster = pl.raster + at;
  const int32_t *scale = pl.scale ? pl.scale + at : nullptr;
  const int32_t round = pl.round, shift = pl.shift;
  const bool fast =
      !scale ? cavlc_detail::CavlcBlockFast(bs, nc, max, count, [=](int, int level, int p) { out[raster[p]] = level; })
      : unclamped
          ? cavlc_detail::CavlcBlockFast(bs, nc, max, count,
                                         [=](int, int level, int p) {
                                           out[raster[p]] = (level * scale[p] + round) >> shift;
                                         })
          : cavlc_detail::CavlcBlockFast<true>(
                bs, nc, max, count,
                [=](int, int level, int p) { out[raster[p]] = (level * scale[p] + round) >> shift; },
                level_max);
  if (fast) return 0;
  int levels[16], runs[16];
  int n = max;
  if (ReadCoeffSlow(bs, levels, runs, nc, &n)) return -1;
  *count = n;
  PlaceCoefs(levels, runs, n, CoefPlacement{raster, scale, round, shift, out});
  return 0;
}

// The blocks of a macroblock read with one bit cache: the position stays in
// a register from block to block, and the payload's end is checked as one
// comparison per block (fast only where 1024 bits of payload follow). Only
// for a position from 0 on.
struct MbBits {
  cavlc_detail::BitCache c;
  int limit;  // the last position the fast path starts a block at
  explicit MbBits(const Bitstream *bs) : c(bs->buf, bs->bitpos, 0) {
    const int64_t lim = int64_t(bs->length) * 8 - 1024;
    limit = lim < -1 ? -1 : lim > INT32_MAX ? INT32_MAX : int(lim);
  }
};

// Scale 1 with no rounding: DC levels placed as they are.
constexpr int32_t kUnitScale[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// What the fast path refuses, out of line: the exact reader from bs's
// position and PlaceCoefs (DC levels, kUnitScale, unclamped as ever). The
// count, or -1.
__attribute__((noinline, cold)) int ReadBlockExact(Bitstream *bs, int nc, int max, const uint8_t *raster,
                                                   const int32_t *scale, int32_t round, int32_t shift, int32_t *out) {
  int levels[16], runs[16];
  int n = max;
  if (ReadCoeffSlow(bs, levels, runs, nc, &n)) return -1;
  PlaceCoefs(levels, runs, n, CoefPlacement{raster, scale == kUnitScale ? nullptr : scale, round, shift, out});
  return n;
}

// One block with unclamped scaling (the table's products at the QP need no
// clamp) placed as (level * scale[p] + round) >> shift at out[raster[p]];
// the exact reader takes what the fast path refuses. The count, or -1.
__attribute__((always_inline)) inline int ReadBlockMb(MbBits &m, Bitstream *bs, int nc, int max,
                                                      const uint8_t *raster, const int32_t *scale, int32_t round,
                                                      int32_t shift, int32_t *out) {
  const int start = m.c.pos;
  int count;
  if (start <= m.limit && (m.c.Load(), true) &&
      cavlc_detail::CavlcBlockCore(m.c, nc, max, &count, [=](int, int level, int p) {
        out[raster[p]] = (level * scale[p] + round) >> shift;
      }))
    return count;
  bs->bitpos = start;
  const int n = ReadBlockExact(bs, nc, max, raster, scale, round, shift, out);
  m.c.pos = bs->bitpos;
  return n;
}

// nC from the counts a and b of the left and upper blocks (-1: unavailable),
// by a & 31 and b & 31 (counts are at most 16).
struct NcTable {
  int8_t nc[32][32];
  NcTable() {
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) {
        const int a = i == 31 ? -1 : i, b = j == 31 ? -1 : j;
        const int sum = (a < 0 ? 0 : a) + (b < 0 ? 0 : b);
        nc[i][j] = int8_t(a >= 0 && b >= 0 ? (sum + 1) >> 1 : sum);
      }
  }
};
const NcTable kNcOf;

// The coefficient counts of an N x N grid of blocks (luma, or one chroma
// component) with the column left and the row above from the neighbouring
// macroblocks, -1 where they are unavailable: the nC of each block.
template <int N>
struct NcGrid {
  int8_t g[(N + 1) * (N + 1)];
  NcGrid(const frameparam *fp, const macroblock *mb, int base) {
    std::memset(g, 0, sizeof g);
    if (mb->avail_a) {
      const int32_t *a = Nz(fp, mb->addr_a) + base;
      for (int i = 0; i < N; ++i) g[(i + 1) * (N + 1)] = int8_t(a[i * N + N - 1]);
    } else {
      for (int i = 0; i < N; ++i) g[(i + 1) * (N + 1)] = -1;
    }
    if (mb->avail_b) {
      const int32_t *b = Nz(fp, mb->addr_b) + base + (N - 1) * N;
      for (int i = 0; i < N; ++i) g[i + 1] = int8_t(b[i]);
    } else {
      std::memset(g + 1, 0xFF, N);
    }
  }
  int Nc(int col, int row) const {
    const int a = g[(row + 1) * (N + 1) + col], b = g[row * (N + 1) + col + 1];
    return kNcOf.nc[a & 31][b & 31];
  }
  void Set(int col, int row, int n) { g[(row + 1) * (N + 1) + col + 1] = int8_t(n); }
};
}  // namespace

int ReadCoeff4x4_CAVLC_new(frameparam *, Bitstream *bs, int *levels, int *runs, int nc, int *count) {
  if (ReadCavlcBlockFast(bs, nc, *count, levels, runs, count)) return 0;
  return ReadCoeffSlow(bs, levels, runs, nc, count);
}

int PredictNnzLuma(const frameparam *fp, const macroblock *mb, int col, int row) {
  int n = 0, have = 0, sum = 0;
  if (col > 0) {
    sum += Nz(fp, mb->mb_addr)[row * 4 + col - 1];
    ++have;
  } else if (mb->avail_a) {
    sum += Nz(fp, mb->addr_a)[row * 4 + 3];
    ++have;
  }
  if (row > 0) {
    sum += Nz(fp, mb->mb_addr)[(row - 1) * 4 + col];
    ++have;
  } else if (mb->avail_b) {
    sum += Nz(fp, mb->addr_b)[12 + col];
    ++have;
  }
  n = have == 2 ? (sum + 1) >> 1 : sum;
  return n;
}

int PredictNnzChroma_YUV420_dec(const frameparam *fp, const macroblock *mb, int comp, int col,
                                int row) {
  const int base = 16 + 4 * comp;
  int have = 0, sum = 0;
  if (col > 0) {
    sum += Nz(fp, mb->mb_addr)[base + row * 2 + col - 1];
    ++have;
  } else if (mb->avail_a) {
    sum += Nz(fp, mb->addr_a)[base + row * 2 + 1];
    ++have;
  }
  if (row > 0) {
    sum += Nz(fp, mb->mb_addr)[base + col];
    ++have;
  } else if (mb->avail_b) {
    sum += Nz(fp, mb->addr_b)[base + 2 + col];
    ++have;
  }
  return have == 2 ? (sum + 1) >> 1 : sum;
}

int PredictNnzChroma_YUV444_dec(const frameparam *fp, const macroblock *mb, int comp, int col,
                                int row) {
  const int base = 16 + 16 * comp;
  int have = 0, sum = 0;
  if (col > 0) {
    sum += Nz(fp, mb->mb_addr)[base + row * 4 + col - 1];
    ++have;
  } else if (mb->avail_a) {
    sum += Nz(fp, mb->addr_a)[base + row * 4 + 3];
    ++have;
  }
  if (row > 0) {
    sum += Nz(fp, mb->mb_addr)[base + (row - 1) * 4 + col];
    ++have;
  } else if (mb->avail_b) {
    sum += Nz(fp, mb->addr_b)[base + 12 + col];
    ++have;
  }
  return have == 2 ? (sum + 1) >> 1 : sum;
}

namespace {

// Inverse 4x4 Hadamard of DC levels in raster order, then the scaling of
// H.264 8.5.10 with the flat LevelScale4x4 (16 x normAdjust at (0,0)) at qp,
// into element 0 of the 16 blocks cof[0..15] (raster order of the blocks).
// The flat factors hold whatever scaling lists are active: the system's
// encoders scale these DC levels so.
void InverseDc4x4(const int32_t c[16], int qp, int32_t (*cof)[16]) {
  int32_t f[16];
  vexa_detail::Hadamard4x4(c, f);
  const int64_t ls = 16 * dequant_coef[qp % 6][0];
  const int q6 = qp / 6;
  for (int i = 0; i < 16; ++i) {
    int64_t v = qp >= 36 ? (f[i] * ls) * (int64_t(1) << (q6 - 6))
                         : (f[i] * ls + (int64_t(1) << (5 - q6))) >> (6 - q6);
    cof[i][0] = ClampCoef(v);
  }
}

// Intra 16x16 luma DC: inverse Hadamard, then the flat scaling.
void LumaDc(frameparam *fp, macroblock *mb, const int32_t c[16]) {
  InverseDc4x4(c, mb->qp, fp->cof);
  fp->cof_any |= 0xFFFFu;
}

// 4:2:0 chroma DC: 2x2 Hadamard, then ((f x LevelScale(0,0)) << (QPc/6)) >> 5.
void ChromaDc420(frameparam *fp, int comp, int qpc, int table, const int32_t c[4]) {
  const int32_t f0 = c[0] + c[1] + c[2] + c[3], f1 = c[0] - c[1] + c[2] - c[3];
  const int32_t f2 = c[0] + c[1] - c[2] - c[3], f3 = c[0] - c[1] - c[2] + c[3];
  // The entries are positive (weight x normalisation x 64).
  const int64_t ls = int64_t(uint32_t(fp->dequant[table].t[qpc % 6][0]) >> 6) * (int64_t(1) << (qpc / 6));
  int32_t(*cof)[16] = fp->cof + 16 + 4 * comp;
  cof[0][0] = ClampCoef((f0 * ls) >> 5);
  cof[1][0] = ClampCoef((f1 * ls) >> 5);
  cof[2][0] = ClampCoef((f2 * ls) >> 5);
  cof[3][0] = ClampCoef((f3 * ls) >> 5);
  fp->cof_any |= uint64_t(0xF) << (16 + 4 * comp);
}

// The AC blocks of one chroma component (N x N of them, from nz[base] on):
// 4:2:0 in raster order, 4:4:4 by 8x8 quadrant and 4x4 block as luma.
template <int N>
int ReadChromaAc(frameparam *fp, const macroblock *mb, Bitstream *bs, int base, const CoefPlacement &plc,
                 int32_t *nz, bool unclamped, int level_max) {
  NcGrid<N> g(fp, mb, base);
  for (int b = 0; b < N * N; ++b) {
    const int col = N == 4 ? ((b >> 2) & 1) * 2 + (b & 1) : b & 1;
    const int row = N == 4 ? (b >> 3) * 2 + ((b >> 1) & 1) : b >> 1;
    const int idx = base + row * N + col;
    int count = 0;
    if (ReadBlock(bs, g.Nc(col, row), 15, plc, 0, fp->cof[idx], &count, unclamped, level_max)) return -1;
    nz[idx] = count;
    g.Set(col, row, count);
  }
  return 0;
}

}  // namespace

int ReadCBPandCoeffs(codec *c, macroblock *mb) {
  frameparam *fp = &c->fp;
  Bitstream *bs = &c->slice.bs;
  const bool intra = mb->pred_class == 0;
  if (mb->mb_type != kI16x16) {
    uint32_t code = ReadVLCSymbol(bs);
    if (bs->error || code > 47) return Err("coded_block_pattern");
    mb->cbp = kCbpFromCodeNum[code][intra ? 0 : 1];
    if (!intra && (mb->cbp & 15) && mb->all_8x8 && fp->transform_8x8_mode) {
      int64_t f = read_U_V(1, bs);
      if (f < 0) return -1;
      mb->transform_8x8 = uint8_t(f);
    }
  }
  const int cbp = mb->cbp;
  if (cbp != 0 || mb->mb_type == kI16x16) {
    int32_t dq;
    if (!ReadSeFast(bs, &dq)) dq = Se_v_read("mb_qp_delta", bs);
    if (bs->error || dq < -26 || dq > 25) return Err("mb_qp_delta");
    mb->delta_quant = dq;
    if (dq) mb->flag_bits |= 2;
    fp->qp = (fp->qp + dq + 52) % 52;
  }
  mb->qp = fp->qp;
  int32_t *nz = Nz(fp, mb->mb_addr);
  if (fp->nz_per_mb == 24)
    vexa_detail::ZeroBytes<sizeof(int32_t) * 24>(nz);
  else
    std::memset(nz, 0, sizeof(int32_t) * size_t(fp->nz_per_mb));
  const int qp = mb->qp, q6 = qp / 6;
  const int tY = intra ? kDqIntraY4 : kDqInterY4;
  if (mb->mb_type == kI16x16 || (cbp & 15)) {
    NcGrid<4> grid(fp, mb, 0);
    if (mb->mb_type == kI16x16) {
      int count = 0;
      int32_t dc[16] = {0};
      if (ReadBlock(bs, grid.Nc(0, 0), 16, CoefPlacement{kZigzag4x4, nullptr, 0, 0, nullptr}, 0, dc, &count))
        return -1;
      LumaDc(fp, mb, dc);
    }
    // Luma blocks, 8x8 quadrants in raster order, 4x4 blocks raster within each.
    if (cbp & 15) {
      const bool i16 = mb->mb_type == kI16x16, t8 = mb->transform_8x8 && !i16;
      const int32_t *entry4 = fp->dequant[tY].t[qp % 6];
      const int32_t *entry8 = fp->dequant[intra ? kDqIntraY8 : kDqInterY8].t[qp % 6];
      const int start = i16 ? 1 : 0;
      const CoefPlacement pl4{kZigzag4x4 + start, entry4 + start, 1 << (9 - q6), 10 - q6, nullptr};
      const bool unclamped4 = (fp->dequant[tY].unclamped >> qp) & 1;
      const bool unclamped8 = (fp->dequant[intra ? kDqIntraY8 : kDqInterY8].unclamped >> qp) & 1;
      const int lim4 = kFastLevels.m[0][10 - q6], lim8 = kFastLevels.m[1][12 - q6];
      // Coefficient k of 4x4 read b4 is delivery position 16 * b4 + k of the 8x8 block.
      const CoefPlacement pl8{kCavlc8x8.r, entry8, 1 << (11 - q6), 12 - q6, nullptr};
      // Column and row of block b4 of quadrant b8 at 4 * b8 + b4: col | row << 2.
      static constexpr uint8_t kAt[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
      if (bs->bitpos >= 0 && (t8 ? unclamped8 : unclamped4)) {
        // The common case: one bit cache for the luma blocks, one placement
        // for 4x4 and 8x8 (an 8x8 block's reads step through its delivery
        // positions).
        MbBits bits(bs);
        const uint8_t *raster = t8 ? pl8.raster : pl4.raster;
        const int32_t *scale = t8 ? pl8.scale : pl4.scale;
        const int32_t round = t8 ? pl8.round : pl4.round, shift = t8 ? pl8.shift : pl4.shift;
        const int step = t8 ? 16 : 0, max = t8 ? 16 : 16 - start;
        for (unsigned m = unsigned(cbp) & 15; m; m &= m - 1) {
          const int b8 = __builtin_ctz(m);
          for (int b4 = 0; b4 < 4; ++b4) {
            const int blk = kAt[4 * b8 + b4], col = blk & 3, row = blk >> 2;
            int32_t *out = t8 ? fp->cof8[b8] : fp->cof[blk];
            const int count = ReadBlockMb(bits, bs, grid.Nc(col, row), max, raster + step * b4, scale + step * b4,
                                          round, shift, out);
            if (count < 0) return -1;
            if (count) {
              if (t8) {
                mb->coded8x8 |= 1u << b8;
              } else {
                fp->cof_any |= uint64_t(1) << blk;
                mb->coded4x4 |= 1u << blk;
              }
            }
            nz[blk] = count;
            grid.Set(col, row, count);
          }
        }
        bs->bitpos = bits.c.pos;
      } else {
        for (unsigned m = unsigned(cbp) & 15; m; m &= m - 1) {
          const int b8 = __builtin_ctz(m);
          for (int b4 = 0; b4 < 4; ++b4) {
            const int blk = kAt[4 * b8 + b4], col = blk & 3, row = blk >> 2;
            int count = 0;
            if (t8) {
              if (ReadBlock(bs, grid.Nc(col, row), 16, pl8, 16 * b4, fp->cof8[b8], &count, unclamped8, lim8))
                return -1;
              if (count) mb->coded8x8 |= 1u << b8;
            } else {
              if (ReadBlock(bs, grid.Nc(col, row), 16 - start, pl4, 0, fp->cof[blk], &count, unclamped4, lim4))
                return -1;
              // Blocks without levels stay zero: the reconstruction copies them.
              if (count) {
                fp->cof_any |= uint64_t(1) << blk;
                mb->coded4x4 |= 1u << blk;
              }
            }
            nz[blk] = count;
            grid.Set(col, row, count);
          }
        }
      }
    }
  }
  // Chroma: the DC of Cb and Cr, then their AC blocks (4:2:0: four each;
  // 4:4:4: sixteen each, by 8x8 quadrant and 4x4 block as luma).
  const int cpat = cbp >> 4;
  const int qpi0 = qp + fp->chroma_qp_offset[0];
  mb->qpc[0] = kChromaQp[qpi0 < 0 ? 0 : qpi0 > 51 ? 51 : qpi0];
  if (fp->chroma_qp_offset[1] == fp->chroma_qp_offset[0]) {
    mb->qpc[1] = mb->qpc[0];
  } else {
    const int qpi1 = qp + fp->chroma_qp_offset[1];
    mb->qpc[1] = kChromaQp[qpi1 < 0 ? 0 : qpi1 > 51 ? 51 : qpi1];
  }
  if (!cpat) return bs->error ? -1 : 0;
  const bool c444 = fp->chroma_format == 1;
  if (!c444 && bs->bitpos >= 0) {
    const int t0 = intra ? kDqIntraCb4 : kDqInterCb4, t1 = intra ? kDqIntraCr4 : kDqInterCr4;
    const int qc0 = mb->qpc[0], qc1 = mb->qpc[1];
    if ((fp->dequant[t0].unclamped >> qc0) & (fp->dequant[t1].unclamped >> qc1) & 1) {
      // 4:2:0 with one bit cache: the DC of Cb and Cr, then the AC blocks.
      MbBits bits(bs);
      int32_t dc[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
      for (int comp = 0; comp < 2; ++comp)
        if (ReadBlockMb(bits, bs, -1, 4, kRaster2x2, kUnitScale, 0, 0, dc[comp]) < 0) return -1;
      bs->bitpos = bits.c.pos;
      ChromaDc420(fp, 0, qc0, t0, dc[0]);
      ChromaDc420(fp, 1, qc1, t1, dc[1]);
      if (cpat & 2) {
        for (int comp = 0; comp < 2; ++comp) {
          const int qpc = comp ? qc1 : qc0;
          const int32_t *scale = fp->dequant[comp ? t1 : t0].t[qpc % 6] + 1;
          const int32_t round = 1 << (9 - qpc / 6), shift = 10 - qpc / 6;
          const int base = 16 + 4 * comp;
          NcGrid<2> g(fp, mb, base);
          for (int b = 0; b < 4; ++b) {
            const int col = b & 1, row = b >> 1;
            const int count =
                ReadBlockMb(bits, bs, g.Nc(col, row), 15, kZigzag4x4 + 1, scale, round, shift, fp->cof[base + b]);
            if (count < 0) return -1;
            nz[base + b] = count;
            g.Set(col, row, count);
          }
        }
        bs->bitpos = bits.c.pos;
      }
      return bs->error ? -1 : 0;
    }
  }
  for (int comp = 0; comp < 2; ++comp) {
    const int table = comp == 0 ? (intra ? kDqIntraCb4 : kDqInterCb4)
                                : (intra ? kDqIntraCr4 : kDqInterCr4);
    int count = 0;
    if (c444) {
      int32_t dc[16] = {0};
      if (ReadBlock(bs, kNcChromaDc444, 16, CoefPlacement{kZigzag4x4, nullptr, 0, 0, nullptr}, 0, dc, &count))
        return -1;
      DequantChromaDc444(fp, comp, mb->qpc[comp], dc);
    } else {
      int32_t dc[4] = {0, 0, 0, 0};
      if (ReadBlock(bs, -1, 4, CoefPlacement{kRaster2x2, nullptr, 0, 0, nullptr}, 0, dc, &count)) return -1;
      ChromaDc420(fp, comp, mb->qpc[comp], table, dc);
    }
  }
  if (cpat & 2) {
    for (int comp = 0; comp < 2; ++comp) {
      const int table = comp == 0 ? (intra ? kDqIntraCb4 : kDqInterCb4)
                                  : (intra ? kDqIntraCr4 : kDqInterCr4);
      const int qpc = mb->qpc[comp];
      const CoefPlacement plc{kZigzag4x4 + 1, fp->dequant[table].t[qpc % 6] + 1, 1 << (9 - qpc / 6),
                              10 - qpc / 6, nullptr};
      const bool unclamped = (fp->dequant[table].unclamped >> qpc) & 1;
      const int lim = kFastLevels.m[0][10 - qpc / 6];
      const int r = c444 ? ReadChromaAc<4>(fp, mb, bs, 16 + 16 * comp, plc, nz, unclamped, lim)
                         : ReadChromaAc<2>(fp, mb, bs, 16 + 4 * comp, plc, nz, unclamped, lim);
      if (r) return -1;
    }
  }
  return bs->error ? -1 : 0;
}

int ReadMb_I(codec *c, macroblock *mb) {
  Bitstream *bs = &c->slice.bs;
  uint32_t t = ReadVLCSymbol(bs);
  if (bs->error) return -1;
  return ReadMbIntraInP(c, mb, t);
}

int ReadMbIntraInP(codec *c, macroblock *mb, uint32_t t) {
  frameparam *fp = &c->fp;
  Bitstream *bs = &c->slice.bs;
  if (t >= 25) return Err("I_PCM and unknown macroblock types are not supported");
  mb->qp = fp->qp;
  mb->pred_class = 0;
  mb->flag_bits |= 1;
  uint8_t **map = fp->ipredmode;
  const int bx = fp->block_x, by = fp->block_y;
  if (t >= 1) {
    mb->mb_type = kI16x16;
    mb->i16mode = int((t - 1) % 4);
    static const int kCbp[6] = {0, 16, 32, 15, 31, 47};
    mb->cbp = kCbp[(t - 1) / 4];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) map[by + 1 + j][bx + 1 + i] = 2;
  } else {
    mb->transform_8x8 = 0;
    if (fp->transform_8x8_mode) {
      int64_t f = read_U_V(1, bs);
      if (f < 0) return -1;
      mb->transform_8x8 = uint8_t(f);
    }
    mb->mb_type = mb->transform_8x8 ? kI8x8 : kI4x4;
    for (int b8 = 0; b8 < 4; ++b8) {
      const int n = mb->transform_8x8 ? 1 : 4;
      for (int b4 = 0; b4 < n; ++b4) {
        const int col = (b8 & 1) * 2 + (b4 & 1), row = (b8 >> 1) * 2 + (b4 >> 1);
        const int pred = PredIntraMode(map, mb, bx, by, col, row);
        const int rem = ReadIntraPredMode(bs);
        if (rem < -1) return -1;
        StoreIntraMode(map, bx, by, col, row, pred, rem, mb->transform_8x8);
      }
    }
  }
  uint32_t cm = ReadVLCSymbol(bs);
  if (bs->error || cm > 3) return Err("intra_chroma_pred_mode");
  mb->c_ipred_mode = int(cm);
  return ReadCBPandCoeffs(c, mb);
}

void DequantLumaDc(frameparam *fp, macroblock *mb, const int32_t c[16]) { LumaDc(fp, mb, c); }
void DequantChromaDc444(frameparam *fp, int comp, int qpc, const int32_t c[16]) {
  InverseDc4x4(c, qpc, fp->cof + 16 + 16 * comp);
  fp->cof_any |= uint64_t(0xFFFF) << (16 + 16 * comp);
}
void DequantChromaDc420(frameparam *fp, int comp, int qpc, int table, const int32_t c[4]) {
  ChromaDc420(fp, comp, qpc, table, c);
}

}  // namespace vexa
