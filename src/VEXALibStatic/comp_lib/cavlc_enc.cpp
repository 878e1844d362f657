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
// Codes of one block gathered in a register and handed to the writer 32
// bits at a time; fewer than 32 bits wait between appends.
struct BlockBits {
  Bitstream *bs;
  uint64_t bits = 0;
  int n = 0;
  void Append(uint32_t code, int len) {  // len 0 to 28
    bits = (bits << len) | code;
    n += len;
    if (n >= 32) {
      n -= 32;
      WriteBits(static_cast<uint32_t>(bits >> n), 32, bs);
      bits &= (uint64_t{1} << n) - 1;
    }
  }
  void Flush() {
    if (n) WriteBits(static_cast<uint32_t>(bits), static_cast<uint32_t>(n), bs);
    bits = 0;
    n = 0;
  }
};
}  // namespace

const cavlc_block_coder kCavlcLumaCoder = {WriteSyntaxElement_NumCoeffTrailingOnes, WriteSyntaxElement_TotalZeros};
const cavlc_block_coder kCavlcChromaDc420Coder = {WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420,
                                                  WriteSyntaxElement_TotalZerosChromaDC_YUV420};
const cavlc_block_coder kCavlcChromaDc444Coder = {WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444,
                                                  WriteSyntaxElement_TotalZerosChromaDC_YUV444};

int WriteCoeff4x4_CAVLC(const cavlc_block_coder &coder, Bitstream *bs, const int16_t *levels, const int16_t *runs,
                        int table_index, int &count) {
  const int max_coeff = count;
  // The list's length, its trailing ones and signs and the sum of its runs
  // from vector masks over the first 16 entries (what follows the ending 0
  // is not read).
  const __m128i z = _mm_setzero_si128();
  const __m128i la = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels));
  const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(levels + 8));
  auto mask = [](__m128i a, __m128i b) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))); };
  const int total = __builtin_ctz(mask(_mm_cmpeq_epi16(la, z), _mm_cmpeq_epi16(lb, z)) | 0x10000u);
  count = total;
  const bool common = &coder == &kCavlcLumaCoder, dc420 = &coder == &kCavlcChromaDc420Coder;
  int t1 = 0, zeros = 0;
  uint32_t negative = 0;
  if (total) {
    const __m128i one = _mm_set1_epi16(1), minus_one = _mm_set1_epi16(-1);
    const uint32_t ones = mask(_mm_or_si128(_mm_cmpeq_epi16(la, one), _mm_cmpeq_epi16(la, minus_one)),
                               _mm_or_si128(_mm_cmpeq_epi16(lb, one), _mm_cmpeq_epi16(lb, minus_one)));
    // The run of ones ending at the last level, at the top of a word.
    t1 = __builtin_clz(~(ones << (32 - total)));
    t1 = t1 < 3 ? t1 : 3;
    negative = mask(_mm_cmplt_epi16(la, z), _mm_cmplt_epi16(lb, z));
    const __m128i idx_a = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), idx_b = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i n = _mm_set1_epi16(static_cast<int16_t>(total));
    const __m128i ra = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs)), _mm_cmpgt_epi16(n, idx_a));
    const __m128i rb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(runs + 8)), _mm_cmpgt_epi16(n, idx_b));
    const __m128i sum = _mm_madd_epi16(_mm_add_epi16(ra, rb), _mm_set1_epi16(1));
    const __m128i s2 = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    zeros = _mm_cvtsi128_si32(_mm_add_epi32(s2, _mm_shuffle_epi32(s2, 0xB1)));
    assert(zeros >= 0);
  }

  // Luma and AC blocks (the common coder) and 4:2:0 chroma DC take their
  // coeff_token and total_zeros codes from the tables straight into the
  // block's register.
  int bits = 0;
  BlockBits out{bs};
  if (common || dc420) {
    assert(total >= 0 && total <= 16 && table_index >= 0 && table_index <= 3);
    uint32_t code;
    int len;
    if (dc420) {
      assert(total <= 4);
      code = kCoeffTokenChromaDcCode[t1][total];
      len = kCoeffTokenChromaDcLen[t1][total];
    } else if (table_index == 3) {
      // nC >= 8: 6-bit fixed-length code, 000011 for an empty block.
      code = total == 0 ? 3u : static_cast<uint32_t>(((total - 1) << 2) | t1);
      len = 6;
    } else {
      code = kCoeffTokenCode[table_index][t1][total];
      len = kCoeffTokenLen[table_index][t1][total];
    }
    bits += len;
    if (total == 0) {
      WriteBits(code, static_cast<uint32_t>(len), bs);
      return bits;
    }
    out.Append(code, len);
  } else {
    syntaxelement se{};
    se.value1 = total;
    se.value2 = t1;
    se.len = table_index;
    bits += coder.coeff_token(&se, bs);
    if (total == 0) return bits;
  }

  // Trailing-one signs (last coefficient first, as one code), the levels and
  // the runs go through one register, total_zeros between them.
  if (t1 > 0) {
    out.Append((negative >> (total - t1)) & ((1u << t1) - 1), t1);
    bits += t1;
  }

  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  for (int k = total - 1 - t1; k >= 0; --k) {
    int level = levels[k];
    const int m = std::abs(level);
    if (k == total - 1 - t1 && t1 < 3) level = level > 0 ? level - 1 : level + 1;
    int len;
    const uint32_t code = LevelCode(level, suffix_length, &len, bs);
    out.Append(code, len);
    bits += len;
    if (suffix_length == 0) suffix_length = 1;
    if (m > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }

  if (total < max_coeff) {
    int len;
    uint32_t code;
    if (common) {
      assert(total - 1 < 15 && zeros <= 16 - total);
      len = kTotalZerosLen[total - 1][zeros];
      code = kTotalZerosCode[total - 1][zeros];
    } else if (dc420) {
      assert(total - 1 < 3 && zeros <= 4 - total);
      len = kTotalZerosChromaDcLen[total - 1][zeros];
      code = kTotalZerosChromaDcCode[total - 1][zeros];
    } else {
      out.Flush();
      syntaxelement se{};
      se.value1 = zeros;
      se.len = total - 1;
      len = coder.total_zeros(&se, bs);
      code = 0;
    }
    if (common || dc420) out.Append(code, len);
    bits += len;
  }

  int zeros_left = zeros;
  for (int k = total - 1; k > 0 && zeros_left > 0; --k) {
    const int run = runs[k], tab = zeros_left - 1 < 6 ? zeros_left - 1 : 6;
    assert(run >= 0 && run < 15 && (tab == 6 || run <= tab + 1));
    const int len = kRunBeforeLen[tab][run];
    out.Append(kRunBeforeCode[tab][run], len);
    bits += len;
    zeros_left -= run;
  }
  out.Flush();
  return bits;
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

int PredictNnz(frameparam *fp, macroblock *mb, int c, int r) {
  const int *cur = NnzOfMb(fp, mb->mb_addr);
  bool has_left = true, has_up = true;
  int left = 0, up = 0;
  if (c > 0) left = cur[r * 4 + c - 1];
  else if (mb->avail_a) left = NnzOfMb(fp, mb->addr_a)[r * 4 + 3];
  else has_left = false;
  if (r > 0) up = cur[(r - 1) * 4 + c];
  else if (mb->avail_b) up = NnzOfMb(fp, mb->addr_b)[3 * 4 + c];
  else has_up = false;
  return Combine(has_left, left, has_up, up);
}

int PredictNnzChroma_YUV420(frameparam *fp, macroblock *mb, int c, int r) {
  const int *cur = NnzOfMb(fp, mb->mb_addr);
  bool has_left = true, has_up = true;
  int left = 0, up = 0;
  if (c & 1) left = cur[r * 4 + c - 1];
  else if (mb->avail_a) left = NnzOfMb(fp, mb->addr_a)[r * 4 + c + 1];
  else has_left = false;
  if (r == 5) up = cur[4 * 4 + c];
  else if (mb->avail_b) up = NnzOfMb(fp, mb->addr_b)[5 * 4 + c];
  else has_up = false;
  return Combine(has_left, left, has_up, up);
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

int WriteCoeffsLuma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  int bits = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(mb->cbp & (1 << i))) continue;
    for (int j = 0; j < 4; ++j) {
      const int c = kLumaBlockCol[4 * i + j];
      const int r = kLumaBlockRow[4 * i + j];
      const int nc = PredictNnz(fp, mb, c, r);
      int count = 16;
      if (mb->transform_8x8)
        bits += WriteCoeff4x4_CAVLC(kCavlcLumaCoder, bs, l->luma8_level[i][j], l->luma8_run[i][j],
                                    CoeffTokenTableIndex(nc), count);
      else
        bits += WriteCoeff4x4_CAVLC(kCavlcLumaCoder, bs, l->luma_level[i][j], l->luma_run[i][j],
                                    CoeffTokenTableIndex(nc), count);
      nz[r * 4 + c] = count;
    }
  }
  return bits;
}

// The DC block is predicted as block (0, 0) but its count is not kept: the
// neighbours of later blocks count only AC coefficients, as H.264 defines
// total_coeff of an Intra 16x16 luma block.
int WriteCoeffsLuma16x16(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  int *nz = NnzOfMb(fp, mb->mb_addr);
  int bits = 0;
  int count = 16;
  bits += WriteCoeff4x4_CAVLC(kCavlcLumaCoder, bs, l->dc_level, l->dc_run, CoeffTokenTableIndex(PredictNnz(fp, mb, 0, 0)),
                              count);
  for (int k = 0; k < 16; ++k) nz[kLumaBlockRow[k] * 4 + kLumaBlockCol[k]] = 0;
  if (!(mb->cbp & 15)) return bits;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const int c = kLumaBlockCol[4 * i + j];
      const int r = kLumaBlockRow[4 * i + j];
      count = 15;
      bits += WriteCoeff4x4_CAVLC(kCavlcLumaCoder, bs, l->luma_level[i][j], l->luma_run[i][j],
                                  CoeffTokenTableIndex(PredictNnz(fp, mb, c, r)), count);
      nz[r * 4 + c] = count;
    }
  }
  return bits;
}

int WriteCoeffsChroma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs) {
  const int chroma = (mb->cbp >> 4) & 3;
  if (chroma == 0) return 0;
  const bool yuv444 = fp->chroma_format == 1;
  const cavlc_block_coder &dc = yuv444 ? kCavlcChromaDc444Coder : kCavlcChromaDc420Coder;
  int bits = 0;
  for (int comp = 0; comp < 2; ++comp) {
    int count = yuv444 ? 16 : 4;
    bits += WriteCoeff4x4_CAVLC(dc, bs, l->chroma_dc_level[comp], l->chroma_dc_run[comp], 0, count);
  }
  if (chroma != 2) return bits;
  int *nz = NnzOfMb(fp, mb->mb_addr);
  const int groups = yuv444 ? 8 : 2;
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < 4; ++b) {
      int c, r;
      if (yuv444) {
        c = 2 * (g & 1) + (b & 1);
        r = 4 + 2 * (g >> 1) + (b >> 1);
      } else {
        c = 2 * g + (b & 1);
        r = 4 + (b >> 1);
      }
      const int nc = yuv444 ? PredictNnzChroma_YUV444(fp, mb, c, r) : PredictNnzChroma_YUV420(fp, mb, c, r);
      int count = 15;
      bits += WriteCoeff4x4_CAVLC(kCavlcLumaCoder, bs, l->chroma_ac_level[g][b], l->chroma_ac_run[g][b],
                                  CoeffTokenTableIndex(nc), count);
      nz[r * 4 + c] = count;
    }
  }
  return bits;
}

}  // namespace vexa
