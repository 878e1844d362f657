// CABAC arithmetic decoding engine. The value register holds the 9-bit
// offset followed by up to 16 bits not yet used, so the input is touched
// once every 16 bits. Input past the end of the buffer reads as zero bits:
// the engine never reads outside [buf, buf + len), and the caller compares
// arideco_bits_read with the payload size to refuse a slice that ran over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cabac_context.h"

namespace vexa {

struct DecodingEnvironment {
  uint32_t range;     // 9 significant bits
  uint32_t value;     // offset, then `bits_left` unused bits
  int32_t bits_left;  // unused bits held in `value`
  const uint8_t *buf; // slice data without emulation-prevention bytes
  size_t len;
  size_t pos;         // next byte to load (may pass len: zeros)
};

// Starts decoding at `bit_pos` of `buf`, moved up to the next byte
// boundary when it is not on one (the alignment bits are not checked).
// Returns false when the first 9 bits are 510 or 511: no encoder produces
// them, and the engine cannot decode from there (the slice is refused).
bool arideco_start_decoding(DecodingEnvironment *dep, const uint8_t *buf, size_t len,
                            size_t bit_pos);

// The decisions are inline: the residual readers make millions a second.
inline uint32_t arideco_load_byte(const DecodingEnvironment *dep, size_t at) {
  return at < dep->len ? dep->buf[at] : 0u;
}

inline uint32_t arideco_load16(DecodingEnvironment *dep) {
  uint32_t v = (arideco_load_byte(dep, dep->pos) << 8) | arideco_load_byte(dep, dep->pos + 1);
  dep->pos += 2;
  return v;
}

inline void arideco_refill(DecodingEnvironment *dep) {
  if (dep->bits_left <= 0) {
    dep->value = (dep->value << 16) | arideco_load16(dep);
    dep->bits_left += 16;
  }
}

inline int biari_decode_symbol(DecodingEnvironment *dep, BiContextType *ctx) {
  uint32_t state = ctx->state;
  int bit = ctx->MPS;
  uint32_t rlps = kRangeTabLPS[state][(dep->range >> 6) & 3];
  uint32_t range = dep->range - rlps;
  uint32_t scaled = range << dep->bits_left;
  if (dep->value < scaled) {
    ctx->state = kTransIdxMPS[state];
    if (range >= 256) {
      dep->range = range;
      return bit;
    }
    dep->range = range << 1;
    dep->bits_left--;
  } else {
    dep->value -= scaled;
    bit ^= 1;
    if (state == 0) ctx->MPS ^= 1;
    ctx->state = kTransIdxLPS[state];
    int shift = kRenormShiftLPS[rlps >> 3];
    dep->range = rlps << shift;
    dep->bits_left -= shift;
  }
  arideco_refill(dep);
  return bit;
}

inline int biari_decode_symbol_eq_prob(DecodingEnvironment *dep) {
  if (--dep->bits_left == 0) arideco_refill(dep);
  uint32_t scaled = dep->range << dep->bits_left;
  if (dep->value >= scaled) {
    dep->value -= scaled;
    return 1;
  }
  return 0;
}

inline int biari_decode_final(DecodingEnvironment *dep) {
  uint32_t range = dep->range - 2;
  if (dep->value >= (range << dep->bits_left)) {
    dep->range = range;
    return 1;
  }
  if (range < 256) {
    dep->range = range << 1;
    dep->bits_left--;
    arideco_refill(dep);
  } else {
    dep->range = range;
  }
  return 0;
}

// At the end of a slice: the bit position moves past the last bit the
// engine used.
struct Bitstream;
void arideco_end_decoding(const DecodingEnvironment *dep, Bitstream *bs);

// Bits of `buf` consumed so far, counting the 9-bit offset as read.
inline size_t arideco_bits_read(const DecodingEnvironment *dep) {
  return dep->pos * 8 - static_cast<size_t>(dep->bits_left);
}

}  // namespace vexa
