// Gathers one bit field of a big-endian word for the bit reader.
#include "kernels.h"

uint32_t GetBits_mmx_x64(const uint8_t* p, uint32_t e, uint32_t oMinus1) {
  const uint32_t o = oMinus1 + 1;  // wraps to 0 for a field that starts at bit 0
  if (e > 31 || o > e) return 0;
  const uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  const uint32_t n = e - o + 1;
  const uint32_t field = word >> (31 - e);
  return n == 32 ? field : field & ((1u << n) - 1);
}
