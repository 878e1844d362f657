#include "cabac_dec.h"

#include "codec.h"

namespace vexa {

namespace {

inline uint32_t load_byte(const DecodingEnvironment *dep, size_t at) {
  return at < dep->len ? dep->buf[at] : 0u;
}

inline uint32_t load16(DecodingEnvironment *dep) {
  uint32_t v = (load_byte(dep, dep->pos) << 8) | load_byte(dep, dep->pos + 1);
  dep->pos += 2;
  return v;
}

inline void refill(DecodingEnvironment *dep) {
  if (dep->bits_left <= 0) {
    dep->value = (dep->value << 16) | load16(dep);
    dep->bits_left += 16;
  }
}

}  // namespace

bool arideco_start_decoding(DecodingEnvironment *dep, const uint8_t *buf, size_t len,
                            size_t bit_pos) {
  dep->buf = buf;
  dep->len = len;
  dep->pos = (bit_pos + 7) / 8;
  uint32_t v = load_byte(dep, dep->pos) << 16;
  v |= load_byte(dep, dep->pos + 1) << 8;
  v |= load_byte(dep, dep->pos + 2);
  dep->pos += 3;
  dep->value = v;
  dep->bits_left = 15;
  dep->range = 510;
  return (v >> 15) < 510;
}

int biari_decode_symbol(DecodingEnvironment *dep, BiContextType *ctx) {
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
  refill(dep);
  return bit;
}

int biari_decode_symbol_eq_prob(DecodingEnvironment *dep) {
  if (--dep->bits_left == 0) refill(dep);
  uint32_t scaled = dep->range << dep->bits_left;
  if (dep->value >= scaled) {
    dep->value -= scaled;
    return 1;
  }
  return 0;
}

int biari_decode_final(DecodingEnvironment *dep) {
  uint32_t range = dep->range - 2;
  if (dep->value >= (range << dep->bits_left)) {
    dep->range = range;
    return 1;
  }
  if (range < 256) {
    dep->range = range << 1;
    dep->bits_left--;
    refill(dep);
  } else {
    dep->range = range;
  }
  return 0;
}

void arideco_end_decoding(const DecodingEnvironment *dep, Bitstream *bs) {
  bs->bitpos = int32_t(arideco_bits_read(dep));
}

}  // namespace vexa
