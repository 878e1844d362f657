#include "cabac_dec.h"

#include "codec.h"

namespace vexa {

static_assert(sizeof(DecStateRow) == 32, "the context word is the row's byte offset");
alignas(64) DecStateRow kDecStateRows[128];

namespace {
DecStateRow StateRow(size_t sm) {
  DecStateRow row{};
  const uint32_t bytes = sizeof row;
  row.w[0] = kNextMpsDec[sm] * bytes | (kNextLpsDec[sm] * bytes) << 16;
  row.w[1] = uint32_t(sm & 1);
  for (int q = 0; q < 4; ++q) row.w[4 + q] = kRangeLpsDec[sm][q];
  return row;
}
// Filled before main: the tables it reads are constants.
[[maybe_unused]] const bool kStateRowsFilled = [] {
  for (size_t sm = 0; sm < 128; ++sm) kDecStateRows[sm] = StateRow(sm);
  return true;
}();
}  // namespace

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
