// Block kernels of the Vexa codec and their dispatch tables.
//
// Every kernel has a portable form (pixel.cpp, transform.cpp, quant.cpp)
// that defines its result; the SIMD twins (*_sse2.cpp, *_ssse3.cpp) return
// exactly the same for every input. Callers reach kernels only through the
// tables below, which the init functions fill once per codec instance from
// the CPU feature mask (cpu.h) and the chroma format.
#pragma once

#include <cstdint>

#include "cpu.h"
#include "mc.h"

// Block types indexing the families; entry 0 stays null.
enum : int {
  BLOCK_16x16 = 1,
  BLOCK_16x8 = 2,
  BLOCK_8x16 = 3,
  BLOCK_8x8 = 4,
  BLOCK_8x4 = 5,
  BLOCK_4x8 = 6,
  BLOCK_4x4 = 7,
  BLOCK_TYPES = 8,
};

// Chroma formats as the codec stores them.
enum : int { CHROMA_420 = 0, CHROMA_444 = 1 };

struct MbKernels;

// ---- function types -------------------------------------------------------

using BlockSadFn = uint32_t (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride);
using BlockSsdFn = uint32_t (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride);
// SADs of one source block against four reference blocks (one pitch).
using BlockSadX4Fn = void (*)(const uint8_t* src, int srcStride, const uint8_t* const ref[4], int refStride,
                              uint32_t sad[4]);
using BlockSatdFn = int (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride);
// SADs of an 8x8 source block against the reference blocks at
// ref + dy * refStride + dx for dx, dy from -2 to 2, in sad[8 * (dy + 2) +
// dx + 2] (entries 5-7 of each row of 8 unspecified). Reads the reference
// rows -2 to 9 from column -2 to 13.
using BlockSadGridFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, uint32_t sad[40]);
using BlockSubFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride,
                            int16_t* res, int resStride);
using BlockSubIntFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride,
                               int32_t* res, int resStride);
// SATD of a source block against the rounded average of two reference
// blocks of one pitch (a quarter-sample prediction), without forming it.
using BlockSatdAvgFn = int (*)(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b,
                               int refStride);
// SATDs of the four 8x8 quarters of a 16x16 block (raster order), each as
// BlockSATD_8x8 gives it; the Avg form against the rounded average of a
// and b as BlockSatdAvgFn.
using BlockSatdQuadFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int satd[4]);
using BlockSatdAvgQuadFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b,
                                    int refStride, int satd[4]);
// A source block prepared once for several SATDs against it, in the layout
// of the kernels that read it (those of one kernel set): the 16x16 form
// for the quarter kernels, the 8x8 form for the 8x8 ones. Not over-aligned:
// the search keeps one on its stack, whose frame would need realigning.
struct SatdSource {
  int16_t v[256];
};
using SatdPrepareFn = void (*)(const uint8_t* src, int srcStride, SatdSource* out);
// BlockSatdQuadFn and BlockSatdAvgQuadFn of a prepared 16x16 source.
using SatdQuadPreFn = void (*)(const SatdSource* src, const uint8_t* ref, int refStride, int satd[4]);
using SatdAvgQuadPreFn = void (*)(const SatdSource* src, const uint8_t* a, const uint8_t* b, int refStride,
                                  int satd[4]);
// The 8x8 SATD of a prepared 8x8 source, against ref or the rounded
// average of a and b.
using SatdPreFn = int (*)(const SatdSource* src, const uint8_t* ref, int refStride);
using SatdAvgPreFn = int (*)(const SatdSource* src, const uint8_t* a, const uint8_t* b, int refStride);
using Satd8x8Fn = int (*)(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride);
using DistI16x16Fn = int (*)(const uint8_t* src, unsigned srcStride, const uint8_t* const pred[16],
                             int best);
using Residual4x4Fn = int (*)(const int16_t res[16]);
using SsdIntra4x4Fn = uint32_t (*)(const int16_t res[16]);
using CalcPrediction4x4Fn = void (*)(const uint8_t* src, uint8_t* dst, const int16_t res[16],
                                     int srcStride, int srcStride3);
using SsdAndResiduals16x16Fn = uint32_t (*)(const uint8_t* src, const uint8_t* pred, int srcStride,
                                            int16_t res[256]);
using CopyArray16x16Fn = void (*)(uint8_t* dst, const uint8_t* src, int dstStride);
using BlockCopyFn = void (*)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);

using SubDctFn = void (*)(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                          int16_t* coef);
using DctDcChromaFn = void (*)(const int16_t* coef, int16_t* dc);
using QuantDequant16x16Fn = void (*)(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                     const int16_t dequant[16], int shift16, int qpPer);
// dq may be null: levels only.
using MbQuantDequantQMFn = void (*)(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                    const int16_t dequant[16], const int32_t offsets[16], int qbits,
                                    int qpPer);
using QuantDequantChromaFn = void (*)(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                      const int16_t dequant[16], int qbitsOrShift16, int qpPer,
                                      int offset);
using Quant4x4Fn = void (*)(int16_t coef[16], const int32_t quant[16], int shift16);
using QuantBlock4x4QMFn = void (*)(int16_t coef[16], const int32_t quant[16], const int32_t offsets[16],
                                   int qbits);
using DctQuantDequant4x4Fn = void (*)(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                                      const int16_t dequant[16], int qbits, int qpPer, int offset);
using IdctAddFn = void (*)(const int16_t* coef, const uint8_t* pred, uint8_t* dst, int predPitch,
                           int dstPitch);
// Two horizontally adjacent 4x4 blocks of 32-bit coefficients onto an 8x4 area.
using IdctAdd4x4PairFn = void (*)(const int32_t* left, const int32_t* right, const uint8_t* pred, uint8_t* dst,
                                  int predPitch, int dstPitch);
using IdctAdd32Fn = void (*)(const int32_t* coef, const uint8_t* pred, uint8_t* dst, int predPitch,
                             int dstPitch);
using DistortionTrafo8x8Fn = int (*)(const MbKernels* k, const uint8_t* orig, unsigned origPitch,
                                     const uint8_t* pred, unsigned predPitch);
using IntraPred16x16DcVerHorFn = void (*)(const uint8_t* up, const uint8_t* left, uint8_t* dc,
                                          uint8_t* ver, uint8_t* hor, const int avail[2]);
using IntraPred16x16PlaneFn = void (*)(const uint8_t* up, const uint8_t* left, uint8_t* plane);
using PredDataUp4x4Fn = void (*)(const uint8_t* lineUp, const uint8_t* mbUp, int16_t nb[16], int upAvail,
                                 int upRightAvail, int blockRow);
using PredDataLeft4x4Fn = void (*)(const uint8_t* left, int leftStep, int16_t nb[16], const uint8_t* upRow,
                                   int leftAvail);
using IntraPred4x4DcFn = void (*)(const uint8_t* src, int pitch, int16_t res[9 * 16], int16_t wide[16],
                                  const int16_t nb[16], int upAvail, int leftAvail);
using IntraPred4x4ModesFn = void (*)(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[16]);
// The nine Intra 4x4 predictions of a block, their Hadamard sums and the
// least mode key (intrapred_kernels.h).
using IntraPred4x4AllFn = uint32_t (*)(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                       uint32_t skip, uint8_t pred[9 * 16], int satd[9]);
// Hadamard sums (as satd_4x4) of the nine residual blocks of res.
using Satd4x4x9Fn = void (*)(const int16_t res[9 * 16], int satd[9]);
// Of the four 4x4 blocks (raster) of the 8x8 residual src - pred: the sums
// of absolute differences and the signed sums.
using SadSum8x8Fn = void (*)(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t sad[4],
                             int32_t sum[4]);
// Forward 4x4 core transform of src - pred into 32-bit coefficients.
using Fdct4x4I32Fn = void (*)(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch,
                              int32_t coef[16]);

// The encoder's quantiser of one 4x4 block of 32-bit coefficients:
// level = clamp(sign(w) * (int)((|w| * mf + offset) >> shift), +-maxLevel),
// formed in 64 bits, and d = (int)((level * ls << per) + 8 >> 4).
struct Quant4x4Halves;
struct Quant4x4Rows {
  const int32_t* mf;   // multipliers by position
  const int16_t* ls;   // weighted dequantisation scales by position
  const int32_t* off;  // rounding offsets by position, or null
  int offset;          // the offset of every position when off is null
  int shift;           // 0..63
  int per;             // 0..15
  int maxLevel;
  // Scratch for the rows in the form of a kernel (CodeBlock4x4_avx2), kept
  // from one block to the next of the same rows; null: none.
  Quant4x4Halves* halves = nullptr;
};
// Made by the first block that needs it (state 0 before: unset).
struct alignas(32) Quant4x4Halves {
  uint16_t mf[16], offLo[16], offHi[16];
  int state = 0;  // 1: the halves hold the rows; -1: the rows take the general path
};
// Positions below first get level 0 and d 0. Returns whether a level is
// nonzero.
using QuantDequant4x4I32Fn = int (*)(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16],
                                     int32_t d[16]);
// The same quantiser (q.ls and q.per unused) on the four 16-bit blocks of a
// 4:2:0 chroma component, DC positions left at level 0.
using QuantAcChroma420Fn = void (*)(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]);
// One 4x4 block of 8-bit samples in one step: Fdct4x4I32 of src - pred,
// QuantDequant4x4I32 from position 0 into levels, IdctAdd4x4I32 of the
// dequantised values onto pred into dst. Returns whether a level is nonzero.
using CodeBlock4x4Fn = int (*)(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch,
                               const Quant4x4Rows& q, int32_t levels[16], uint8_t* dst, int dstPitch);

// Which levels of `blocks` 4x4 blocks of coefficients (16 each, raster) a
// quantiser would make nonzero and which beyond +-1, by thresholds instead
// of the levels: position k counts when |w| (as an unsigned 16-bit value)
// reaches one[k], and is big when it reaches two[k]; 1 <= one[k] <= two[k]
// (a zero coefficient never counts). Bit k of nz[b] and big[b] for position
// k of block b; returns the blocks with a bit in nz. blocks even.
using LevelMasks4x4Fn = uint32_t (*)(const int16_t* coef, int blocks, const uint16_t one[16], const uint16_t two[16],
                                     uint16_t nz[], uint16_t big[]);
// LevelMasks4x4 of the 16 blocks SubDct16x16 makes of orig - pred, without
// storing the coefficients.
using SubDctLevelMasks16x16Fn = uint32_t (*)(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                                             const uint16_t one[16], const uint16_t two[16], uint16_t nz[16],
                                             uint16_t big[16]);

// ---- dispatch tables ------------------------------------------------------

// Families indexed by block type, filled by InitBlockSxdFct.
struct BlockSxdKernels {
  BlockSadFn BlockSadFct[BLOCK_TYPES];
  BlockSsdFn BlockSsdFct[BLOCK_TYPES];
  BlockSatdFn BlockSatdFct[BLOCK_TYPES];
  BlockSubFn BlockSubFct[BLOCK_TYPES];
  BlockSubIntFn BlockSubIntFct[BLOCK_TYPES];
  BlockSadX4Fn BlockSadX4Fct[BLOCK_TYPES];
  // Only where a fused kernel exists (AVX2, 16x16 to 8x8); null elsewhere.
  BlockSatdAvgFn BlockSatdAvgFct[BLOCK_TYPES];
  // The 16x16 SATDs by quarter (AVX2 only; null elsewhere).
  BlockSatdQuadFn BlockSatdQuad16x16Fct;
  BlockSatdAvgQuadFn BlockSatdAvgQuad16x16Fct;
  // The 8x8 SADs of a 5x5 grid of offsets (AVX2 only; null elsewhere).
  BlockSadGridFn BlockSadGrid8x8Fct;
  // The SATDs of a prepared source: 16x16 by quarter, 8x8 (AVX2 only; null
  // elsewhere).
  SatdPrepareFn SatdPrepare16x16Fct;
  SatdQuadPreFn SatdQuadPre16x16Fct;
  SatdAvgQuadPreFn SatdAvgQuadPre16x16Fct;
  SatdPrepareFn SatdPrepare8x8Fct;
  SatdPreFn SatdPre8x8Fct;
  SatdAvgPreFn SatdAvgPre8x8Fct;
};

// The encoder's macroblock kernels come in families, each filled by its own
// init function (pixel_init.cpp, copy_init.cpp, transform_init.cpp,
// quant_init.cpp, intrapred_init.cpp); InitMbKernels runs them all.

// Distortion and residual sums. InitPixelKernels runs after InitBlockSxdFct:
// it copies the SATD family and picks the chroma SSD.
struct PixelKernels {
  BlockSatdFn BlockSatdModeFct[BLOCK_TYPES];
  Satd8x8Fn Satd8x8Fct;
  DistI16x16Fn DistI16x16Fct;
  Residual4x4Fn Satd4x4Fct;
  Residual4x4Fn Sad4x4Fct;
  BlockSsdFn ChromaSsdFct;
  SsdIntra4x4Fn SsdIntra4x4Fct;
  CalcPrediction4x4Fn CalcPrediction4x4Fct;
  SsdAndResiduals16x16Fn SsdAndResiduals16x16Fct;
  Satd4x4x9Fn Satd4x4x9Fct;
  SadSum8x8Fn SadSum8x8Fct;
};

// Block copies.
struct CopyKernels {
  CopyArray16x16Fn CopyArray16x16Fct;
  BlockCopyFn BlockCopy16x16Fct;
  BlockCopyFn BlockCopy8x8Fct;
  BlockCopyFn ChromaCopyFct;
};

// Forward and inverse transforms of the encoder.
struct TransformKernels {
  SubDctFn SubDct16x16Fct;          // luma residual transform
  SubDctFn SubDctChromaFct;         // 8x8 (4:2:0) or 16x16 (4:4:4)
  DctDcChromaFn DctDcChromaFct;     // portable only
  IdctAddFn IdctAdd16x16Fct;
  IdctAddFn IdctAddChromaFct;       // 8x8 (4:2:0) or 16x16 (4:4:4)
  IdctAddFn IdctAdd4x4Fct;
  IdctAdd32Fn IdctAdd4x4I32Fct;     // 32-bit dequantised rows of the encoder
  IdctAdd32Fn IdctAdd8x8I32Fct;     // 8x8 of 32-bit coefficients (raster)
  Fdct4x4I32Fn Fdct4x4I32Fct;
};

// Quantisers (with their dequantisation; the intra 4x4 one transforms
// first). The 4:2:0-only slots are null for 4:4:4.
struct QuantKernels {
  QuantDequant16x16Fn QuantDequant16x16Fct;
  MbQuantDequantQMFn MbQuantDequantTrafo4x4QMFct;
  QuantDequantChromaFn QuantDequantChroma420IntraFct;  // 4:2:0 only
  QuantDequantChromaFn QuantDequantChroma420InterFct;  // 4:2:0 only
  Quant4x4Fn Quant4x4Fct;                              // 4:2:0 only
  QuantBlock4x4QMFn QuantBlock4x4QMFct;                // 4:2:0 only
  DctQuantDequant4x4Fn DctQuantDequant4x4IntraFct;
  QuantDequant4x4I32Fn QuantDequant4x4I32Fct;
  QuantAcChroma420Fn QuantAcChroma420Fct;
  CodeBlock4x4Fn CodeBlock4x4Fct;  // null: the three kernels one by one
  LevelMasks4x4Fn LevelMasks4x4Fct;  // AVX2 only; null: the levels themselves
  SubDctLevelMasks16x16Fn SubDctLevelMasks16x16Fct;  // set with LevelMasks4x4Fct
};

// Intra predictions of the encoder (intrapred_kernels.h): Intra 16x16, and
// the residuals of all Intra 4x4 modes of one block.
struct IntraPredKernels {
  IntraPred16x16DcVerHorFn IntraPred16x16DcVerHorFct;
  IntraPred16x16PlaneFn IntraPred16x16PlaneFct;
  PredDataUp4x4Fn PredDataUp4x4Fct;
  PredDataLeft4x4Fn PredDataLeft4x4Fct;
  IntraPred4x4DcFn IntraPred4x4DcFct;
  IntraPred4x4ModesFn IntraPred4x4VertFct;     // modes 0, 3, 7
  IntraPred4x4ModesFn IntraPred4x4HorFct;      // modes 1, 8
  IntraPred4x4ModesFn IntraPred4x4HorVertFct;  // modes 4, 5, 6
  IntraPred4x4AllFn IntraPred4x4AllFct;        // AVX2 only; null: the kernels above and Satd4x4x9Fct
  // The modes whose samples exist, for blocks without the upper or the left
  // samples (AVX2 only, with IntraPred4x4AllFct).
  IntraPred4x4AllFn IntraPred4x4EdgeFct;
};

struct MbKernels : PixelKernels, CopyKernels, TransformKernels, QuantKernels, IntraPredKernels {};

// Decoder transforms: reconstruction from the decoder's coefficients.
struct DecTransformKernels {
  IdctAddFn IdctAdd4x4DecFct;  // column-order coefficients
  // 32-bit coefficients (raster order in a block), exact for every value
  // they can hold.
  IdctAdd32Fn Idct4x4I32Fct;
  IdctAdd4x4PairFn Idct4x4PairFct;
  IdctAdd32Fn Idct8x8I32Fct;
};

// Decoder kernels, filled by InitDecKernels.
struct DecKernels : DecTransformKernels {
  McBlockKernels Mc;
};

void InitBlockSxdFct(uint32_t cpuCaps, BlockSxdKernels* t);
void InitPixelKernels(uint32_t cpuCaps, int chromaFormat, const BlockSxdKernels* sxd, PixelKernels* t);
void InitCopyKernels(uint32_t cpuCaps, int chromaFormat, CopyKernels* t);
void InitTransformKernels(uint32_t cpuCaps, int chromaFormat, TransformKernels* t);
void InitQuantKernels(uint32_t cpuCaps, int chromaFormat, QuantKernels* t);
void InitIntraPredKernels(uint32_t cpuCaps, IntraPredKernels* t);
void InitDecTransformKernels(uint32_t cpuCaps, DecTransformKernels* t);
// All families of the encoder's macroblock kernels (after InitBlockSxdFct)
// and of the decoder (kernels_init.cpp).
void InitMbKernels(uint32_t cpuCaps, int chromaFormat, const BlockSxdKernels* sxd, MbKernels* t);
void InitDecKernels(uint32_t cpuCaps, DecKernels* t);

// 8x8-transform distortion by partition type (0..8), a constant table.
extern const DistortionTrafo8x8Fn DistortionTrafo8x8[9];

// ---- portable kernels (pixel.cpp) -----------------------------------------

#define VEXA_DECLARE_SIZE(W, H)                                                        \
  uint32_t BlockSad_##W##x##H(const uint8_t*, int, const uint8_t*, int);               \
  uint32_t BlockSsd_##W##x##H(const uint8_t*, int, const uint8_t*, int);               \
  int BlockSATD_##W##x##H(const uint8_t*, int, const uint8_t*, int);                   \
  void BlockSub_##W##x##H(const uint8_t*, int, const uint8_t*, int, int16_t*, int);    \
  void BlockSubInt_##W##x##H(const uint8_t*, int, const uint8_t*, int, int32_t*, int); \
  void BlockSadX4_##W##x##H(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]); \
  uint32_t BlockSsd_##W##x##H##_mmx_x64(const uint8_t*, int, const uint8_t*, int);     \
  int BlockSATD_##W##x##H##_mmx_x64(const uint8_t*, int, const uint8_t*, int);
VEXA_DECLARE_SIZE(16, 16)
VEXA_DECLARE_SIZE(16, 8)
VEXA_DECLARE_SIZE(8, 16)
VEXA_DECLARE_SIZE(8, 8)
VEXA_DECLARE_SIZE(8, 4)
VEXA_DECLARE_SIZE(4, 8)
VEXA_DECLARE_SIZE(4, 4)
#undef VEXA_DECLARE_SIZE

// SIMD twins of the SAD and residual families (names tell the register
// width of the original design; all run on SSE2).
uint32_t BlockSad_16x16_sse_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_16x8_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_8x16_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_8x8_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_8x4_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_4x8_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_4x4_mmx_x64(const uint8_t*, int, const uint8_t*, int);
void BlockSadX4_16x16_sse2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_16x8_sse2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_8x16_sse2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_8x8_sse2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSub_16x16_sse_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_16x8_sse_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_8x16_sse_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_8x8_sse_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_8x4_sse_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_4x8_mmx_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);
void BlockSub_4x4_mmx_x64(const uint8_t*, int, const uint8_t*, int, int16_t*, int);

// AVX2 twins (pixel_avx2.cpp), installed when CpuAvx2Allowed().
uint32_t BlockSad_16x16_avx2(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_16x8_avx2(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_8x16_avx2(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSad_8x8_avx2(const uint8_t*, int, const uint8_t*, int);
void BlockSadX4_16x16_avx2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_16x8_avx2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_8x16_avx2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
void BlockSadX4_8x8_avx2(const uint8_t*, int, const uint8_t* const[4], int, uint32_t[4]);
int BlockSatdAvg_16x16_avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int BlockSatdAvg_16x8_avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int BlockSatdAvg_8x16_avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int BlockSatdAvg_8x8_avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int BlockSATD_16x16_avx2(const uint8_t*, int, const uint8_t*, int);
int BlockSATD_16x8_avx2(const uint8_t*, int, const uint8_t*, int);
int BlockSATD_8x16_avx2(const uint8_t*, int, const uint8_t*, int);
int BlockSATD_8x8_avx2(const uint8_t*, int, const uint8_t*, int);
void BlockSatdQuad_16x16_avx2(const uint8_t*, int, const uint8_t*, int, int[4]);
void BlockSatdAvgQuad_16x16_avx2(const uint8_t*, int, const uint8_t*, const uint8_t*, int, int[4]);
void BlockSadGrid_8x8_avx2(const uint8_t*, int, const uint8_t*, int, uint32_t[40]);
void SatdPrepare_16x16_avx2(const uint8_t*, int, SatdSource*);
void SatdQuadPre_16x16_avx2(const SatdSource*, const uint8_t*, int, int[4]);
void SatdAvgQuadPre_16x16_avx2(const SatdSource*, const uint8_t*, const uint8_t*, int, int[4]);
void SatdPrepare_8x8_avx2(const uint8_t*, int, SatdSource*);
int SatdPre_8x8_avx2(const SatdSource*, const uint8_t*, int);
int SatdAvgPre_8x8_avx2(const SatdSource*, const uint8_t*, const uint8_t*, int);

// SATD of a width x height block (multiples of 4): half the sum of the
// absolute 4x4 Hadamard coefficients of source - reference.
int BlockSATD_WxH(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int width,
                  int height);
// The same against the rounded average of a and b (both of pitch refStride).
int BlockSatdAvg_WxH(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b, int refStride,
                     int width, int height);
// The quarters of a 16x16 block by BlockSATD_WxH and BlockSatdAvg_WxH.
void BlockSatdQuad_16x16(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, int satd[4]);
void BlockSatdAvgQuad_16x16(const uint8_t* src, int srcStride, const uint8_t* a, const uint8_t* b, int refStride,
                            int satd[4]);
// The grid of BlockSadGridFn by single 8x8 SADs.
void BlockSadGrid_8x8(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride, uint32_t sad[40]);

int sad_4x4(const int16_t res[16]);
int satd_4x4(const int16_t res[16]);
void satd_4x4x9(const int16_t res[9 * 16], int satd[9]);
void SadSum_8x8(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t sad[4],
                int32_t sum[4]);
// out[u][v] = (H * in * H^T)[u][v] >> 1; in and out may be the same array.
void hadamard4x4(const int16_t in[16], int16_t out[16]);
int dist_I16x16(const uint8_t* src, unsigned srcStride, const uint8_t* const pred[16], int best);
uint32_t BlockSsd_Intra_4x4(const int16_t res[16]);
uint32_t BlockSsdAndResiduals_16x16(const uint8_t* src, const uint8_t* pred, int srcStride,
                                    int16_t res[256]);
// dst = clip(src - res), rows of dst 16 bytes apart.
void CalcPrediction_4x4(const uint8_t* src, uint8_t* dst, const int16_t res[16], int srcStride,
                        int srcStride3);
void CopyArray16x16ToBuffer(uint8_t* dst, const uint8_t* src, int dstStride);
void BlockCopy16x16(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
void BlockCopy8x8(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
int SATD_t8x8(const uint8_t* src, int srcStride, const uint8_t* ref, int refStride);
int distortion8x8(const MbKernels* k, const uint8_t* src, int srcStride, const uint8_t* ref,
                  int refStride);

int DistortionTrafo8x8_Block16x16(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned);
int DistortionTrafo8x8_Block16x8(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned);
int DistortionTrafo8x8_Block8x16(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned);
int DistortionTrafo8x8_Block8x8(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned);
int DistortionTrafo8x8_BlockXxY(const MbKernels*, const uint8_t*, unsigned, const uint8_t*, unsigned);

// SIMD twins (pixel_sse2.cpp, pixel_ssse3.cpp); same results as above.
// The names keep the register width of the original design (_mmx_x64,
// _sse_x64); all of them run on 128-bit registers, none touches MMX state.
int SATD_t8x8_sse_x64(const uint8_t*, int, const uint8_t*, int);
int SATD_t8x8_ssse3_x64(const uint8_t*, int, const uint8_t*, int);
int satd_4x4_mmx_x64(const int16_t res[16]);
void satd_4x4x9_sse2(const int16_t res[9 * 16], int satd[9]);
void SadSum_8x8_sse2(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int32_t sad[4],
                     int32_t sum[4]);
void satd_4x4x9_avx2(const int16_t res[9 * 16], int satd[9]);
int dist_I16x16_asm(const uint8_t*, unsigned, const uint8_t* const pred[16], int best);
int dist_I16x16_avx2(const uint8_t*, unsigned, const uint8_t* const pred[16], int best);
uint32_t BlockSsdFast_8x8_mmx_x64(const uint8_t*, int, const uint8_t*, int);
uint32_t BlockSsd_Intra_4x4_mmx_x64(const int16_t res[16]);
uint32_t BlockSsdAndResiduals_16x16_mmx_x64(const uint8_t*, const uint8_t*, int, int16_t res[256]);
void CalcPrediction_4x4_mmx_x64(const uint8_t*, uint8_t*, const int16_t res[16], int, int);
void CopyArray16x16ToBuffer_x64(uint8_t* dst, const uint8_t* src, int dstStride);
void BlockCopy16x16_x64(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
void BlockCopy8x8_x64(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);

// ---- transforms (transform.cpp, transform_sse2.cpp) -----------------------

// Offset of 4x4 block (row r, column c) in a 256-value macroblock array.
extern const uint8_t kMbBlockOffset[4][4];

void Fdct4x4_i32(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch, int32_t coef[16]);
void Fdct4x4_i32_sse2(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch, int32_t coef[16]);
void SubDct_16x16(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                  int16_t coef[256]);
void SubDct_8x8(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                int16_t coef[64]);
void Dct4x42(const void* fp, int16_t* const* rows, int x, int y);
void DctDcChroma_420(const int16_t coef[64], int16_t dc[4]);
void DctDcChroma_444(const int16_t coef[256], int16_t dc[16]);

void IdctAdd_4x4(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch);
// The same on 32-bit coefficient rows (any value whose transform stays
// within 32 bits).
void IdctAdd_4x4_i32(const int32_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch);
void IdctAdd_4x4x2_i32(const int32_t* left, const int32_t* right, const uint8_t* pred, uint8_t* dst, int predPitch,
                       int dstPitch);
void IdctAdd_8x8_i32(const int32_t* coef, const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch);
void IdctAdd_4x4_dec(const int16_t coef[16], const uint8_t* pred, uint8_t* dst, int predPitch,
                     int dstPitch);
void IdctAdd_8x8(const int16_t coef[64], const uint8_t* pred, uint8_t* dst, int predPitch, int dstPitch);
void IdctAdd_16x16(const int16_t coef[256], const uint8_t* pred, uint8_t* dst, int predPitch,
                   int dstPitch);
void Idct4x42(const void* fp, int16_t* const* rows, const uint8_t* const* predRows, uint8_t* dst, int x,
              int y, const int* rowOffsets);
void IDCT8x8Add(const int32_t coef[64], const uint8_t* pred, uint32_t predPitch, uint8_t* dst,
                uint32_t dstPitch);
void IdctAdd_8x8_dec(const int32_t coef[64], const uint8_t* pred, uint8_t* dst, int dstPitch);
void IdctAdd_8x8_dec_intra(const int32_t coef[64], const uint8_t* pred, uint8_t* dst, int dstPitch);

// Decoder DC transforms on the decoder's coefficient array
// [horizontal block][vertical block 0..11][16 coefficients, column order].
void InvTransformDC(int16_t (*cof)[12][16], int qp);
void InvTransformDC_Chroma(int16_t (*cof)[12][16], int qpPer, int qpRem, int first);

void SubDct_16x16_mmx_x64(const uint8_t*, const uint8_t*, int, int, int16_t coef[256]);
// AVX2 twins (transform_avx2.cpp), installed when CpuAvx2Allowed().
void SubDct_16x16_avx2(const uint8_t*, const uint8_t*, int, int, int16_t coef[256]);
void SubDct_8x8_avx2(const uint8_t*, const uint8_t*, int, int, int16_t coef[64]);
void IdctAdd_4x4x2_i32_avx2(const int32_t* left, const int32_t* right, const uint8_t*, uint8_t*, int, int);
void IdctAdd_8x8_i32_avx2(const int32_t* coef, const uint8_t*, uint8_t*, int, int);
void SubDct_8x8_mmx_x64(const uint8_t*, const uint8_t*, int, int, int16_t coef[64]);
void IdctAdd_4x4_mmx_x64(const int16_t coef[16], const uint8_t*, uint8_t*, int, int);
void IdctAdd_4x4_i32_sse2(const int32_t coef[16], const uint8_t*, uint8_t*, int, int);
// The encoder's twin: a block holding a DC alone without the transform.
void IdctAddEnc_4x4_i32_sse2(const int32_t coef[16], const uint8_t*, uint8_t*, int, int);
void IdctAdd_4x4x2_i32_sse2(const int32_t* left, const int32_t* right, const uint8_t*, uint8_t*, int, int);
void IdctAdd_4x4_dec_mmx_x64(const int16_t coef[16], const uint8_t*, uint8_t*, int, int);
void IdctAdd_8x8_mmx_x64(const int16_t coef[64], const uint8_t*, uint8_t*, int, int);
void IdctAdd_16x16_mmx_x64(const int16_t coef[256], const uint8_t*, uint8_t*, int, int);

// ---- quantisation (quant.cpp, quant_sse2.cpp, quant_ssse3.cpp) ------------
//
// Multipliers are 32-bit: with a scaling matrix they are 16 x multiplier /
// weight and exceed 16 bits for weights below 7. Quant and offset rows are
// non-negative (as BuildQuantRows4x4 makes them). Levels and dequantised
// values are clamped to the 16-bit range, never wrapped.

// Fills the 4x4 quant and dequant rows for qp % 6 from 16 weights in row
// order (16 everywhere is flat). Returns false, leaving the rows untouched,
// when a weight is 0.
bool BuildQuantRows4x4(const uint8_t weights[16], int qpRem, int32_t quant[16], int16_t dequant[16]);

void Quant_4x4(int16_t coef[16], const int32_t quant[16], int shift16);
void QuantBlock4x4_QM(int16_t coef[16], const int32_t quant[16], const int32_t offsets[16], int qbits);
bool QuantDcChromaCheck(const int16_t* dc, const int32_t quant[16], int offset, int shift, int count);
void MbQuantDequantTrafo4x4QM(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                              const int16_t dequant[16], const int32_t offsets[16], int qbits, int qpPer);
void DctQuantDequant_4x4_QM(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                            const int16_t dequant[16], const int32_t offsets[16], int qbits, int qpPer);
void QuantDequantChromaAC_420_QM(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], const int32_t offsets[16], int qbits,
                                 int qpPer);
// levels needs 19 entries (entry 18: count of non-zero levels), runs 4.
int QuantDequantIDCT_DcChroma_QM(int16_t dc[4], int levels[19], int runs[4], const int32_t quant[16],
                                 const int16_t dequant[16], const int32_t offsets[16], int qpPer,
                                 int shift, int count);

void QuantDequant_16x16(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                        const int16_t dequant[16], int shift16, int qpPer);
void QuantDequantChroma420_Intra(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], int qbits, int qpPer, int offset);
void QuantDequantChroma420_Inter(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                 const int16_t dequant[16], int shift16, int qpPer, int unused);
void DctQuantDequant_4x4_Intra(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                               const int16_t dequant[16], int qbits, int qpPer, int offset);

int QuantDequant4x4_i32(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16], int32_t d[16]);
void QuantAcChroma420(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]);
// SSE4.1 twins (quant_sse41.cpp).
int QuantDequant4x4_i32_sse41(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16],
                              int32_t d[16]);
void QuantAcChroma420_sse41(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]);
// AVX2 twins (quant_avx2.cpp), installed when CpuAvx2Allowed().
void QuantAcChroma420_avx2(const int16_t coef[64], const Quant4x4Rows& q, int16_t levels[64]);
int QuantDequant4x4_i32_avx2(const int32_t w[16], const Quant4x4Rows& q, int first, int32_t levels[16],
                             int32_t d[16]);
// The portable kernels one by one, and the AVX2 single pass.
int CodeBlock4x4(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch, const Quant4x4Rows& q,
                 int32_t levels[16], uint8_t* dst, int dstPitch);
int CodeBlock4x4_avx2(const uint8_t* src, int srcPitch, const uint8_t* pred, int predPitch, const Quant4x4Rows& q,
                      int32_t levels[16], uint8_t* dst, int dstPitch);

uint32_t LevelMasks4x4(const int16_t* coef, int blocks, const uint16_t one[16], const uint16_t two[16], uint16_t nz[],
                       uint16_t big[]);
uint32_t LevelMasks4x4_avx2(const int16_t* coef, int blocks, const uint16_t one[16], const uint16_t two[16],
                            uint16_t nz[], uint16_t big[]);
uint32_t SubDctLevelMasks16x16(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                               const uint16_t one[16], const uint16_t two[16], uint16_t nz[16], uint16_t big[16]);
uint32_t SubDctLevelMasks16x16_avx2(const uint8_t* orig, const uint8_t* pred, int origPitch, int predPitch,
                                    const uint16_t one[16], const uint16_t two[16], uint16_t nz[16], uint16_t big[16]);

void Quant_4x4_mmx_x64(int16_t coef[16], const int32_t quant[16], int shift16);
void QuantDequant_16x16_mmx_x64(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                             const int16_t dequant[16], int shift16, int qpPer);
void QuantDequantChroma420_Intra_mmx_x64(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                      const int16_t dequant[16], int qbits, int qpPer, int offset);
void QuantDequantChroma420_Inter_mmx_x64(int16_t coef[64], int16_t levels[64], const int32_t quant[16],
                                      const int16_t dequant[16], int shift16, int qpPer, int unused);
void DctQuantDequant_4x4_Intra_mmx_x64(int16_t block[16], int16_t levels[16], const int32_t quant[16],
                                    const int16_t dequant[16], int qbits, int qpPer, int offset);
// AVX2 twin (quant_avx2.cpp), installed when CpuAvx2Allowed().
void MbQuantDequantTrafo4x4QM_avx2(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                   const int16_t dequant[16], const int32_t offsets[16], int qbits, int qpPer);
void QuantBlock4x4_QM_sse_x64(int16_t coef[16], const int32_t quant[16], const int32_t offsets[16],
                            int qbits);
void MbQuantDequantTrafo4x4QM_sse_x64(int16_t coef[256], int16_t dq[256], const int32_t quant[16],
                                    const int16_t dequant[16], const int32_t offsets[16], int qbits,
                                    int qpPer);

// ---- bit gathering (bitgather.cpp) ------------------------------------------

// Bits o to e (counted from the most significant bit) of the big-endian
// 32-bit word p[0..3], right-aligned, where o = oMinus1 + 1. Reads exactly
// four bytes. Every field with o <= e <= 31 is exact, 32-bit fields
// included; any other field gives 0.
uint32_t GetBits_mmx_x64(const uint8_t* p, uint32_t e, uint32_t oMinus1);
