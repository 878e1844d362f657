// The feature gates of the kernel init functions. Each gate names every
// instruction set its twins use, so a forced or reduced mask never reaches
// an illegal opcode.
#pragma once

#include <cstdint>

#include "cpu.h"

namespace vexa_gate {
constexpr uint32_t kSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
constexpr uint32_t kSsse3 = kSse2 | CPU_SSSE3;
constexpr uint32_t kSse41 = kSsse3 | CPU_SSE41;
inline bool Has(uint32_t caps, uint32_t need) { return (caps & need) == need; }
}  // namespace vexa_gate
