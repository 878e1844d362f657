// Loop-filter tables of ITU-T H.264 8.7.2, one copy for decoder and encoder.
#pragma once

#include <cstdint>

namespace vexa {

// alpha' and beta' by indexA / indexB (Table 8-16).
extern const uint8_t kDeblockAlpha[52];
extern const uint8_t kDeblockBeta[52];
// tC0 by indexA and bS 1..3 (Table 8-17).
extern const uint8_t kDeblockTc0[52][3];

}  // namespace vexa
