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

int biari_decode_symbol(DecodingEnvironment *dep, BiContextType *ctx);
int biari_decode_symbol_eq_prob(DecodingEnvironment *dep);
int biari_decode_final(DecodingEnvironment *dep);

// At the end of a slice: the bit position moves past the last bit the
// engine used.
struct Bitstream;
void arideco_end_decoding(const DecodingEnvironment *dep, Bitstream *bs);

// Bits of `buf` consumed so far, counting the 9-bit offset as read.
inline size_t arideco_bits_read(const DecodingEnvironment *dep) {
  return dep->pos * 8 - static_cast<size_t>(dep->bits_left);
}

}  // namespace vexa
