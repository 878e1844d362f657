// Bit writer of the encoder: a 32-bit cache that reaches memory four bytes at
// a time, with the emulation-prevention byte inserted while bytes are emitted,
// and the fixed-length and Exp-Golomb writers on top of it.
#pragma once

#include <cassert>
#include <cstdint>

#include "codec.h"

namespace vexa {

// Points the writer at `buf` (capacity bytes) with an empty cache. `escape`
// selects emulation prevention (slice data); parameter-set RBSPs are written
// unescaped and escaped once when copied into their NAL unit.
void InitBitWriter(Bitstream *bs, uint8_t *buf, int capacity, bool escape);

// Emits one byte through the emulation-prevention step. A byte that would pass
// the capacity is dropped and the overflow flag is set.
void PutByte(Bitstream *bs, uint8_t byte);

// WriteBits once the cache fills: emits the full word.
void WriteBitsFlush(uint32_t value, uint32_t n, Bitstream *bs);

// Appends the n low bits of value, most significant first (n 1 to 32; value
// has no bits above n). Inline while the bits fit the cache, which is 1 to 32
// bits free between calls, so no shift reaches 32 bits.
inline void WriteBits(uint32_t value, uint32_t n, Bitstream *bs) {
  assert(n >= 1 && n <= 32);
  assert(n == 32 || (value >> n) == 0);
  const uint32_t left = static_cast<uint32_t>(bs->bits_left);
  if (n < left) {
    bs->cache = (bs->cache << n) | value;
    bs->bits_left = static_cast<int32_t>(left - n);
    return;
  }
  WriteBitsFlush(value, n, bs);
}

// Emits the pending bits as whole bytes; the caller has aligned them to the
// top of the cache (TerminateBitstream, VLCCacheByteAlign).
void WriteOutVLCCache(Bitstream *bs);

// Fills the free bits of the cache with the most significant bits of `bits`
// (zeros after a stop bit, ones for the CABAC alignment).
void VLCCacheByteAlign(Bitstream *bs, uint32_t bits);

// rbsp_trailing_bits: the stop bit, zeros to the byte boundary, flush.
void TerminateBitstream(Bitstream *bs);

// Bits written so far, the cache included.
inline int BitsWritten(const Bitstream *bs) { return bs->byte_pos * 8 + 32 - bs->bits_left; }

// Fixed-length writers u(n) and u(1); they return the bit count.
int U_v(int n, uint32_t value, Bitstream *bs);
int U_1(int value, Bitstream *bs);

// Exp-Golomb writers; they return the code length in bits. Any 32-bit value
// is representable (codes up to 65 bits are written in parts).
int Ue_v(uint32_t value, Bitstream *bs);
int Se_v(const char *name, int value, Bitstream *bs);

// Length of ue(v) and se(v) codes without writing them.
int UeLength(uint32_t value);
int SeLength(int value);

// Saves and restores the writer position (a slice that must drop its last
// macroblock). Only bytes emitted after the save are given up.
void SaveBitWriter(Bitstream *bs);
void RestoreBitWriter(Bitstream *bs);

}  // namespace vexa
