// Helpers of the kernel tests: deterministic random buffers and the
// masks the dispatch is checked with.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cpu.h"

namespace kt {

constexpr uint32_t kMaskSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
constexpr uint32_t kMaskSsse3 = kMaskSse2 | CPU_SSE3 | CPU_SSSE3;
constexpr uint32_t kMaskAll = 0x7f;

// Sample patterns the SIMD kernels are compared on.
enum class Fill { Random, Zero, Max, Alternate, Extreme };

inline void fill(std::vector<uint8_t>& b, Fill f, std::mt19937& rng, int phase = 0) {
  for (size_t i = 0; i < b.size(); ++i) {
    switch (f) {
      case Fill::Random: b[i] = static_cast<uint8_t>(rng()); break;
      case Fill::Zero: b[i] = 0; break;
      case Fill::Max: b[i] = 255; break;
      case Fill::Alternate: b[i] = ((i + phase) & 1) ? 255 : 0; break;
      case Fill::Extreme: b[i] = (rng() & 1) ? 255 : 0; break;
    }
  }
}

}  // namespace kt
