// Bit writer of the encoder: a 32-bit cache that reaches memory four bytes at
// a time, with the emulation-prevention byte inserted while bytes are emitted,
// and the fixed-length and Exp-Golomb writers on top of it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "codec.h"

namespace vexa {

// Points the writer at `buf` (capacity bytes) with an empty cache. `escape`
// selects emulation prevention (slice data); parameter-set RBSPs are written
// unescaped and escaped once when copied into their NAL unit.
void InitBitWriter(Bitstream *bs, uint8_t *buf, int capacity, bool escape);

// Emits one byte through the emulation-prevention step. A byte that would pass
// the capacity is dropped and the overflow flag is set.
void PutByte(Bitstream *bs, uint8_t byte);

// EmitWord's byte-wise path (emulation prevention, capacity).
void EmitWordBytes(Bitstream *bs, uint32_t w);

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

// One 32-bit word through the emulation-prevention step: a word without a
// 0x00 byte, after fewer than two zeros, needs no emulation-prevention byte
// and leaves no zero run, so it is stored at once.
inline void EmitWord(Bitstream *bs, uint32_t w) {
  const bool zero_byte = ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
  if (bs->byte_pos <= bs->capacity - 4 && !(bs->escape && (zero_byte || bs->zero_run >= 2))) {
    const uint32_t be = __builtin_bswap32(w);
    std::memcpy(bs->buf + bs->byte_pos, &be, 4);
    bs->byte_pos += 4;
    if (bs->escape) bs->zero_run = 0;
    return;
  }
  EmitWordBytes(bs, w);
}

// The writer's cache held in a register across many codes (a macroblock's):
// taken from bs when made, given back by Close, with no other write to bs in
// between. Words go out as they fill, the same words WriteBits would emit.
struct BitRegister {
  Bitstream *bs;
  uint64_t acc;  // the pending bits in the low n; the bits above are stale
  int n;         // 0 to 31 between Puts
  int n0;
  int words = 0;
  explicit BitRegister(Bitstream *b) : bs(b), acc(b->cache), n(32 - b->bits_left), n0(n) {}
  // The n low bits of code (len 0 to 32; code has no bits above len).
  void Put(uint32_t code, int len) {
    acc = (acc << len) | code;
    n += len;
    if (n >= 32) {
      n -= 32;
      EmitWord(bs, static_cast<uint32_t>(acc >> n));
      ++words;
    }
  }
  // Exp-Golomb code of code_num (any 32-bit value and one more).
  void PutExpGolomb(uint64_t code_num) {
    const uint64_t v = code_num + 1;
    const int len = 64 - __builtin_clzll(v);
    if (__builtin_expect(len <= 16, 1))
      Put(static_cast<uint32_t>(v), 2 * len - 1);
    else
      PutLongExpGolomb(v, len);
  }
  // Codes of more than 32 bits: the zeros, then v (len bits) in parts.
  __attribute__((noinline)) void PutLongExpGolomb(uint64_t v, int len) {
    for (int zeros = len - 1; zeros > 0; zeros -= 32) Put(0, zeros > 32 ? 32 : zeros);
    if (len > 32) Put(static_cast<uint32_t>(v >> 32), len - 32);
    Put(static_cast<uint32_t>(v), len > 32 ? 32 : len);
  }
  void PutUe(uint32_t value) { PutExpGolomb(value); }
  void PutSe(int value) {
    const int64_t v = value;
    PutExpGolomb(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
  }
  // Bits put since the register was made.
  int Bits() const { return words * 32 + n - n0; }
  void Close() {
    bs->cache = n ? static_cast<uint32_t>(acc) & ((1u << n) - 1) : 0;
    bs->bits_left = 32 - n;
  }
};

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
