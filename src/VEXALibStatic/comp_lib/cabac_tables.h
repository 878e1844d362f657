// CABAC constant tables of ITU-T H.264 9.3, one copy shared by decoder and
// encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

// Context indices 0..459 of 9.3.1.1: everything a progressive frame of an
// I or P slice uses (field-only ranges are kept as placeholders so that
// the index stays the standard's ctxIdx).
constexpr int kCabacContexts = 460;
// ctxIdx of end_of_slice_flag and the I_PCM bin of mb_type: no (m, n),
// always state 63 with most probable symbol 0.
constexpr int kCabacTerminateCtx = 276;

// ctxIdx of the first context of each syntax element (Table 9-34).
constexpr int kCtxMbTypeI = 3;
constexpr int kCtxSkipP = 11;
constexpr int kCtxMbTypeP = 14;
constexpr int kCtxIntraInP = 17;
constexpr int kCtxSubMbP = 21;
constexpr int kCtxMvd[2] = {40, 47};  // horizontal, vertical
constexpr int kCtxRefIdx = 54;
constexpr int kCtxQpDelta = 60;
constexpr int kCtxChromaMode = 64;
constexpr int kCtxPrevIntraMode = 68;
constexpr int kCtxRemIntraMode = 69;
constexpr int kCtxCbpLuma = 73;
constexpr int kCtxCbpChroma = 77;
constexpr int kCtxCbf = 85;
constexpr int kCtxSig = 105;
constexpr int kCtxLast = 166;
constexpr int kCtxAbs = 227;
constexpr int kCtxTransform8x8 = 399;
constexpr int kCtxSig8x8 = 402;
constexpr int kCtxLast8x8 = 417;
constexpr int kCtxAbs8x8 = 426;

// Context offsets by block category 0-4 (Intra 16x16 DC and AC, luma 4x4,
// chroma DC and AC) of coded_block_flag, the significance maps and
// coeff_abs_level_minus1 (Table 9-40).
constexpr int kCbfCatOffset[5] = {0, 4, 8, 12, 16};
constexpr int kSigCatOffset[5] = {0, 15, 29, 44, 47};
constexpr int kAbsCatOffset[5] = {0, 10, 20, 30, 39};

// (m, n) initialisation values, Tables 9-12 to 9-25:
// [0] I slices, [1 + cabac_init_idc] P slices; [ctxIdx][0 m, 1 n].
extern const int8_t kCabacInitMN[4][kCabacContexts][2];

// rangeTabLPS, Table 9-44: [pStateIdx][qCodIRangeIdx].
extern const uint8_t kRangeTabLPS[64][4];
// State transitions, Table 9-45: transIdxLPS and transIdxMPS by pStateIdx.
extern const uint8_t kTransIdxLPS[64];
extern const uint8_t kTransIdxMPS[64];
// Renormalisation shift of an LPS range, by rLPS >> 3: the number of
// doublings that bring rLPS (6..240, the decision ranges) to at least 256.
extern const uint8_t kRenormShiftLPS[32];
// The decoder's forms, built from the three tables above, by its context
// word pStateIdx * 2 + valMPS: rangeTabLPS 16 bits up (as the engine compares
// and subtracts it) and the next context word after the most probable symbol
// and after the other one (valMPS flips there at state 0).
extern const uint32_t kRangeLpsDec[128][4];
extern const uint8_t kNextMpsDec[128];
extern const uint8_t kNextLpsDec[128];

// Context increments of the 8x8 significance map of frame macroblocks by
// scan position (Table 9-43): significant_coeff_flag and
// last_significant_coeff_flag.
extern const uint8_t kCabacSig8x8Frame[63];
extern const uint8_t kCabacLast8x8Frame[63];

}  // namespace vexa
