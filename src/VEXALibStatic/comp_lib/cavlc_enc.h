// CAVLC writers: the code-word writers of the residual syntax, one
// coefficient block (WriteCoeff4x4_CAVLC), the nC prediction from the
// per-picture coefficient-count table and the residual of one macroblock.
#pragma once

#include <cstdint>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "bitstream_enc.h"
#include "codec.h"

namespace vexa {

// Largest level magnitude every position of a block can carry: the 12-bit
// escape of level_prefix 15 reaches 2,063 with suffix length 0 and further
// with longer suffixes. Larger levels are clamped by the writer and reported.
constexpr int kCavlcMaxLevel = 2063;

// Entries of a coefficient list: up to 16 levels, the ending 0, and the
// coefficient count in entry 18 (read by the CABAC writers).
constexpr int kCoeffListSize = 19;
constexpr int kCoeffListCount = 18;

// coeff_token table index of an nC value: 0-1 -> 0, 2-3 -> 1, 4-7 -> 2, 8+ -> 3.
inline int CoeffTokenTableIndex(int nc) { return nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3; }

typedef int (*WriteSyntaxElementFct)(syntaxelement *se, Bitstream *bs);

// Code-word writers; each returns the code length (also left in se->len).
int WriteSyntaxElement_VLC(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_NumCoeffTrailingOnes(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_TotalZeros(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_TotalZerosChromaDC_YUV420(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_TotalZerosChromaDC_YUV444(syntaxelement *se, Bitstream *bs);
// Levels beyond what the syntax carries are written clamped (never corrupt);
// the writer's error count grows and the error channel hears of it.
int WriteSyntaxElement_Level_VLC1(syntaxelement *se, Bitstream *bs);
int WriteSyntaxElement_Level_VLCN(syntaxelement *se, int suffix_length, Bitstream *bs);
int WriteSyntaxElement_Run(syntaxelement *se, Bitstream *bs);

// The coeff_token and total_zeros writers of one kind of block.
struct cavlc_block_coder {
  WriteSyntaxElementFct coeff_token;
  WriteSyntaxElementFct total_zeros;
};
extern const cavlc_block_coder kCavlcLumaCoder;
extern const cavlc_block_coder kCavlcChromaDc420Coder;
extern const cavlc_block_coder kCavlcChromaDc444Coder;

// Writes one block. levels/runs: the list (a level 0 ends it). On entry
// `count` holds maxNumCoeff (16, 15 for AC blocks, 4 or 16 for chroma DC), on
// return the block's total_coeff. table_index: coeff_token table (0-3 from
// nC, 0 for chroma DC). Returns the bits written.
int WriteCoeff4x4_CAVLC(const cavlc_block_coder &coder, Bitstream *bs, const int16_t *levels, const int16_t *runs,
                        int table_index, int &count);

// The coefficient lists of one macroblock (made by the residual coding).
struct cavlc_mb_lists {
  int16_t luma_level[4][4][kCoeffListSize];    // [8x8 block][4x4 block]
  int16_t luma_run[4][4][kCoeffListSize];
  int16_t luma8_level[4][4][kCoeffListSize];   // 8x8 transform: interleaved quarters
  int16_t luma8_run[4][4][kCoeffListSize];
  int16_t dc_level[kCoeffListSize];            // Intra 16x16 DC
  int16_t dc_run[kCoeffListSize];
  int16_t chroma_dc_level[2][kCoeffListSize];  // Cb, Cr
  int16_t chroma_dc_run[2][kCoeffListSize];
  int16_t chroma_ac_level[8][4][kCoeffListSize];  // [chroma group][4x4 block]
  int16_t chroma_ac_run[8][4][kCoeffListSize];
};

// Coefficient-count table: per macroblock 4 block columns x (4 + G) rows
// (G = 2 for 4:2:0, 8 for 4:4:4), fp->nz_per_mb ints, entry (c, r) at r * 4 + c.
inline int *NnzOfMb(frameparam *fp, int mb_addr) { return fp->nz_coeff + mb_addr * fp->nz_per_mb; }

// nC of a 4:4:4 chroma AC block at count-table position (c, r).
int PredictNnzChroma_YUV444(frameparam *fp, macroblock *mb, int c, int r);

// Scan-order bits (bit k: zig-zag scan position k) of the raster bits of a
// 4x4 block, by raster byte.
struct ScanBitTables {
  uint16_t lo[256], hi[256];
};
extern const ScanBitTables kScanBits4x4;
inline uint32_t ScanBits4x4(uint32_t raster) { return kScanBits4x4.lo[raster & 0xFF] | kScanBits4x4.hi[raster >> 8]; }

// Raster bits of the nonzero levels of a 4x4 block.
inline uint32_t NonzeroRaster4x4(const int16_t *lev) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev + 8));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)))) &
         0xFFFFu;
}

// The (level, run) list of scan positions first..count-1 of a block of
// raster levels (scan: the raster position of each scan position), its
// count in entry 18.
template <typename T>
void MakeCoeffList(const T *raster_levels, const uint8_t *scan, int first, int count, int16_t *level,
                   int16_t *run) {
  int n = 0, zeros = 0;
  for (int k = first; k < count; ++k) {
    const int v = raster_levels[scan[k]];
    if (!v) {
      ++zeros;
      continue;
    }
    level[n] = static_cast<int16_t>(v);
    run[n] = static_cast<int16_t>(zeros);
    ++n;
    zeros = 0;
  }
  level[n] = 0;
  run[n] = 0;
  level[kCoeffListCount] = static_cast<int16_t>(n);
}

// The same for a raster 4x4 block in zig-zag order from scan position
// `first` (0, or 1 for AC blocks).
void MakeCoeffList4x4(const int16_t *raster_levels, int first, int16_t *level, int16_t *run);

// Luma block order: 8x8 block i, 4x4 block j -> block column and row.
extern const uint8_t kLumaBlockCol[16];
extern const uint8_t kLumaBlockRow[16];

// Macroblock residual writers (macroblock layer order); each returns the bits
// written and stores the total_coeff of every block it codes.
// mb->cbp: luma bits 0-3, chroma part * 16; mb->transform_8x8 selects the
// interleaved 8x8 lists.
int WriteCoeffsLuma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs);
int WriteCoeffsLuma16x16(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs);
int WriteCoeffsChroma(frameparam *fp, macroblock *mb, const cavlc_mb_lists *l, Bitstream *bs);
// The same into a register that the caller made from the slice's writer.
void PutCoeffsLuma(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l);
void PutCoeffsLuma16x16(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l);
void PutCoeffsChroma(BitRegister &out, frameparam *fp, macroblock *mb, const cavlc_mb_lists *l);

}  // namespace vexa
