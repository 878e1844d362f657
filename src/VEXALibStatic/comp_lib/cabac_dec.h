// CABAC arithmetic decoding engine. Range and offset are held 54 bits up
// in 64-bit words: `value` is the 9-bit offset, then the read-ahead bits,
// then a marker bit (the lowest bit set) and zeros. A decision compares and
// subtracts without shifting by a variable amount, and the input is loaded
// 32 bits at a time, when the marker has left the low 32 bits (no count of
// the bits left to keep per bin). Input past the end of the buffer reads
// as zero bits: the engine never reads outside [buf, buf + len), and the
// caller compares arideco_bits_read with the payload size to refuse a
// slice that ran over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cabac_context.h"

namespace vexa {

constexpr int kCabacScale = 54;  // bit of the range's and offset's lowest bit

struct DecodingEnvironment {
  uint64_t range;     // codIRange << kCabacScale: 9 significant bits
  uint64_t value;     // codIOffset << kCabacScale, read-ahead bits, the marker
  const uint8_t *buf; // slice data without emulation-prevention bytes
  size_t len;
  size_t pos;         // next byte to load (may pass len: zeros)
};

// A copy of an engine field by field: a copy of the whole record loads
// range and offset as one vector, which cannot take them from the two
// stores that last wrote them (the load waits for the stores to retire).
// The empty asm keeps the compiler from joining the loads again.
[[gnu::always_inline]] inline DecodingEnvironment arideco_copy(const DecodingEnvironment *from) {
  DecodingEnvironment to;
  uint64_t range = from->range, value = from->value;
  size_t pos = from->pos;
  asm("" : "+r"(range), "+r"(value), "+r"(pos));
  to.range = range;
  to.value = value;
  to.buf = from->buf;
  to.len = from->len;
  to.pos = pos;
  return to;
}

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

// The next 4 bytes, big-endian; zeros past the end.
inline uint32_t arideco_load_word(const DecodingEnvironment *dep) {
  const size_t at = dep->pos;
  if (at + 4 <= dep->len) {
    const uint8_t *b = dep->buf + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  return arideco_load_byte(dep, at) << 24 | arideco_load_byte(dep, at + 1) << 16 |
         arideco_load_byte(dep, at + 2) << 8 | arideco_load_byte(dep, at + 3);
}

// After a renormalisation that moved the marker to bit 32..38 (at least 16
// read-ahead bits remain above it): the next 32 bits go in where the marker
// was, with a new marker below them.
inline void arideco_refill(DecodingEnvironment *dep) {
  const int at = __builtin_ctzll(dep->value);
  const uint64_t word = (uint64_t(arideco_load_word(dep)) << 1) | 1u;
  dep->pos += 4;
  dep->value = (dep->value ^ (uint64_t(1) << at)) | word << (at - 32);
}

// The low 32 bits are zero once the marker has left them.
[[gnu::always_inline]] inline void arideco_check_refill(DecodingEnvironment *dep) {
  if (uint32_t(dep->value) == 0) arideco_refill(dep);
}

// Doubles range and offset `shift` times, taking the next read-ahead bits.
[[gnu::always_inline]] inline void arideco_renorm(DecodingEnvironment *dep, uint64_t range, int shift) {
  dep->range = range << shift;
  dep->value <<= shift;
  arideco_check_refill(dep);
}

// Every context of a slice (kCabacContexts entries), as cabac_init_contexts;
// false, leaving `ctx` untouched, when a P slice's cabac_init_idc is outside
// 0..2.
bool arideco_init_contexts(DecContext *ctx, bool intra_slice, int cabac_init_idc, int qp);

// One 64-byte row per context word (pStateIdx * 2 + valMPS): the next
// context words after an MPS and after an LPS, valMPS, and by codIRange >> 6
// (4..7) the doublings after an LPS and rangeTabLPS << kCabacScale (the
// range indexes them with a constant offset). The context word is the
// row's byte offset.
struct DecStateRow {
  uint16_t next[2];
  uint32_t mps;
  uint8_t lps_shift[4];
  uint32_t unused[5];
  uint64_t lps[4];
};
extern DecStateRow kDecStateRows[128];  // filled at start-up

inline const DecStateRow *arideco_row(size_t sm) {
  return reinterpret_cast<const DecStateRow *>(reinterpret_cast<const char *>(kDecStateRows) + sm);
}

[[gnu::always_inline]] inline int biari_decode_symbol(DecodingEnvironment *dep, DecContext *ctx) {
  const DecStateRow *row = arideco_row(ctx->sm);
  const uint64_t rlps = row->lps[size_t(dep->range >> (kCabacScale + 6)) - 4];
  const uint64_t range = dep->range - rlps;
  const int mps = int(row->mps);
  if (dep->value < range) {
    ctx->sm = row->next[0];
    // At most one doubling, taken without a branch: whether it is needed
    // is close to even for the near-even states.
    const int shift = int(range >> (kCabacScale + 8)) ^ 1;
    dep->range = range << shift;
    dep->value <<= shift;
    arideco_check_refill(dep);
    return mps;
  }
  dep->value -= range;
  ctx->sm = row->next[1];
  // rLPS is 6..240: 1 to 6 doublings reach 256 (bit 62 here).
  arideco_renorm(dep, rlps, __builtin_clzll(rlps) - 1);
  return mps ^ 1;
}

// The same decision without a branch on its outcome, for bins whose value
// the caller also takes without branching (the significance map): both
// outcomes' range, offset and doublings are formed and one is selected.
// `sm` is the context's word, loaded by the caller ahead of time.
[[gnu::always_inline]] inline int biari_decode_symbol_sel(DecodingEnvironment *dep, DecContext *ctx,
                                                          uint32_t sm) {
  const DecStateRow *row = arideco_row(sm);
  const size_t q = size_t(dep->range >> (kCabacScale + 6));
  const uint64_t rlps = row->lps[q - 4];
  const uint64_t range = dep->range - rlps;
  const uint32_t lps = dep->value >= range;
  // Selections by mask (the compiler would branch on a condition).
  const uint64_t mask = 0 - uint64_t(lps);
  const uint32_t mps_shift = uint32_t(range >> (kCabacScale + 8)) ^ 1;
  const uint32_t shift = mps_shift ^ ((mps_shift ^ uint32_t(row->lps_shift[q - 4])) & uint32_t(mask));
  const uint64_t value = dep->value - (range & mask);
  dep->range = (range ^ ((range ^ rlps) & mask)) << shift;
  dep->value = value << shift;
  ctx->sm = row->next[lps];
  arideco_check_refill(dep);
  return int(row->mps ^ lps);
}

// Bypass bins (signs, suffixes) are as likely 1 as 0: no branch to
// mispredict, the subtraction is masked. The offset stays below the range,
// so its doubling fits the word.
[[gnu::always_inline]] inline int biari_decode_symbol_eq_prob(DecodingEnvironment *dep) {
  dep->value <<= 1;
  arideco_check_refill(dep);
  const uint64_t one = dep->value >= dep->range;
  dep->value -= dep->range & (0u - one);
  return int(one);
}

inline int biari_decode_final(DecodingEnvironment *dep) {
  const uint64_t range = dep->range - (uint64_t(2) << kCabacScale);
  if (dep->value >= range) {
    dep->range = range;
    return 1;
  }
  if (range < (uint64_t(256) << kCabacScale)) {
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
// The read-ahead bits are those between the offset and the marker.
inline size_t arideco_bits_read(const DecodingEnvironment *dep) {
  return dep->pos * 8 - size_t(kCabacScale - 1 - __builtin_ctzll(dep->value));
}

}  // namespace vexa
