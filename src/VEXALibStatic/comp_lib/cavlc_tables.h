// CAVLC code tables of ITU-T H.264 9.2, one copy shared by decoder and
// encoder. Each table holds code lengths and code values; a length of 0
// marks an impossible entry.
#pragma once

#include <cstdint>

namespace vexa {

// coeff_token, Table 9-5, for 0 <= nC < 2, 2 <= nC < 4 and 4 <= nC < 8:
// [context][TrailingOnes 0..3][TotalCoeff 0..16].
extern const uint8_t kCoeffTokenLen[3][4][17];
extern const uint8_t kCoeffTokenCode[3][4][17];
// coeff_token, Table 9-5, nC = -1 (4:2:0 chroma DC): [TrailingOnes][TotalCoeff 0..4].
extern const uint8_t kCoeffTokenChromaDcLen[4][5];
extern const uint8_t kCoeffTokenChromaDcCode[4][5];
// total_zeros for 4x4 blocks, Tables 9-7 and 9-8: [TotalCoeff - 1][total_zeros 0..15].
extern const uint8_t kTotalZerosLen[15][16];
extern const uint8_t kTotalZerosCode[15][16];
// total_zeros for 4:2:0 chroma DC, Table 9-9 (a): [TotalCoeff - 1][total_zeros 0..3].
extern const uint8_t kTotalZerosChromaDcLen[3][4];
extern const uint8_t kTotalZerosChromaDcCode[3][4];
// run_before, Table 9-10: [min(zerosLeft, 7) - 1][run_before 0..14].
extern const uint8_t kRunBeforeLen[7][15];
extern const uint8_t kRunBeforeCode[7][15];
// coded_block_pattern from codeNum, Table 9-4, ChromaArrayType 1 and 2:
// [codeNum][0 intra (Intra_4x4, Intra_8x8), 1 inter].
extern const uint8_t kCbpFromCodeNum[48][2];

}  // namespace vexa
