/*
 * Reads the fixed-length, Exp-Golomb and CAVLC codes of an H.264 stream and prepares the payload
 * they are read from. PreparePayload strips the emulation prevention bytes and appends four zero
 * bytes, which the bit readers count as readable beyond length. Peek looks at bits without moving,
 * and the readers built on it advance bs->bitpos once a code is accepted. The CAVLC element
 * readers try a table lookup on 16 bits and match code by code when the buffer end is too near.
 * The bit reader behind Peek is chosen once per process, and a working default is in place before
 * that.
 */
#include "vlc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cavlc_block.h"
#include "cavlc_tables.h"

namespace vexa {

int64_t ShowBits_Old(const uint8_t *buf, int bitpos, int length, int n) {
  if (n == 0) return 0;
  // The last byte touched may be at most length + 3, so buf needs four readable bytes after the
  // payload. The sum is made in 64 bits so that a bitpos near the int limit cannot overflow.
  if (bitpos < 0 || n < 0 || n > 32 || (int64_t(bitpos) + n - 1) / 8 > int64_t(length) + 3)
    return -1;
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    int p = bitpos + i;
    v = (v << 1) | ((buf[p >> 3] >> (7 - (p & 7))) & 1);
  }
  return int64_t(v);
}

// Gathers with byte loads instead of bit steps; same bits as ShowBits_Old.
int64_t ShowBits_MMX(const uint8_t *buf, int bitpos, int length, int n) {
  if (n == 0) return 0;
  if (bitpos < 0 || n < 0 || n > 32 || (int64_t(bitpos) + n - 1) / 8 > int64_t(length) + 3)
    return -1;
  int first = bitpos >> 3;
  if (first + 8 <= length + 4) {
    // One big-endian 8-byte load covers the field (at most 7 + 32 bits);
    // readable bytes end at length + 3.
    uint64_t w;
    std::memcpy(&w, buf + first, 8);
    w = __builtin_bswap64(w);
    // The left shift drops the bits before the field and the right shift drops those after it.
    // With bitpos 13 and n 5 the load starts at byte 1 and the shifts are 5 and 59. n is at least
    // 1 here, which keeps the right shift below 64.
    return int64_t((w << (bitpos & 7)) >> (64 - n));
  }
  // Near the end only the bytes that hold the field are read, five at most. For bitpos 13 and n 5
  // these are bytes 1 and 2; tail is 6, and the mask then removes the 5 bits ahead of the field.
  int last = (bitpos + n - 1) >> 3;
  uint64_t v = 0;
  for (int i = first; i <= last; ++i) v = (v << 8) | buf[i];
  int tail = 7 - ((bitpos + n - 1) & 7);
  v >>= tail;
  return int64_t(v & ((uint64_t(1) << n) - 1));
}

namespace {
std::atomic<ShowBitsFctType> g_show_bits{&ShowBits_Old};
std::once_flag g_show_bits_once;

// The byte-gathering reader inline where its 8-byte load fits; every
// other case goes through the chosen reader (same bits either way).
inline int64_t Peek(Bitstream *bs, int n) {
  // Relaxed order is enough: both readers return the same bits and the pointer publishes no other
  // data, so a thread that still sees the earlier one reads correctly.
  const ShowBitsFctType f = g_show_bits.load(std::memory_order_relaxed);
  const int first = bs->bitpos >> 3;
  if (f == &ShowBits_MMX && n > 0 && n <= 32 && bs->bitpos >= 0 && first + 8 <= bs->length + 4) {
    uint64_t w;
    std::memcpy(&w, bs->buf + first, 8);
    w = __builtin_bswap64(w);
    return int64_t((w << (bs->bitpos & 7)) >> (64 - n));
  }
  return f(bs->buf, bs->bitpos, bs->length, n);
}

// Exp-Golomb codes of up to 9 bits, indexed by the next 9 bits of the stream. Indexes below 16
// have five or more leading zeros, so their code does not fit; those entries stay zero and must
// not be used. Index 80 (001010000) has m = 2 and info = 1, which gives code_num 4 and len 5.
struct EgTable {
  vlc_egtab_entry e[512];
  EgTable() {
    std::memset(e, 0, sizeof e);
    for (int i = 16; i < 512; ++i) {
      int m = 0;
      while (!((i >> (8 - m)) & 1)) ++m;  // leading zeros within 9 bits (at most 4)
      int info = (i >> (8 - 2 * m)) & ((1 << m) - 1);
      e[i].code_num = uint8_t((1 << m) - 1 + info);
      e[i].len = uint8_t(2 * m + 1);
    }
  }
};
const EgTable kEgTable;
}  // namespace

const vlc_egtab_entry *const vlc_egtab = kEgTable.e;

// Only the first call in the process has an effect; later calls with other capabilities leave the
// choice alone. Bit 0 of cpu_caps selects the byte-gathering reader.
void InitFunctionPointer_ASM(uint32_t cpu_caps) {
  std::call_once(g_show_bits_once, [cpu_caps] {
    g_show_bits.store((cpu_caps & 1) ? &ShowBits_MMX : &ShowBits_Old);
  });
}

ShowBitsFctType ShowBitsFct() { return g_show_bits.load(); }

// The selection has to come before the load, so that the codec's own pointer matches the reader
// that Peek uses.
void InitFctPtrDec_CodecLevel(codec *c) {
  InitFunctionPointer_ASM(c->fp.cpu_caps);
  c->fp.show_bits = g_show_bits.load();
}

// On failure the position stays where it was and bs->error is set; nothing here clears it again. A
// read may succeed inside the four bytes after length, so callers that must stay within the
// payload compare bitpos with length * 8 themselves.
int64_t read_U_V(int n, Bitstream *bs) {
  int64_t v = Peek(bs, n);
  if (v < 0) {
    bs->error = 1;
    return -1;
  }
  bs->bitpos += n;
  return v;
}

// Returns -1 when the leading flag bit is set, the 3-bit value 0 to 7 when it is clear, and -2
// when the bits run out. Bits 0101 consume four bits and return 5, while 1xxx consumes one bit.
int ReadIntraPredMode(Bitstream *bs) {
  // Both fields in one look at four bits where they are there.
  const int64_t w = Peek(bs, 4);
  if (w >= 0) {
    bs->bitpos += w & 8 ? 1 : 4;
    return w & 8 ? -1 : int(w & 7);
  }
  // Four bits were not readable, but a set flag needs just one, so the two fields are read
  // separately.
  const int64_t flag = read_U_V(1, bs);
  if (flag < 0) return -2;
  if (flag) return -1;
  const int64_t rem = read_U_V(3, bs);
  return rem < 0 ? -2 : int(rem);
}

int U_1_read(const char *, Bitstream *bs) { return int(read_U_V(1, bs)); }
int64_t U_v_read(int n, const char *, Bitstream *bs) { return read_U_V(n, bs); }

// Returns the code length and puts the bits after the first 1 in *info, or returns -1 for a code
// that has over 31 leading zeros or runs past length * 8. It does not move bs->bitpos; the caller
// adds the length. For 00101 info is 1 and the result is 5.
int GetVLCSymbol_old(Bitstream *bs, uint32_t *info) {
  int pos = bs->bitpos;
  int limit = bs->length * 8;
  int m = 0;
  for (;;) {
    if (pos >= limit) return -1;
    int bit = (bs->buf[pos >> 3] >> (7 - (pos & 7))) & 1;
    ++pos;
    if (bit) break;
    if (++m > 31) return -1;
  }
  if (pos + m > limit) return -1;
  uint32_t v = 0;
  for (int i = 0; i < m; ++i, ++pos) v = (v << 1) | ((bs->buf[pos >> 3] >> (7 - (pos & 7))) & 1);
  *info = v;
  return 2 * m + 1;
}

namespace {
uint32_t ReadUe(Bitstream *bs) {
  // Codes of up to 31 bits from one 32-bit peek.
  const int64_t w = Peek(bs, 32);
  if (w > 0) {
    const int lz = __builtin_clz(uint32_t(w));
    const int len = 2 * lz + 1;
    // The length test keeps a code from being completed by the padding after the payload. For
    // 00101 lz is 2 and len is 5; the top five bits are 5, so the value is 4.
    if (lz <= 15 && bs->bitpos + len <= bs->length * 8) {
      bs->bitpos += len;
      return (uint32_t(w) >> (32 - len)) - 1;
    }
  }
  uint32_t info = 0;
  int len = GetVLCSymbol_old(bs, &info);
  if (len < 0) {
    bs->error = 1;
    // The value 0 is also a valid result, so bs->error is what tells a failure apart.
    return 0;
  }
  bs->bitpos += len;
  int m = len >> 1;
  return uint32_t((uint64_t(1) << m) - 1 + info);
}
}  // namespace

uint32_t Ue_v_read(const char *, Bitstream *bs) { return ReadUe(bs); }

int32_t Se_v_read(const char *, Bitstream *bs) {
  // Odd k gives a negative value and even k a positive one: code number 3 makes k = 4 and the
  // result 2, code number 4 makes k = 5 and the result -2.
  uint64_t k = uint64_t(ReadUe(bs)) + 1;
  int64_t v = int64_t(k / 2);
  return int32_t((k & 1) ? -v : v);
}

uint32_t GetVLCSymbol(Bitstream *bs) { return ReadUe(bs); }

uint32_t ReadVLCSymbol(Bitstream *bs) {
  int64_t peek = Peek(bs, 9);
  // This one test rejects both a failed peek (-1) and the indexes below 16, whose table entries
  // are empty.
  if (peek >= 16) {
    const vlc_egtab_entry &e = vlc_egtab[peek];
    if (bs->bitpos + e.len <= bs->length * 8) {
      bs->bitpos += e.len;
      return e.code_num;
    }
  }
  return ReadUe(bs);
}

namespace {
// Takes the first code of a (len, code) list whose bits match the stream.
inline bool MatchCode(Bitstream *bs, int len, int code) {
  // Length 0 marks a combination without a code. Peek returns 0 for zero bits, so without this
  // test a code of 0 would match and consume nothing.
  if (len == 0) return false;
  int64_t v = Peek(bs, len);
  if (v != code) return false;
  bs->bitpos += len;
  return true;
}
// Index of the first (len, code) entry whose bits match the stream, which
// is then consumed, or -1. One 16-bit peek serves the whole list (codes are
// at most 11 bits); near the buffer end each entry peeks its own length.
int MatchList(Bitstream *bs, const uint8_t *lens, const uint8_t *codes, int count) {
  const int64_t w = Peek(bs, 16);
  for (int i = 0; i < count; ++i) {
    const int len = lens[i];
    if (w >= 0 ? (len != 0 && (w >> (16 - len)) == codes[i]) : MatchCode(bs, len, codes[i])) {
      // MatchCode has already advanced the position on its own path, so only a match from the wide
      // peek advances it here.
      if (w >= 0) bs->bitpos += len;
      return i;
    }
  }
  return -1;
}
}  // namespace

namespace cavlc_detail {
const CavlcCodeTables kCavlc;
}  // namespace cavlc_detail
using cavlc_detail::CavlcCodeTables;
using cavlc_detail::VlcEntry;
using cavlc_detail::VlcTable;
using cavlc_detail::kCavlc;
using cavlc_detail::CavlcBlockFast;

namespace {

// The table entry for the next 16 bits, consumed when it is a code; false
// (nothing consumed) when no code matches or fewer than 16 bits remain
// (*near_end then tells the caller to match code by code).
inline bool Lookup(Bitstream *bs, const VlcTable &t, int *value, bool *near_end) {
  // Peek counts the four bytes after length as readable, so w turns negative only when the 16 bits
  // would reach beyond those.
  const int64_t w = Peek(bs, 16);
  *near_end = w < 0;
  if (w < 0) return false;
  const VlcEntry e = t.Find(uint32_t(w));
  if (!e.len) return false;
  bs->bitpos += e.len;
  *value = e.value;
  return true;
}

// The file and line reported are those of this helper, so the text is what identifies the failing
// element. Both the element and the stream are marked, and the -1 lets a reader return the call
// directly.
int Fail(Bitstream *bs, syntaxelement *se, const char *text) {
  StoreErrorIntern(__FILE__, __LINE__, text, -1);
  se->error = -1;
  bs->error = 1;
  return -1;
}
}  // namespace

int ReadSyntaxElement_NumCoeffTrailingOnes(Bitstream *bs, syntaxelement *se, int nc) {
  se->error = 0;
  if (nc >= 8) {
    int64_t v = read_U_V(6, bs);
    if (v < 0) return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
    // The fixed 6-bit form holds the coefficient count minus 1 in the upper four bits and the
    // trailing ones in the lower two: 5 means 2 coefficients and 1 trailing one. The pattern 3
    // would mean 1 coefficient with 3 trailing ones, which is impossible, so it stands for an
    // empty block.
    if (v == 3) {
      se->value1 = 0;
      se->value2 = 0;
    } else {
      se->value1 = int(v >> 2) + 1;
      se->value2 = int(v & 3);
      // More trailing ones than coefficients cannot occur; v = 2, for example, would give 1
      // coefficient and 2 trailing ones.
      if (se->value2 > se->value1)
        return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
    }
    se->len = 6;
    return 0;
  }
  int ctx = nc < 2 ? 0 : nc < 4 ? 1 : 2;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.coeff[ctx], &v, &near_end)) {
    // The table packs both numbers in one value, the coefficient count in the low five bits and
    // the trailing ones above: 69 is 5 coefficients with 2 trailing ones.
    se->value1 = v & 31;
    se->value2 = v >> 5;
    se->len = kCoeffTokenLen[ctx][se->value2][se->value1];
    return 0;
  }
  // With all 16 bits in view a miss is final. Only a lookup cut short by the buffer end is worth
  // repeating with each code's own length.
  if (!near_end) return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
  for (int t1 = 0; t1 < 4; ++t1)
    for (int tc = 0; tc <= 16; ++tc)
      if (MatchCode(bs, kCoeffTokenLen[ctx][t1][tc], kCoeffTokenCode[ctx][t1][tc])) {
        se->value1 = tc;
        se->value2 = t1;
        se->len = kCoeffTokenLen[ctx][t1][tc];
        return 0;
      }
  return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
}

int ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV420(Bitstream *bs, syntaxelement *se) {
  se->error = 0;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.coeff[CavlcCodeTables::kTokenDc420], &v, &near_end)) {
    se->value1 = v & 31;
    se->value2 = v >> 5;
    se->len = kCoeffTokenChromaDcLen[se->value2][se->value1];
    return 0;
  }
  if (!near_end) return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
  for (int t1 = 0; t1 < 4; ++t1)
    for (int tc = 0; tc <= 4; ++tc)
      if (MatchCode(bs, kCoeffTokenChromaDcLen[t1][tc], kCoeffTokenChromaDcCode[t1][tc])) {
        se->value1 = tc;
        se->value2 = t1;
        se->len = kCoeffTokenChromaDcLen[t1][tc];
        return 0;
      }
  return Fail(bs, se, "StoreError: failed to find NumCoeff/TrailingOnes\n");
}

int ReadSyntaxElement_NumCoeffTrailingOnesChromaDC_YUV444(Bitstream *bs, syntaxelement *se) {
  return ReadSyntaxElement_NumCoeffTrailingOnes(bs, se, 0);
}

int ReadSyntaxElement_Level_VLC0(Bitstream *bs, syntaxelement *se) {
  return ReadSyntaxElement_Level_VLCN(bs, se, 0);
}

// level_prefix and level_suffix (9.2.2.1). Prefixes of 16 and more are read
// as the standard allows (escape with a longer suffix).
int ReadSyntaxElement_Level_VLCN(Bitstream *bs, syntaxelement *se, int suffix_length) {
  se->error = 0;
  int start = bs->bitpos;
  int prefix = 0;
  const int64_t w = Peek(bs, 16);
  if (w > 0) {
    // Prefixes of up to 15 zeros from one peek.
    prefix = __builtin_clz(uint32_t(w)) - 16;
    // The position has not moved yet, so this failure has nothing to restore, unlike the later
    // ones, which go back to start.
    if (start + prefix + 1 > bs->length * 8) return Fail(bs, se, "StoreError reading Level code\n");
    bs->bitpos += prefix + 1;
  }
  // Runs only when the peek showed 16 zeros or failed, and counts from the first bit again. w does
  // not change, so the loop ends through the break or a return.
  for (; w <= 0;) {
    int64_t b = read_U_V(1, bs);
    if (b < 0 || bs->bitpos > bs->length * 8) {
      bs->bitpos = start;
      return Fail(bs, se, "StoreError reading Level code\n");
    }
    if (b) break;
    if (++prefix > 31) {
      bs->bitpos = start;
      return Fail(bs, se, "StoreError reading Level code\n");
    }
  }
  int size;
  if (prefix == 14 && suffix_length == 0)
    size = 4;
  else if (prefix >= 15)
    size = prefix - 3;
  else
    size = suffix_length;
  int64_t suffix = 0;
  if (size > 0) {
    if (size > 28) {
      bs->bitpos = start;
      return Fail(bs, se, "StoreError reading Level code\n");
    }
    suffix = read_U_V(size, bs);
    if (suffix < 0) {
      bs->bitpos = start;
      return Fail(bs, se, "StoreError reading Level code\n");
    }
  }
  // With suffix_length 0, prefix 14 and suffix 5 give code 19, which becomes level -10. The two
  // corrections below keep the ranges adjoining: at suffix_length 0, prefix 14 ends at code 29 and
  // prefix 15 starts at 30; prefix 16 adds 4096, the number of codes a 12-bit suffix covers.
  int64_t code = (int64_t(prefix < 15 ? prefix : 15) << suffix_length) + suffix;
  if (prefix >= 15 && suffix_length == 0) code += 15;
  if (prefix >= 16) code += (int64_t(1) << (prefix - 3)) - 4096;
  // levelCode -> level value; the magnitude is bounded far below 2^31
  int64_t level = (code + 2) >> 1;
  // Even codes are positive and odd ones negative: 0, 1, 2 and 3 become 1, -1, 2 and -2.
  se->value1 = int32_t((code & 1) ? -level : level);
  se->value2 = int32_t(code);
  se->len = bs->bitpos - start;
  return 0;
}

int ReadSyntaxElement_TotalZeros(Bitstream *bs, syntaxelement *se, int total_coeff) {
  se->error = 0;
  // A block of 16 coefficients has no room for zeros and no table row, so asking for it is an
  // error.
  if (total_coeff < 1 || total_coeff > 15) return Fail(bs, se, "total_zeros context");
  const int row = total_coeff - 1;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.zeros[row], &v, &near_end)) {
    se->value1 = v;
    return 0;
  }
  // The row holds the values 0 to 16 - total_coeff, hence 17 - total_coeff entries; for 15
  // coefficients only 0 and 1 remain.
  const int tz = near_end ? MatchList(bs, kTotalZerosLen[row], kTotalZerosCode[row], 17 - total_coeff) : -1;
  if (tz >= 0) {
    se->value1 = tz;
    return 0;
  }
  return Fail(bs, se, "StoreError: failed to find total_zeros\n");
}

int ReadSyntaxElement_TotalZerosChromaDC_YUV420(Bitstream *bs, syntaxelement *se,
                                                int total_coeff) {
  se->error = 0;
  if (total_coeff < 1 || total_coeff > 3) return Fail(bs, se, "total_zeros context");
  const int row = total_coeff - 1;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.zeros_dc[row], &v, &near_end)) {
    se->value1 = v;
    return 0;
  }
  if (!near_end) return Fail(bs, se, "StoreError: failed to find total_zeros\n");
  for (int tz = 0; tz <= 4 - total_coeff; ++tz)
    if (MatchCode(bs, kTotalZerosChromaDcLen[row][tz], kTotalZerosChromaDcCode[row][tz])) {
      se->value1 = tz;
      return 0;
    }
  return Fail(bs, se, "StoreError: failed to find total_zeros\n");
}

int ReadSyntaxElement_TotalZerosChromaDC_YUV444(Bitstream *bs, syntaxelement *se,
                                                int total_coeff) {
  return ReadSyntaxElement_TotalZeros(bs, se, total_coeff);
}

int ReadSyntaxElement_Run(Bitstream *bs, syntaxelement *se, int zeros_left) {
  se->error = 0;
  if (zeros_left < 1) return Fail(bs, se, "run_before context");
  // More than 6 zeros left share the last row, whose runs go up to 14; below that each count has
  // its own row, with runs up to the count itself.
  const int row = zeros_left > 6 ? 6 : zeros_left - 1;
  const int max_run = zeros_left > 6 ? 14 : zeros_left;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.run[row], &v, &near_end)) {
    se->value1 = v;
    return 0;
  }
  const int run = near_end ? MatchList(bs, kRunBeforeLen[row], kRunBeforeCode[row], max_run + 1) : -1;
  if (run >= 0) {
    se->value1 = run;
    return 0;
  }
  return Fail(bs, se, "StoreError: failed while reading of Run\n");
}


bool ReadCavlcBlockFast(Bitstream *bs, int nc, int max, int *levels, int *runs, int *count) {
  int at[16];
  if (!CavlcBlockFast(bs, nc, max, count, [&](int i, int level, int p) {
        levels[i] = level;
        at[i] = p;
      }))
    return false;
  // Positions come highest first, so each run is the gap down to the next coefficient, and the
  // last run is the number of zeros below the lowest one. Positions 6, 2 and 0 give runs 3, 1 and
  // 0.
  for (int i = 0; i < *count - 1; ++i) runs[i] = at[i] - at[i + 1] - 1;
  if (*count) runs[*count - 1] = at[*count - 1];
  return true;
}

bool ReadCavlcBlockPlaced(Bitstream *bs, int nc, int max, const CoefPlacement &pl, int *count) {
  // By value: the stores to out could otherwise alias the placement.
  const uint8_t *raster = pl.raster;
  const int32_t *scale = pl.scale;
  const int32_t round = pl.round, shift = pl.shift;
  int32_t *out = pl.out;
  // A null scale stores the levels as they are. Either way only the coefficients' own places in
  // out are written, and the others keep what they held.
  if (!scale) return CavlcBlockFast(bs, nc, max, count, [=](int, int level, int p) { out[raster[p]] = level; });
  return CavlcBlockFast(bs, nc, max, count, [=](int, int level, int p) {
    out[raster[p]] = DequantCoef(level, scale[p], round, shift);
  });
}

// Rebuilds the positions from the runs, starting at the last entry because it has the lowest
// position. Runs 3, 1 and 0 lead to positions 0, 2 and 6, the reverse of what ReadCavlcBlockFast
// computes.
void PlaceCoefs(const int *levels, const int *runs, int total, const CoefPlacement &pl) {
  int p = -1;
  for (int i = total - 1; i >= 0; --i) {
    p += runs[i] + 1;
    pl.out[pl.raster[p]] = pl.scale ? DequantCoef(levels[i], pl.scale[p], pl.round, pl.shift) : levels[i];
  }
}

int MoreRbspData(const uint8_t *buf, int bitpos, int length, int *at_end) {
  int byte = bitpos >> 3;
  if (bitpos < 0 || byte >= length) {
    StoreErrorIntern(__FILE__, __LINE__, "StoreError: end of bitstream buffer is reached\n", -1);
    return -1;
  }
  *at_end = 0;
  if (byte == length - 1) {
    int bit = 7 - (bitpos & 7);
    uint8_t v = buf[byte];
    // The end is reached when the current bit is 1 and the rest of the last byte is zero. In
    // 10100000 that holds at the third bit but not at the first, which still has a 1 after it.
    if (((v >> bit) & 1) && (v & ((1 << bit) - 1)) == 0) *at_end = 1;
  }
  return 0;
}

int PreparePayload(const uint8_t *src, int len, uint8_t *dst, int capacity) {
  // The output is never longer than the input, so len + 4 covers it along with the four zero
  // bytes. It also covers the 16-byte stores, since out does not pass i.
  if (len < 0 || len + 4 > capacity) return -1;
  int out = 0;
  int zeros = 0;
  int i = 0;
  while (i < len) {
    // Sixteen bytes without two zeros in a row, also across the start (an
    // emulation prevention byte follows two), are copied whole; the zero
    // run they end with is at most their last byte.
    if (zeros < 2 && i + 16 <= len) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      const unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
      // The first test finds two neighbouring zeros inside the block. In the second, zeros is 0 or
      // 1 and so selects the first byte's bit, which catches a pair split across the block start.
      if (!(z & (z >> 1)) && !(z & unsigned(zeros))) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + out), v);
        out += 16;
        i += 16;
        zeros = int(z >> 15);
        continue;
      }
    }
    // Handles up to 16 bytes singly and then lets the outer loop try whole blocks again.
    for (const int stop = i + 16 < len ? i + 16 : len; i < stop; ++i) {
      const uint8_t b = src[i];
      // A 3 after two zeros is dropped only at the end of the input or before a byte of at most 3:
      // 00 00 03 01 becomes 00 00 01, while 00 00 03 04 stays whole.
      if (zeros >= 2 && b == 3 && (i + 1 >= len || src[i + 1] <= 3)) {
        zeros = 0;  // emulation prevention byte: dropped
        continue;
      }
      dst[out++] = b;
      zeros = b == 0 ? zeros + 1 : 0;
    }
  }
  std::memset(dst + out, 0, 4);
  return out;
}

}  // namespace vexa

namespace vexa {
// Compares the position with the last 1 bit of the payload, the stop bit. Unlike MoreRbspData it
// skips zero bytes at the end, and a payload of zeros alone has no more data.
bool MoreRbspDataStd(const Bitstream *bs) {
  int last = bs->length - 1;
  while (last >= 0 && bs->buf[last] == 0) --last;
  if (last < 0) return false;
  int bit = 0;  // index of the stop bit from the MSB
  // Starts at the least significant bit, so the first 1 found is the last in stream order; for
  // 10100000 bit becomes 2.
  for (int b = 7; b >= 0; --b)
    if ((bs->buf[last] >> (7 - b)) & 1) {
      bit = b;
      break;
    }
  int stop = last * 8 + bit;
  return bs->bitpos < stop;
}
}  // namespace vexa
