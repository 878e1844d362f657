// Arbitrary bytes through the decoding engine, bin by bin against the
// bit-serial reference decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/VEXALibStatic/comp_lib/cabac_dec.h"
#include "tests/src/VEXALibStatic/comp_lib/cabac/cabac_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // First byte: the pattern of operations; second: the context states.
  uint32_t pattern = data[0] | 0x100u;
  uint8_t seed = data[1];
  data += 2;
  size -= 2;
  vexa::BiContextType b[4];
  vexa::DecContext a[4];
  for (int i = 0; i < 4; ++i) {
    b[i].state = static_cast<uint16_t>((seed * (i + 7)) % 63);
    b[i].MPS = static_cast<uint8_t>((seed >> i) & 1);
    a[i] = vexa::arideco_context(b[i]);
  }
  vexa::DecodingEnvironment de;
  cabac_ref::Decoder rd(data, size, 0);
  // A refused start leaves the engine harmless; only valid starts compare.
  if (!vexa::arideco_start_decoding(&de, data, size, 0)) {
    for (int i = 0; i < 64; ++i) vexa::biari_decode_symbol_eq_prob(&de);
    return 0;
  }
  const size_t bins = size * 8 + 64;
  uint32_t lcg = pattern;
  for (size_t i = 0; i < bins; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    uint32_t r = lcg >> 24;
    int x, y;
    if (r < 200) {
      x = vexa::biari_decode_symbol(&de, &a[r & 3]);
      y = rd.decision(&b[r & 3]);
    } else if (r < 250) {
      x = vexa::biari_decode_symbol_eq_prob(&de);
      y = rd.bypass();
    } else {
      x = vexa::biari_decode_final(&de);
      y = rd.terminate();
    }
    if (x != y || vexa::arideco_bits_read(&de) != rd.bitpos) abort();
    if (r >= 250 && x == 1) break;
  }
  return 0;
}
