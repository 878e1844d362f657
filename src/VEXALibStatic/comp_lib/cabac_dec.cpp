#include "cabac_dec.h"

#include "codec.h"

namespace vexa {

bool arideco_start_decoding(DecodingEnvironment *dep, const uint8_t *buf, size_t len,
                            size_t bit_pos) {
  dep->buf = buf;
  dep->len = len;
  dep->pos = (bit_pos + 7) / 8;
  uint32_t v = arideco_load_byte(dep, dep->pos) << 16;
  v |= arideco_load_byte(dep, dep->pos + 1) << 8;
  v |= arideco_load_byte(dep, dep->pos + 2);
  dep->pos += 3;
  // 24 bits: the 9-bit offset and 15 bits of read-ahead.
  dep->value = v << 1;
  dep->bits_left = 15;
  dep->range = 510u << 16;
  return (v >> 15) < 510;
}

bool arideco_init_contexts(DecContext *ctx, bool intra_slice, int cabac_init_idc, int qp) {
  BiContextType models[kCabacContexts];
  if (!cabac_init_contexts(models, intra_slice, cabac_init_idc, qp)) return false;
  for (int i = 0; i < kCabacContexts; ++i) ctx[i] = arideco_context(models[i]);
  return true;
}

void arideco_end_decoding(const DecodingEnvironment *dep, Bitstream *bs) {
  bs->bitpos = int32_t(arideco_bits_read(dep));
}

}  // namespace vexa
