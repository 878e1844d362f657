/*
 * Starts and ends the decoding engine for a slice and builds the state rows that the inline
 * decisions in the header read. The rows are filled before main, and arideco_start_decoding must
 * run before the first decision because it loads the offset. Contexts are built in the encoder's
 * form, then packed into row offsets.
 */
#include "cabac_dec.h"

#include "codec.h"

namespace vexa {

static_assert(sizeof(DecStateRow) == 64, "the context word is the row's byte offset");
alignas(64) DecStateRow kDecStateRows[128];

namespace {
DecStateRow StateRow(size_t sm) {
  DecStateRow row{};
  const size_t bytes = sizeof row;
  row.next[0] = uint16_t(kNextMpsDec[sm] * bytes);
  row.next[1] = uint16_t(kNextLpsDec[sm] * bytes);
  row.mps = uint32_t(sm & 1);
  for (int q = 0; q < 4; ++q) {
    row.lps[q] = uint64_t(kRangeLpsDec[sm][q]) << (kCabacScale - 16);
    // rLPS is 6..240: 1 to 6 doublings reach 256.
    row.lps_shift[q] = uint8_t(__builtin_clzll(row.lps[q]) - 1);
  }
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
  const uint32_t v = arideco_load_word(dep);
  dep->pos += 4;
  // The 9-bit offset, 23 bits of read-ahead and the marker.
  dep->value = (uint64_t(v) << 1 | 1u) << (kCabacScale - 24);
  dep->range = uint64_t(510) << kCabacScale;
  // The top 9 bits of v are the offset, which must stay below the starting range of 510.
  return (v >> 23) < 510;
}

bool arideco_init_contexts(DecContext *ctx, bool intra_slice, int cabac_init_idc, int qp) {
  BiContextType models[kCabacContexts];
  if (!cabac_init_contexts(models, intra_slice, cabac_init_idc, qp)) return false;
  for (int i = 0; i < kCabacContexts; ++i) ctx[i] = arideco_context(models[i]);
  return true;
}

void arideco_end_decoding(const DecodingEnvironment *dep, Bitstream *bs) {
  // Right after a start at byte 0 this is 9: 32 bits loaded less the 23 between the offset and the
  // marker at bit 30.
  bs->bitpos = int32_t(arideco_bits_read(dep));
}

}  // namespace vexa
