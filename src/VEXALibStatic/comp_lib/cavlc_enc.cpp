#include "cavlc_enc.h"

#include <cassert>
#include <cstdlib>

#include "bitstream_enc.h"
#include "cavlc_tables.h"
#include "scan_tables.h"

namespace vexa {

static inline int Put(syntaxelement *se, uint32_t code, int len, Bitstream *bs) {
  se->len = len;
  se->inf = static_cast<int32_t>(code);
  if (len > 0) WriteBits(code, static_cast<uint32_t>(len), bs);
  return len;
}

int WriteSyntaxElement_VLC(syntaxelement *se, Bitstream *bs) {
  return Put(se, static_cast<uint32_t>(se->value1), se->value2, bs);
}

int WriteSyntaxElement_NumCoeffTrailingOnes(syntaxelement *se, Bitstream *bs) {
  const int total = se->value1;
  const int t1 = se->value2;
  const int tab = se->len;
  assert(total >= 0 && total <= 16 && t1 >= 0 && t1 <= 3 && tab >= 0 && tab <= 3);
  if (tab == 3) {
    // nC >= 8: 6-bit fixed-length code, 000011 for an empty block.
    const uint32_t code = total == 0 ? 3u : static_cast<uint32_t>(((total - 1) << 2) | t1);
    return Put(se, code, 6, bs);
  }
  return Put(se, kCoeffTokenCode[tab][t1][total], kCoeffTokenLen[tab][t1][total], bs);
}

int WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(syntaxelement *se, Bitstream *bs) {
  const int total = se->value1;
  const int t1 = se->value2;
  assert(total >= 0 && total <= 4 && t1 >= 0 && t1 <= 3);
  return Put(se, kCoeffTokenChromaDcCode[t1][total], kCoeffTokenChromaDcLen[t1][total], bs);
}

int WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(syntaxelement *se, Bitstream *bs) {
  const int total = se->value1;
  const int t1 = se->value2;
  assert(total >= 0 && total <= 16 && t1 >= 0 && t1 <= 3);
  return Put(se, kCoeffTokenCode[0][t1][total], kCoeffTokenLen[0][t1][total], bs);
}

int WriteSyntaxElement_TotalZeros(syntaxelement *se, Bitstream *bs) {
  const int tab = se->len;
  const int zeros = se->value1;
  assert(tab >= 0 && tab < 15 && zeros >= 0 && zeros <= 15 - tab);
  return Put(se, kTotalZerosCode[tab][zeros], kTotalZerosLen[tab][zeros], bs);
}

int WriteSyntaxElement_TotalZerosChromaDC_YUV420(syntaxelement *se, Bitstream *bs) {
  const int tab = se->len;
  const int zeros = se->value1;
  assert(tab >= 0 && tab < 3 && zeros >= 0 && zeros <= 3 - tab);
  return Put(se, kTotalZerosChromaDcCode[tab][zeros], kTotalZerosChromaDcLen[tab][zeros], bs);
}

int WriteSyntaxElement_TotalZerosChromaDC_YUV444(syntaxelement *se, Bitstream *bs) {
  return WriteSyntaxElement_TotalZeros(se, bs);
}

int WriteSyntaxElement_Run(syntaxelement *se, Bitstream *bs) {
  const int tab = se->len;
  const int run = se->value1;
  assert(tab >= 0 && tab < 7 && run >= 0 && run < 15 && (tab == 6 || run <= tab + 1));
  return Put(se, kRunBeforeCode[tab][run], kRunBeforeLen[tab][run], bs);
}

static void ReportClamp(Bitstream *bs) {
  bs->errors++;
  StoreErrorIntern(__FILE__, __LINE__, "CAVLC level beyond the escape range, clamped", 1000);
}

// The code of a level (nonzero) with suffix length n (0 to 6) and its
// length in *len; levels beyond the escape range are clamped and reported.
// Suffix length 0: prefixes 0-13 carry the level directly, 14 takes a 4-bit
// suffix and 15 the 12-bit escape. Longer prefixes are not written: not every
// profile and decoder accepts them.
static inline uint32_t LevelCode(int level, int n, int *len, Bitstream *bs) {
  assert(n >= 0 && n <= 6);
  const int sign = level < 0 ? 1 : 0;
  int m = std::abs(level);
  assert(m >= 1);
  if (n == 0) {
    if (m > 2063) {
      ReportClamp(bs);
      m = 2063;
    }
    if (m <= 7) {
      *len = 2 * m - 1 + sign;
      return 1;
    }
    if (m <= 15) {
      *len = 19;
      return static_cast<uint32_t>((1 << 4) | (2 * m - 16 + sign));
    }
    *len = 28;
    return static_cast<uint32_t>((1 << 12) | (2 * m - 32 + sign));
  }
  const int limit = (15 << (n - 1)) + 1;
  if (m < limit) {
    const int prefix = (m - 1) >> (n - 1);
    const int suffix = (((m - 1) & ((1 << (n - 1)) - 1)) << 1) | sign;
    // prefix zeros, a one, n suffix bits: at most 14 + 1 + 6 bits.
    *len = prefix + 1 + n;
    return static_cast<uint32_t>((1 << n) | suffix);
  }
  if (m > limit + 2047) {
    ReportClamp(bs);
    m = limit + 2047;
  }
  *len = 28;
  return static_cast<uint32_t>((1 << 12) | (2 * (m - limit) + sign));
}

int WriteSyntaxElement_Level_VLC1(syntaxelement *se, Bitstream *bs) {
  int len;
  const uint32_t code = LevelCode(se->value1, 0, &len, bs);
  return Put(se, code, len, bs);
}

int WriteSyntaxElement_Level_VLCN(syntaxelement *se, int n, Bitstream *bs) {
  assert(n >= 1 && n <= 6);
  int len;
  const uint32_t code = LevelCode(se->value1, n, &len, bs);
  return Put(se, code, len, bs);
}

namespace {

// The codes of the block writer as code << 5 | length.
struct BlockCodes {
  // coeff_token by nC (0-16), TrailingOnes and TotalCoeff.
  uint16_t token[17][4][17];
  uint16_t token_dc420[4][5];
  uint16_t zeros[15][16];  // total_zeros by TotalCoeff - 1
  uint16_t zeros_dc420[3][4];
  uint16_t run[16][16];    // run_before by zerosLeft (row 0 unused) and run
  BlockCodes() {
    for (int nc = 0; nc <= 16; ++nc) {
      const int tab = CoeffTokenTableIndex(nc);
      for (int t1 = 0; t1 < 4; ++t1)
        for (int total = 0; total <= 16; ++total) {
          if (tab == 3) {
            // nC >= 8: 6-bit fixed-length code, 000011 for an empty block.
            const int code = total == 0 ? 3 : ((total - 1) << 2) | t1;
            token[nc][t1][total] = static_cast<uint16_t>(code << 5 | 6);
          } else {
            token[nc][t1][total] =
                static_cast<uint16_t>(kCoeffTokenCode[tab][t1][total] << 5 | kCoeffTokenLen[tab][t1][total]);
          }
        }
    }
    for (int t1 = 0; t1 < 4; ++t1)
      for (int total = 0; total <= 4; ++total)
        token_dc420[t1][total] =
            static_cast<uint16_t>(kCoeffTokenChromaDcCode[t1][total] << 5 | kCoeffTokenChromaDcLen[t1][total]);
    for (int t = 0; t < 15; ++t)
      for (int z = 0; z < 16; ++z) zeros[t][z] = static_cast<uint16_t>(kTotalZerosCode[t][z] << 5 | kTotalZerosLen[t][z]);
    for (int t = 0; t < 3; ++t)
      for (int z = 0; z < 4; ++z)
        zeros_dc420[t][z] = static_cast<uint16_t>(kTotalZerosChromaDcCode[t][z] << 5 | kTotalZerosChromaDcLen[t][z]);
    for (int zl = 0; zl < 16; ++zl) {
      const int t = zl < 7 ? zl - 1 : 6;
      for (int r = 0; r < 16; ++r)
        run[zl][r] = zl && r < 15 ? static_cast<uint16_t>(kRunBeforeCode[t][r] << 5 | kRunBeforeLen[t][r]) : 0;
    }
  }
};
const BlockCodes kBlockCodes;

// One bit per 16-bit lane of a and b (masks of all ones or all zeros).
inline uint32_t LaneMask16(__m128i a, __m128i b) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// One block into the register: luma and AC blocks (and 4:4:4 chroma DC, whose
// codes are those of nC 0), or 4:2:0 chroma DC. nc: nC (0 for chroma DC).
// Returns total_coeff.
template <bool kDc420>
__attribute__((always_inline)) inline int PutBlock(BitRegister &out, const int16_t *levels, const int16_t *runs,
                                                   int nc, int max_coeff) {
  // The list's length, its trailing ones and signs and the sum of its runs
  // from vector masks over the first 16 entries (what follows the ending 0
  // is not read).
  const __m128i z = _mm_setzero_si128();
  const __m128i la = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
  const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
  const int total = __builtin_ctz(LaneMask16(_mm_cmpeq_epi16(la, z), _mm_cmpeq_epi16(lb, z)) | 0x10000u);
  assert(total <= (kDc420 ? 4 : 16));
  nc = nc < 0 ? 0 : nc > 16 ? 16 : nc;  // the rows of nC 0 and 16 stand for all below and above
  if (total == 0) {
    const uint32_t e = kDc420 ? kBlockCodes.token_dc420[0][0] : kBlockCodes.token[nc][0][0];
    out.Put(e >> 5, static_cast<int>(e & 31));
    return 0;
  }
  const __m128i one = _mm_set1_epi16(1), minus_one = _mm_set1_epi16(-1);
  const uint32_t ones = LaneMask16(_mm_or_si128(_mm_cmpeq_epi16(la, one), _mm_cmpeq_epi16(la, minus_one)),
                                  _mm_or_si128(_mm_cmpeq_epi16(lb, one), _mm_cmpeq_epi16(lb, minus_one)));
  // The run of ones ending at the last level, at the top of a word.
  int t1 = __builtin_clz(~(ones << (32 - total)));
  t1 = t1 < 3 ? t1 : 3;
  const uint32_t negative = LaneMask16(_mm_cmplt_epi16(la, z), _mm_cmplt_epi16(lb, z));
  const __m128i idx_a = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), idx_b = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i n = _mm_set1_epi16(static_cast<int16_t>(total));
  const __m128i ra = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs)), _mm_cmpgt_epi16(n, idx_a));
  const __m128i rb =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + 8)), _mm_cmpgt_epi16(n, idx_b));
  const __m128i sum = _mm_madd_epi16(_mm_add_epi16(ra, rb), _mm_set1_epi16(1));
  const __m128i s2 = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  const int zeros = _mm_cvtsi128_si32(_mm_add_epi32(s2, _mm_shuffle_epi32(s2, 0xB1)));
  assert(zeros >= 0);

  // coeff_token and the trailing-one signs (last coefficient first) as one code.
  {
    const uint32_t e = kDc420 ? kBlockCodes.token_dc420[t1][total] : kBlockCodes.token[nc][t1][total];
    const uint32_t signs = (negative >> (total - t1)) & ((1u << t1) - 1);
    out.Put(((e >> 5) << t1) | signs, static_cast<int>(e & 31) + t1);
  }

  // Level codes: levelCode = 2 |level| - 2 + sign, 2 less for the first level
  // after fewer than three trailing ones. A prefix below 15 (14 with suffix
  // length 0) carries it directly; longer codes take LevelCode.
  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  int adjust = t1 < 3 ? 2 : 0;
  for (int k = total - 1 - t1; k >= 0; --k) {
    const int level = levels[k];
    const int m = level < 0 ? -level : level;
    const int code_num = 2 * m - 2 + (level < 0) - adjust;
    const int prefix = code_num >> suffix_length;
    if (prefix < (suffix_length ? 15 : 14)) {
      out.Put(static_cast<uint32_t>((1 << suffix_length) | (code_num & ((1 << suffix_length) - 1))),
              prefix + 1 + suffix_length);
    } else {
      const int lev = adjust ? (level > 0 ? level - 1 : level + 1) : level;
      int len;
      const uint32_t code = LevelCode(lev, suffix_length, &len, out.bs);
      out.Put(code, len);
    }
    adjust = 0;
    if (suffix_length == 0) suffix_length = 1;
    if (m > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }

  // total_zeros and the runs gathered in one word (fewer than 64 bits).
  if (total < max_coeff) {
    const uint32_t e = kDc420 ? kBlockCodes.zeros_dc420[total - 1][zeros] : kBlockCodes.zeros[total - 1][zeros];
    uint64_t bits = e >> 5;
    int len = static_cast<int>(e & 31);
    int zeros_left = zeros;
    for (int k = total - 1; k > 0 && zeros_left > 0; --k) {
      const int run = runs[k];
      assert(run >= 0 && run < 15 && (zeros_left > 6 || run <= zeros_left));
      const uint32_t r = kBlockCodes.run[zeros_left][run];
      bits = (bits << (r & 31)) | (r >> 5);
      len += static_cast<int>(r & 31);
      zeros_left -= run;
    }
    if (len > 32) {
      out.Put(static_cast<uint32_t>(bits >> 32), len - 32);
      len = 32;
    }
    out.Put(static_cast<uint32_t>(bits), len);
  }
  return total;
}

}  // namespace

const cavlc_block_coder kCavlcLumaCoder = {WriteSyntaxElement_NumCoeffTrailingOnes, WriteSyntaxElement_TotalZeros};
const cavlc_block_coder kCavlcChromaDc420Coder = {WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420,
                                                  WriteSyntaxElement_TotalZerosChromaDC_YUV420};
const cavlc_block_coder kCavlcChromaDc444Coder = {WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444,
                                                  WriteSyntaxElement_TotalZerosChromaDC_YUV444};

int WriteCoeff4x4_CAVLC(const cavlc_block_coder &coder, Bitstream *bs, const int16_t *levels, const int16_t *runs,
                        int table_index, int &count) {
  assert(&coder == &kCavlcLumaCoder || &coder == &kCavlcChromaDc420Coder || &coder == &kCavlcChromaDc444Coder);
  assert(table_index >= 0 && table_index <= 3);
  static const uint8_t kNcOfTable[4] = {0, 2, 4, 8};
  BitRegister out(bs);
  if (&coder == &kCavlcChromaDc420Coder)
    count = PutBlock<true>(out, levels, runs, 0, count);
  else  // 4:4:4 chroma DC takes the codes of table 0 whatever the index
    count = PutBlock<false>(out, levels, runs, &coder == &kCavlcLumaCoder ? kNcOfTable[table_index] : 0, count);
  out.Close();
  return out.Bits();
}

const ScanBitTables kScanBits4x4 = [] {
  ScanBitTables t{};
  for (int k = 0; k < 16; ++k) {
    const int r = kZigzag4x4[k];
    for (int m = 0; m < 256; ++m) {
      if (r < 8 && ((m >> r) & 1)) t.lo[m] = static_cast<uint16_t>(t.lo[m] | (1 << k));
      if (r >= 8 && ((m >> (r - 8)) & 1)) t.hi[m] = static_cast<uint16_t>(t.hi[m] | (1 << k));
    }
  }
  return t;
}();

// The levels visited by their scan bits; a run is the gap before a bit.
void MakeCoeffList4x4(const int16_t *lev, int first, int16_t *level, int16_t *run) {
  uint32_t scan = ScanBits4x4(NonzeroRaster4x4(lev) & (first ? ~1u : ~0u));  // scan position 0 is raster 0
  int n = 0;
  for (int prev = first - 1; scan; scan &= scan - 1, ++n) {
    const int k = __builtin_ctz(scan);
    level[n] = lev[kZigzag4x4[k]];
    run[n] = static_cast<int16_t>(k - prev - 1);
    prev = k;
  }
  level[n] = 0;
  run[n] = 0;
  level[kCoeffListCount] = static_cast<int16_t>(n);
}

const uint8_t kLumaBlockCol[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t kLumaBlockRow[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

static inline int Combine(bool has_left, int left, bool has_up, int up) {
  if (has_left && has_up) return (left + up + 1) >> 1;
  if (has_left) return left;
  if (has_up) return up;
  return 0;
}

int PredictNnzChroma_YUV444(frameparam *fp, macroblock *mb, int c, int r) {
  const int *cur = NnzOfMb(fp, mb->mb_addr);
  bool has_left = true, has_up = true;
  int left = 0, up = 0;
  if (c > 0) left = cur[r * 4 + c - 1];
  else if (mb->avail_a) left = NnzOfMb(fp, mb->addr_a)[r * 4 + 3];
  else has_left = false;
  const int first_row = r < 8 ? 4 : 8;
  if (r > first_row) up = cur[(r - 1) * 4 + c];
  else if (mb->avail_b) up = NnzOfMb(fp, mb->addr_b)[(first_row + 3) * 4 + c];
  else has_up = false;
  return Combine(has_left, left, has_up, up);
}

namespace {

// nC of luma block (c, r) from the counts of the current macroblock and
// those beside it: left[r] and up[c] are the counts left of column 0 and
// above row 0 where that neighbour is present.
struct LumaNeighbourCounts {
  bool has_left, has_up;
  int left[4] = {0, 0, 0, 0}, up[4] = {0, 0, 0, 0};
  LumaNeighbourCounts(frameparam *fp, const macroblock *mb) : has_left(mb->avail_a), has_up(mb->avail_b) {
    if (has_left) {
      const int *a = NnzOfMb(fp, mb->addr_a);
      for (int r = 0; r < 4; ++r) left[r] = a[r * 4 + 3];
    }
    if (has_up) {
      const int *b = NnzOfMb(fp, mb->addr_b) + 12;
      for (int c = 0; c < 4; ++c) up[c] = b[c];
    }
  }
};

inline int LumaNc(const int *cur, const LumaNeighbourCounts &nb, int c, int r) {
  return Combine(c || nb.has_left, c ? cur[r * 4 + c - 1] : nb.left[r], r || nb.has_up,
                 r ? cur[(r - 1) * 4 + c] : nb.up[c]);
}

}  // namespace

// The writers below work on a copy of the register, which the compiler
// can keep in registers (the caller's may be aliased by the byte stores).
void PutCoeffsLuma(BitRegister &reg, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  const int cbp = mb->cbp & 15;
  if (!cbp) return;
  BitRegister out = reg;
  const LumaNeighbourCounts nb(fp, mb);
  const int16_t(*levels)[4][kCoeffListSize] = mb->transform_8x8 ? l->luma8_level : l->luma_level;
  const int16_t(*runs)[4][kCoeffListSize] = mb->transform_8x8 ? l->luma8_run : l->luma_run;
  for (int i = 0; i < 4; ++i) {
    if (!(cbp & (1 << i))) continue;
    for (int j = 0; j < 4; ++j) {
      const int c = kLumaBlockCol[4 * i + j];
      const int r = kLumaBlockRow[4 * i + j];
      nz[r * 4 + c] = PutBlock<false>(out, levels[i][j], runs[i][j], LumaNc(nz, nb, c, r), 16);
    }
  }
  reg = out;
}

// The DC block is predicted as block (0, 0) but its count is not kept: the
// neighbours of later blocks count only AC coefficients, as H.264 defines
// total_coeff of an Intra 16x16 luma block.
void PutCoeffsLuma16x16(BitRegister &reg, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  BitRegister out = reg;
  const LumaNeighbourCounts nb(fp, mb);
  PutBlock<false>(out, l->dc_level, l->dc_run, Combine(nb.has_left, nb.left[0], nb.has_up, nb.up[0]), 16);
  for (int k = 0; k < 16; ++k) nz[k] = 0;
  if (mb->cbp & 15) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        const int c = kLumaBlockCol[4 * i + j];
        const int r = kLumaBlockRow[4 * i + j];
        nz[r * 4 + c] = PutBlock<false>(out, l->luma_level[i][j], l->luma_run[i][j], LumaNc(nz, nb, c, r), 15);
      }
    }
  }
  reg = out;
}

void PutCoeffsChroma(BitRegister &reg, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l) {
  const int chroma = (mb->cbp >> 4) & 3;
  if (chroma == 0) return;
  BitRegister out = reg;
  const bool yuv444 = fp->chroma_format == 1;
  for (int comp = 0; comp < 2; ++comp) {
    if (yuv444)
      PutBlock<false>(out, l->chroma_dc_level[comp], l->chroma_dc_run[comp], 0, 16);
    else
      PutBlock<true>(out, l->chroma_dc_level[comp], l->chroma_dc_run[comp], 0, 4);
  }
  int *nz = NnzOfMb(fp, mb->mb_addr);
  if (chroma != 2) {
    reg = out;
    return;
  }
  if (!yuv444) {
    // Rows 4 and 5 of the count table, columns 0-1 Cb and 2-3 Cr.
    int left[2] = {0, 0}, up[4] = {0, 0, 0, 0};
    if (mb->avail_b) {
      const int *b = NnzOfMb(fp, mb->addr_b) + 5 * 4;
      for (int c = 0; c < 4; ++c) up[c] = b[c];
    }
    for (int g = 0; g < 2; ++g) {
      if (mb->avail_a) {
        const int *a = NnzOfMb(fp, mb->addr_a);
        left[0] = a[4 * 4 + 2 * g + 1];
        left[1] = a[5 * 4 + 2 * g + 1];
      }
      for (int b = 0; b < 4; ++b) {
        const int c = 2 * g + (b & 1), r = 4 + (b >> 1);
        const int nc = Combine((b & 1) || mb->avail_a, (b & 1) ? nz[r * 4 + c - 1] : left[b >> 1],
                               (b >> 1) || mb->avail_b, (b >> 1) ? nz[4 * 4 + c] : up[c]);
        nz[r * 4 + c] = PutBlock<false>(out, l->chroma_ac_level[g][b], l->chroma_ac_run[g][b], nc, 15);
      }
    }
    reg = out;
    return;
  }
  for (int g = 0; g < 8; ++g) {
    for (int b = 0; b < 4; ++b) {
      const int c = 2 * (g & 1) + (b & 1);
      const int r = 4 + 2 * (g >> 1) + (b >> 1);
      nz[r * 4 + c] = PutBlock<false>(out, l->chroma_ac_level[g][b], l->chroma_ac_run[g][b],
                                      PredictNnzChroma_YUV444(fp, mb, c, r), 15);
    }
  }
  reg = out;
}

int WriteCoeffsLuma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  BitRegister out(bs);
  PutCoeffsLuma(out, fp, mb, l);
  out.Close();
  return out.Bits();
}

int WriteCoeffsLuma16x16(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  BitRegister out(bs);
  PutCoeffsLuma16x16(out, fp, mb, l);
  out.Close();
  return out.Bits();
}

int WriteCoeffsChroma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  BitRegister out(bs);
  PutCoeffsChroma(out, fp, mb, l);
  out.Close();
  return out.Bits();
}

}  // namespace vexa
