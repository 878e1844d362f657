// Straightforward bit-serial arithmetic coder written from the flowcharts
// of the decoding (DecodeDecision, DecodeBypass, DecodeTerminate, RenormD)
// and encoding (EncodeDecision, EncodeBypass, EncodeTerminate, RenormE,
// PutBit, EncodeFlush) processes: the yardstick the engines are held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cabac_context.h"

namespace cabac_ref {

using vexa::BiContextType;
using vexa::kRangeTabLPS;
using vexa::kTransIdxLPS;
using vexa::kTransIdxMPS;

// Keeps offset below range between bins. A start offset of 510 or 511 already breaks this, and the
// constructor leaves that check to the caller. The buffer is borrowed and must outlive the
// decoder.
struct Decoder {
  const uint8_t *buf;
  size_t len;
  size_t bitpos;
  uint32_t range = 510, offset = 0;

  Decoder(const uint8_t *b, size_t n, size_t start_byte) : buf(b), len(n), bitpos(start_byte * 8) {
    offset = read_bits(9);
  }
  uint32_t read_bit() {
    size_t byte = bitpos >> 3;
    // Past the end the bits read as 0 while bitpos still advances, so it counts bits consumed, not
    // bits available.
    uint32_t bit = byte < len ? (buf[byte] >> (7 - (bitpos & 7))) & 1 : 0;
    ++bitpos;
    return bit;
  }
  uint32_t read_bits(int n) {
    uint32_t v = 0;
    while (n--) v = (v << 1) | read_bit();
    return v;
  }
  void renorm() {
    while (range < 256) {
      range <<= 1;
      offset = (offset << 1) | read_bit();
    }
  }
  int decision(BiContextType *c) {
    // Range lies in 256..510 here, so bits 7 and 6 pick one of four columns: 510 >> 6 is 7, column
    // 3.
    uint32_t lps = kRangeTabLPS[c->state][(range >> 6) & 3];
    range -= lps;
    int bin;
    if (offset >= range) {
      bin = !c->MPS;
      offset -= range;
      range = lps;
      // Tests the state from before the transition, so this has to precede the table lookup.
      if (c->state == 0) c->MPS = 1 - c->MPS;
      c->state = kTransIdxLPS[c->state];
    } else {
      bin = c->MPS;
      c->state = kTransIdxMPS[c->state];
    }
    renorm();
    return bin;
  }
  int bypass() {
    // Doubling offset stands in for halving range, so no renormalisation follows. With range 510,
    // offset 300 and a next bit of 1, 601 gives bin 1 and leaves 91.
    offset = (offset << 1) | read_bit();
    if (offset >= range) {
      offset -= range;
      return 1;
    }
    return 0;
  }
  int terminate() {
    range -= 2;
    // Returns without renormalising, so a terminating 1 reads no further bits.
    if (offset >= range) return 1;
    renorm();
    return 0;
  }
};

// Writes the raw bits (no emulation prevention).
struct Encoder {
  std::vector<uint8_t> out;
  int nbits = 0;
  uint32_t low = 0, range = 510;
  int outstanding = 0;
  bool first = true;

  void write_bit(int b) {
    if ((nbits & 7) == 0) out.push_back(0);
    if (b) out.back() |= static_cast<uint8_t>(0x80 >> (nbits & 7));
    ++nbits;
  }
  void put_bit(int b) {
    // The first decided bit is dropped: low + range starts at 510, below the half mark 512, so it
    // is always 0.
    if (first) {
      first = false;
    } else {
      write_bit(b);
    }
    // Held-back bits are the inverse of the bit that settles them: three outstanding and b = 1
    // give 1000.
    for (; outstanding > 0; --outstanding) write_bit(1 - b);
  }
  void renorm() {
    while (range < 256) {
      if (low < 256) {
        put_bit(0);
      } else if (low >= 512) {
        low -= 512;
        put_bit(1);
      } else {
        // The interval straddles 512, so the bit stays open until a later step settles the carry.
        low -= 256;
        ++outstanding;
      }
      range <<= 1;
      low <<= 1;
    }
  }
  void decision(int bin, BiContextType *c) {
    uint32_t lps = kRangeTabLPS[c->state][(range >> 6) & 3];
    range -= lps;
    if (bin != c->MPS) {
      low += range;
      range = lps;
      if (c->state == 0) c->MPS = 1 - c->MPS;
      c->state = kTransIdxLPS[c->state];
    } else {
      c->state = kTransIdxMPS[c->state];
    }
    renorm();
  }
  void bypass(int bin) {
    low <<= 1;
    if (bin) low += range;
    if (low >= 1024) {
      // Low is already doubled, so the marks are 1024 and 512 instead of 512 and 256.
      put_bit(1);
      low -= 1024;
    } else if (low < 512) {
      put_bit(0);
    } else {
      low -= 512;
      ++outstanding;
    }
  }
  void terminate(int bin) {
    range -= 2;
    if (bin) {
      low += range;
      flush();
    } else {
      renorm();
    }
  }
  void flush() {
    // Range 2 forces seven doublings, which moves the remaining bits of low up to where they are
    // written.
    range = 2;
    renorm();
    // Goes through put_bit so that outstanding bits are released first.
    put_bit((low >> 9) & 1);
    write_bit((low >> 8) & 1);
    write_bit(1);  // the stop bit in place of bit 7 of low
  }
};

// Inserts emulation-prevention bytes as a NAL unit writer does.
inline std::vector<uint8_t> escape(const std::vector<uint8_t> &raw) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline std::vector<uint8_t> unescape(const std::vector<uint8_t> &esc) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : esc) {
    // Also restores a payload 3 after two zeros, since escape() puts another 3 before it.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace cabac_ref
