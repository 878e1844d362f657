/*
 * Packs bit fields into a byte buffer. Bits collect in a 32-bit cache; each filled word goes out
 * through EmitWord, directly or byte by byte through PutByte, which tracks zero runs for the
 * escape. The Exp-Golomb and fixed-length writers all end in WriteBits. InitBitWriter must come
 * first, and the last bits reach memory only through TerminateBitstream or an align followed by
 * WriteOutVLCCache. Running out of room shows only in the overflow flag; the writers carry on.
 */
#include "bitstream_enc.h"

#include <cassert>
#include <cstring>

namespace vexa {

void InitBitWriter(Bitstream *bs, uint8_t *buf, int capacity, bool escape) {
  bs->buf = buf;
  bs->length = 0;
  bs->bitpos = 0;
  bs->error = 0;
  bs->bits_left = 32;
  bs->cache = 0;
  bs->byte_pos = 0;
  bs->capacity = capacity;
  bs->zero_run = 0;
  bs->escape = escape ? 1 : 0;
  bs->overflow = 0;
  bs->errors = 0;
  bs->saved_bits_left = 32;
  bs->saved_byte_pos = 0;
  bs->saved_cache = 0;
  bs->saved_zero_run = 0;
  bs->saved_overflow = 0;
}

static inline void StoreByte(Bitstream *bs, uint8_t byte) {
  if (bs->byte_pos >= bs->capacity) {
    bs->overflow = 1;
    return;
  }
  bs->buf[bs->byte_pos++] = byte;
}

void PutByte(Bitstream *bs, uint8_t byte) {
  if (bs->escape) {
    // After two zeros, a byte of 0 to 3 gets a 3 in front: 00 00 01 becomes 00 00 03 01. The run
    // restarts before the byte itself is counted, so a zero here begins a new run of 1.
    if (bs->zero_run >= 2 && byte <= 3) {
      StoreByte(bs, 3);
      bs->zero_run = 0;
    }
    bs->zero_run = byte == 0 ? bs->zero_run + 1 : 0;
  }
  StoreByte(bs, byte);
}

void EmitWordBytes(Bitstream *bs, uint32_t w) {
  PutByte(bs, static_cast<uint8_t>(w >> 24));
  PutByte(bs, static_cast<uint8_t>(w >> 16));
  PutByte(bs, static_cast<uint8_t>(w >> 8));
  PutByte(bs, static_cast<uint8_t>(w));
}

// The cache is emitted as soon as it is full, so bits_left is 1 to 32 between
// calls and no shift below reaches 32 bits on a 32-bit operand.
void WriteBitsFlush(uint32_t value, uint32_t n, Bitstream *bs) {
  assert(n >= 1 && n <= 32);
  assert(n == 32 || (value >> n) == 0);
  const uint32_t left = static_cast<uint32_t>(bs->bits_left);
  // Needs n >= left, which WriteBits ensures. With left 8 and the 12-bit value 0xABC, rest is 4:
  // 0xAB completes the word and 0xC stays cached, leaving 28 bits free.
  const uint32_t rest = n - left;  // 0 to 31
  // 64 bits wide because an empty cache with n = 32 shifts by 32.
  const uint64_t full = (static_cast<uint64_t>(bs->cache) << left) | (static_cast<uint64_t>(value) >> rest);
  EmitWord(bs, static_cast<uint32_t>(full));
  bs->cache = rest ? (value & ((1u << rest) - 1)) : 0;
  bs->bits_left = static_cast<int32_t>(32 - rest);
}

void WriteOutVLCCache(Bitstream *bs) {
  const int pending = 32 - bs->bits_left;
  // Rounds up to whole bytes: 9 pending bits give 2 bytes, none give 0.
  const int bytes = (pending + 7) >> 3;
  for (int i = 0; i < bytes; ++i) PutByte(bs, static_cast<uint8_t>(bs->cache >> (24 - 8 * i)));
  bs->cache = 0;
  bs->bits_left = 32;
}

void VLCCacheByteAlign(Bitstream *bs, uint32_t bits) {
  const int left = bs->bits_left;
  if (left <= 0 || left >= 32) return;
  // bits_left stays unchanged, so WriteOutVLCCache still counts only the real bits and drops
  // filler past the byte boundary.
  bs->cache = (bs->cache << left) | (bits >> (32 - left));
}

void TerminateBitstream(Bitstream *bs) {
  WriteBits(1, 1, bs);
  VLCCacheByteAlign(bs, 0);
  WriteOutVLCCache(bs);
}

int U_v(int n, uint32_t value, Bitstream *bs) {
  assert(bs->buf != nullptr && "currStream->streamBuffer != NULL");
  WriteBits(value, static_cast<uint32_t>(n), bs);
  return n;
}

int U_1(int value, Bitstream *bs) {
  assert(bs->buf != nullptr && "currStream->streamBuffer != NULL");
  WriteBits(value ? 1u : 0u, 1, bs);
  return 1;
}

// The argument must not be 0, for which the builtin is undefined; callers pass codeNum + 1.
static inline int BitLength(uint64_t v) { return 64 - __builtin_clzll(v); }

// Value 3 gives 4, which has 3 bits, so the code 00100 is 5 bits long.
int UeLength(uint32_t value) { return 2 * BitLength(static_cast<uint64_t>(value) + 1) - 1; }

static inline uint64_t SeCodeNum(int value) {
  const int64_t v = value;
  // Maps 0, 1, -1, 2 to 0, 1, 2, 3. The 64-bit copy keeps -2 * v from overflowing for the lowest
  // int.
  return v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v);
}

int SeLength(int value) { return 2 * BitLength(SeCodeNum(value) + 1) - 1; }

// codeNum + 1 in len bits behind len - 1 zeros.
static int WriteExpGolomb(uint64_t code_num, Bitstream *bs) {
  const uint64_t v = code_num + 1;
  const int len = BitLength(v);
  const int total = 2 * len - 1;
  if (total <= 32) {
    // The leading zeros come free, as v is written in a field wider than itself.
    WriteBits(static_cast<uint32_t>(v), static_cast<uint32_t>(total), bs);
    return total;
  }
  // For the largest ue value v is 2^32 and len 33: 32 zeros, then 1 bit, then 32 bits.
  for (int zeros = len - 1; zeros > 0; zeros -= 32) WriteBits(0, zeros > 32 ? 32 : zeros, bs);
  if (len > 32) {
    WriteBits(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(len - 32), bs);
    WriteBits(static_cast<uint32_t>(v), 32, bs);
  } else {
    WriteBits(static_cast<uint32_t>(v), static_cast<uint32_t>(len), bs);
  }
  return total;
}

int Ue_v(uint32_t value, Bitstream *bs) {
  assert(bs->buf != nullptr && "currStream->streamBuffer != NULL");
  return WriteExpGolomb(value, bs);
}

int Se_v(const char * /*name*/, int value, Bitstream *bs) {
  assert(bs->buf != nullptr && "currStream->streamBuffer != NULL");
  return WriteExpGolomb(SeCodeNum(value), bs);
}

// There is one save slot, so a second save replaces the first.
void SaveBitWriter(Bitstream *bs) {
  bs->saved_bits_left = bs->bits_left;
  bs->saved_byte_pos = bs->byte_pos;
  bs->saved_cache = bs->cache;
  bs->saved_zero_run = bs->zero_run;
  bs->saved_overflow = bs->overflow;
}

void RestoreBitWriter(Bitstream *bs) {
  bs->bits_left = bs->saved_bits_left;
  bs->byte_pos = bs->saved_byte_pos;
  bs->cache = bs->saved_cache;
  // The next byte's escape depends on the zeros before the restored position.
  bs->zero_run = bs->saved_zero_run;
  // Bytes dropped after the save are given up anyway.
  bs->overflow = bs->saved_overflow;
}

}  // namespace vexa
