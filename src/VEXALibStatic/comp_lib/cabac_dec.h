// CABAC arithmetic decoding engine. Range and offset are held 16 bits up:
// `value` is the 9-bit offset followed by 16 bits of read-ahead, of which
// the upper `bits_left` are loaded and the rest are zero. A decision then
// compares and subtracts without shifting by a variable amount, and the
// input is touched once every 16 bits. Input past the end of the buffer
// reads as zero bits: the engine never reads outside [buf, buf + len), and
// the caller compares arideco_bits_read with the payload size to refuse a
// slice that ran over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cabac_context.h"

namespace vexa {

struct DecodingEnvironment {
  uint32_t range;     // codIRange << 16: 9 significant bits
  uint32_t value;     // codIOffset << 16, then the read-ahead bits
  int32_t bits_left;  // read-ahead bits loaded below the offset, 0..16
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

// The decisions are inline (forced: the compiler would call them from the
// larger readers): the residual readers make millions a second.
inline uint32_t arideco_load_byte(const DecodingEnvironment *dep, size_t at) {
  return at < dep->len ? dep->buf[at] : 0u;
}

// After a renormalisation that used up more read-ahead than was loaded
// (bits_left -7..-1, the offset's lowest bits still zero): the next 16 bits
// go in just below the loaded ones.
inline void arideco_refill(DecodingEnvironment *dep) {
  uint32_t v;
  if (dep->pos + 1 < dep->len) {
    v = (uint32_t(dep->buf[dep->pos]) << 8) | dep->buf[dep->pos + 1];
  } else {
    v = (arideco_load_byte(dep, dep->pos) << 8) | arideco_load_byte(dep, dep->pos + 1);
  }
  dep->pos += 2;
  dep->value |= v << -dep->bits_left;
  dep->bits_left += 16;
}

// Doubles range and offset `shift` times, taking the next read-ahead bits.
[[gnu::always_inline]] inline void arideco_renorm(DecodingEnvironment *dep, uint32_t range, int shift) {
  dep->range = range << shift;
  dep->value <<= shift;
  dep->bits_left -= shift;
  if (dep->bits_left < 0) arideco_refill(dep);
}

// Every context of a slice (kCabacContexts entries), as cabac_init_contexts;
// false, leaving `ctx` untouched, when a P slice's cabac_init_idc is outside
// 0..2.
bool arideco_init_contexts(DecContext *ctx, bool intra_slice, int cabac_init_idc, int qp);

// One row of 8 words per context word (pStateIdx * 2 + valMPS): word 0
// the next context words after an MPS (low half) and after an LPS (high
// half), word 1 valMPS, words 4..7 rangeTabLPS << 16 by codIRange >> 6
// (4..7, so the range indexes the row unmasked). 32 bytes: the context word
// is the row's byte offset.
struct DecStateRow {
  uint32_t w[8];
};
extern DecStateRow kDecStateRows[128];  // filled at start-up

inline const DecStateRow *arideco_row(size_t sm) {
  return reinterpret_cast<const DecStateRow *>(reinterpret_cast<const char *>(kDecStateRows) + sm);
}

[[gnu::always_inline]] inline int biari_decode_symbol(DecodingEnvironment *dep, DecContext *ctx) {
  const DecStateRow *row = arideco_row(ctx->sm);
  const uint32_t rlps = row->w[size_t(dep->range >> 22)];
  const uint32_t range = dep->range - rlps;
  const int mps = int(row->w[1]);
  if (dep->value < range) {
    ctx->sm = uint16_t(row->w[0]);
    // At most one doubling, taken without a branch: whether it is needed
    // is close to even for the near-even states.
    const int shift = range < (256u << 16);
    dep->range = range << shift;
    dep->value <<= shift;
    dep->bits_left -= shift;
    if (dep->bits_left < 0) arideco_refill(dep);
    return mps;
  }
  dep->value -= range;
  ctx->sm = uint16_t(row->w[0] >> 16);
  // rLPS is 6..240: 1 to 6 doublings reach 256 (bit 24 here).
  arideco_renorm(dep, rlps, __builtin_clz(rlps) - 7);
  return mps ^ 1;
}

// Bypass bins (signs, suffixes) are as likely 1 as 0: no branch to
// mispredict, the subtraction is masked.
[[gnu::always_inline]] inline int biari_decode_symbol_eq_prob(DecodingEnvironment *dep) {
  dep->value <<= 1;
  if (--dep->bits_left < 0) arideco_refill(dep);
  const uint32_t one = dep->value >= dep->range;
  dep->value -= dep->range & (0u - one);
  return int(one);
}

inline int biari_decode_final(DecodingEnvironment *dep) {
  const uint32_t range = dep->range - (2u << 16);
  if (dep->value >= range) {
    dep->range = range;
    return 1;
  }
  if (range < (256u << 16)) {
    arideco_renorm(dep, range, 1);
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
