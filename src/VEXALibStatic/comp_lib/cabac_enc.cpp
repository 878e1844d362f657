#include "cabac_enc.h"

namespace vexa {

namespace {

void put_byte(EncodingEnvironment *eep, uint32_t b) {
  if (eep->zero_run >= 2 && b <= 3) {
    if (eep->byte_pos < eep->capacity) {
      eep->buf[eep->byte_pos++] = 0x03;
    } else {
      eep->overflow = true;
    }
    eep->zero_run = 0;
  }
  if (eep->byte_pos < eep->capacity) {
    eep->buf[eep->byte_pos++] = static_cast<uint8_t>(b);
  } else {
    eep->overflow = true;
  }
  eep->zero_run = b == 0 ? eep->zero_run + 1 : 0;
}

void emit_pending(EncodingEnvironment *eep) {
  for (int i = eep->pending_top; i >= 0; --i) put_byte(eep, (eep->pending >> (8 * i)) & 0xFF);
  eep->pending = 0;
  eep->pending_top = -1;
}

void put_word(EncodingEnvironment *eep, uint32_t word) {
  if (eep->pending_top == 3) emit_pending(eep);
  eep->pending = (eep->pending << 16) | word;
  eep->pending_top += 2;
}

}  // namespace

void cabac_put_chunk(EncodingEnvironment *eep) {
  uint32_t chunk = (eep->low >> 10) & 0xFFFF;
  eep->low = (eep->low & 0x3FF) << 16;
  eep->bits_to_go += 16;
  if (chunk == 0xFFFF) {
    eep->outstanding++;
    return;
  }
  for (; eep->outstanding > 0; --eep->outstanding) put_word(eep, 0xFFFF);
  put_word(eep, chunk);
}

void arienco_start_encoding(EncodingEnvironment *eep, uint8_t *buf, int capacity, int byte_pos,
                            int zero_run) {
  eep->low = 0;
  eep->range = 510;
  eep->pending = 0;
  eep->pending_top = -1;
  // The window starts one bit higher: the first output bit is always 0.
  eep->bits_to_go = 17;
  eep->outstanding = 0;
  eep->buf = buf;
  eep->capacity = capacity;
  eep->byte_pos = byte_pos;
  eep->zero_run = zero_run;
  eep->overflow = false;
}

void propagate_carry(EncodingEnvironment *eep) {
  // The lowest pending word is never 0xFFFF (those are held back), so the
  // increment stays inside the pending bytes.
  if (eep->pending_top >= 0) eep->pending++;
  for (; eep->outstanding > 0; --eep->outstanding) put_word(eep, 0x0000);
}

void biari_encode_symbol_final(EncodingEnvironment *eep, int bin) {
  uint32_t range = eep->range - 2;
  if (bin) {
    cabac_add_low(eep, range << eep->bits_to_go);
    eep->range = 256;
    eep->bits_to_go -= 7;
  } else if (range < 256) {
    eep->range = range << 1;
    eep->bits_to_go--;
  } else {
    eep->range = range;
  }
  if (eep->bits_to_go <= 0) cabac_put_chunk(eep);
}

void arienco_done_encoding(EncodingEnvironment *eep) {
  // p bits of low above the window are not out yet; after them come the
  // two top window bits and the stop bit in place of the third.
  const int p = 16 - eep->bits_to_go;
  for (; eep->outstanding > 0; --eep->outstanding) put_word(eep, 0xFFFF);
  emit_pending(eep);
  int tail_bits;
  uint32_t tail;
  if (p <= 5) {
    tail_bits = p + 2;
    tail = (eep->low >> 18) & 0xFF;
  } else if (p <= 13) {
    put_byte(eep, (eep->low >> 18) & 0xFF);
    tail_bits = p - 6;
    tail = (eep->low >> 10) & 0xFF;
  } else {
    put_byte(eep, (eep->low >> 18) & 0xFF);
    put_byte(eep, (eep->low >> 10) & 0xFF);
    tail_bits = p - 14;
    tail = (eep->low >> 2) & 0xFF;
  }
  uint32_t keep = (0xFF00u >> tail_bits) & 0xFF;
  put_byte(eep, (tail & keep) | (0x80u >> tail_bits));
  eep->low = 0;
  eep->bits_to_go = 8;
}

int arienco_bits_written(const EncodingEnvironment *eep) {
  return 8 * (eep->byte_pos + eep->pending_top + 1) + 16 * eep->outstanding + 16 -
         eep->bits_to_go;
}

}  // namespace vexa
