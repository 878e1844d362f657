#include "vlc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cavlc_tables.h"

namespace vexa {

int64_t ShowBits_Old(const uint8_t *buf, int bitpos, int length, int n) {
  if (n == 0) return 0;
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
    return int64_t((w << (bitpos & 7)) >> (64 - n));
  }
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

void InitFunctionPointer_ASM(uint32_t cpu_caps) {
  std::call_once(g_show_bits_once, [cpu_caps] {
    g_show_bits.store((cpu_caps & 1) ? &ShowBits_MMX : &ShowBits_Old);
  });
}

ShowBitsFctType ShowBitsFct() { return g_show_bits.load(); }

void InitFctPtrDec_CodecLevel(codec *c) {
  InitFunctionPointer_ASM(c->fp.cpu_caps);
  c->fp.show_bits = g_show_bits.load();
}

int64_t read_U_V(int n, Bitstream *bs) {
  int64_t v = Peek(bs, n);
  if (v < 0) {
    bs->error = 1;
    return -1;
  }
  bs->bitpos += n;
  return v;
}

int U_1_read(const char *, Bitstream *bs) { return int(read_U_V(1, bs)); }
int64_t U_v_read(int n, const char *, Bitstream *bs) { return read_U_V(n, bs); }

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
    if (lz <= 15 && bs->bitpos + len <= bs->length * 8) {
      bs->bitpos += len;
      return (uint32_t(w) >> (32 - len)) - 1;
    }
  }
  uint32_t info = 0;
  int len = GetVLCSymbol_old(bs, &info);
  if (len < 0) {
    bs->error = 1;
    return 0;
  }
  bs->bitpos += len;
  int m = len >> 1;
  return uint32_t((uint64_t(1) << m) - 1 + info);
}
}  // namespace

uint32_t Ue_v_read(const char *, Bitstream *bs) { return ReadUe(bs); }

int32_t Se_v_read(const char *, Bitstream *bs) {
  uint64_t k = uint64_t(ReadUe(bs)) + 1;
  int64_t v = int64_t(k / 2);
  return int32_t((k & 1) ? -v : v);
}

uint32_t GetVLCSymbol(Bitstream *bs) { return ReadUe(bs); }

uint32_t ReadVLCSymbol(Bitstream *bs) {
  int64_t peek = Peek(bs, 9);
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
      if (w >= 0) bs->bitpos += len;
      return i;
    }
  }
  return -1;
}
// Code tables looked up with one 16-bit peek: a first level indexed by the
// first 8 bits holds every code of up to 8 bits; longer codes sit in a
// second level per 8-bit prefix, indexed by the bits that follow. Built once
// from the (length, code) lists of cavlc_tables.
struct VlcEntry {
  uint16_t value;   // symbol, or the second level's offset
  uint8_t len;      // code length; 0 = second level (sub > 0) or no code
  uint8_t sub;      // bits indexing the second level
};

class VlcTable {
 public:
  // Symbols 0..count-1 with their lengths and codes (length 0 = none).
  void Build(const uint8_t *lens, const uint8_t *codes, int count, const uint16_t *values) {
    for (auto &e : first_) e = VlcEntry{0, 0, 0};
    sub_.clear();
    int extra[256] = {0};
    for (int i = 0; i < count; ++i) {
      const int len = lens[i];
      if (len > 8) {
        const int prefix = codes[i] >> (len - 8);
        if (len - 8 > extra[prefix]) extra[prefix] = len - 8;
      }
    }
    // Codes longer than 8 bits need more than a byte of code value.
    for (int p = 0; p < 256; ++p)
      if (extra[p]) {
        first_[p] = VlcEntry{uint16_t(sub_.size()), 0, uint8_t(extra[p])};
        sub_.resize(sub_.size() + (size_t(1) << extra[p]), VlcEntry{0, 0, 0});
      }
    for (int i = 0; i < count; ++i) {
      const int len = lens[i];
      if (len == 0) continue;
      const uint32_t code = Code(codes, lens, i);
      const VlcEntry e{values[i], uint8_t(len), 0};
      if (len <= 8) {
        const int span = 1 << (8 - len);
        for (int k = 0; k < span; ++k) first_[(code << (8 - len)) + k] = e;
      } else {
        const VlcEntry &s = first_[code >> (len - 8)];
        const int rest = len - 8, span = 1 << (s.sub - rest);
        const uint32_t low = code & ((1u << rest) - 1);
        for (int k = 0; k < span; ++k) sub_[s.value + (low << (s.sub - rest)) + k] = e;
      }
    }
  }
  // The entry for the 16 bits w (most significant first); len 0 = no code.
  VlcEntry Find(uint32_t w) const {
    const VlcEntry &e = first_[w >> 8];
    if (e.len || !e.sub) return e;
    return sub_[e.value + ((w & 0xFF) >> (8 - e.sub))];
  }

 private:
  static uint32_t Code(const uint8_t *codes, const uint8_t *, int i) { return codes[i]; }
  VlcEntry first_[256];
  std::vector<VlcEntry> sub_;
};

struct CavlcCodeTables {
  VlcTable coeff[3];       // coeff_token by nC context
  VlcTable coeff_dc;       // coeff_token, 4:2:0 chroma DC
  VlcTable zeros[15];      // total_zeros by TotalCoeff - 1
  VlcTable zeros_dc[3];
  VlcTable run[7];         // run_before by min(zerosLeft, 7) - 1
  // run_before for zerosLeft 1..6 (codes of at most 3 bits) by the next 3
  // bits: length << 4 | run.
  uint8_t run3[6][8];
  CavlcCodeTables() {
    for (int z = 0; z < 6; ++z)
      for (int b = 0; b < 8; ++b) {
        run3[z][b] = 0;
        for (int r = 0; r <= z + 1; ++r) {
          const int len = kRunBeforeLen[z][r];
          if (len && len <= 3 && (b >> (3 - len)) == kRunBeforeCode[z][r]) run3[z][b] = uint8_t(len << 4 | r);
        }
      }
    uint16_t v[68];
    uint8_t lens[68], codes[68];
    for (int ctx = 0; ctx < 3; ++ctx) {
      int n = 0;
      for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc <= 16; ++tc, ++n) {
          lens[n] = kCoeffTokenLen[ctx][t1][tc];
          codes[n] = kCoeffTokenCode[ctx][t1][tc];
          v[n] = uint16_t(tc | t1 << 5);
        }
      coeff[ctx].Build(lens, codes, n, v);
    }
    int n = 0;
    for (int t1 = 0; t1 < 4; ++t1)
      for (int tc = 0; tc <= 4; ++tc, ++n) {
        lens[n] = kCoeffTokenChromaDcLen[t1][tc];
        codes[n] = kCoeffTokenChromaDcCode[t1][tc];
        v[n] = uint16_t(tc | t1 << 5);
      }
    coeff_dc.Build(lens, codes, n, v);
    for (int i = 0; i < 16; ++i) v[i] = uint16_t(i);
    for (int r = 0; r < 15; ++r) zeros[r].Build(kTotalZerosLen[r], kTotalZerosCode[r], 16 - r, v);
    for (int r = 0; r < 3; ++r) zeros_dc[r].Build(kTotalZerosChromaDcLen[r], kTotalZerosChromaDcCode[r], 4 - r, v);
    for (int r = 0; r < 7; ++r) run[r].Build(kRunBeforeLen[r], kRunBeforeCode[r], r < 6 ? r + 2 : 15, v);
  }
};
const CavlcCodeTables kCavlc;

// The table entry for the next 16 bits, consumed when it is a code; false
// (nothing consumed) when no code matches or fewer than 16 bits remain
// (*near_end then tells the caller to match code by code).
inline bool Lookup(Bitstream *bs, const VlcTable &t, int *value, bool *near_end) {
  const int64_t w = Peek(bs, 16);
  *near_end = w < 0;
  if (w < 0) return false;
  const VlcEntry e = t.Find(uint32_t(w));
  if (!e.len) return false;
  bs->bitpos += e.len;
  *value = e.value;
  return true;
}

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
    if (v == 3) {
      se->value1 = 0;
      se->value2 = 0;
    } else {
      se->value1 = int(v >> 2) + 1;
      se->value2 = int(v & 3);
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
    se->value1 = v & 31;
    se->value2 = v >> 5;
    se->len = kCoeffTokenLen[ctx][se->value2][se->value1];
    return 0;
  }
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
  if (Lookup(bs, kCavlc.coeff_dc, &v, &near_end)) {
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
    if (start + prefix + 1 > bs->length * 8) return Fail(bs, se, "StoreError reading Level code\n");
    bs->bitpos += prefix + 1;
  }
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
  int64_t code = (int64_t(prefix < 15 ? prefix : 15) << suffix_length) + suffix;
  if (prefix >= 15 && suffix_length == 0) code += 15;
  if (prefix >= 16) code += (int64_t(1) << (prefix - 3)) - 4096;
  // levelCode -> level value; the magnitude is bounded far below 2^31
  int64_t level = (code + 2) >> 1;
  se->value1 = int32_t((code & 1) ? -level : level);
  se->value2 = int32_t(code);
  se->len = bs->bitpos - start;
  return 0;
}

int ReadSyntaxElement_TotalZeros(Bitstream *bs, syntaxelement *se, int total_coeff) {
  se->error = 0;
  if (total_coeff < 1 || total_coeff > 15) return Fail(bs, se, "total_zeros context");
  const int row = total_coeff - 1;
  int v;
  bool near_end;
  if (Lookup(bs, kCavlc.zeros[row], &v, &near_end)) {
    se->value1 = v;
    return 0;
  }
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

namespace {
// Fast path of one CAVLC residual block (below): the next 57 bits or more
// from pos, most significant first; the caller keeps pos at least 1024 bits
// before the payload's end, so the 8-byte load stays inside it.
inline uint64_t Window(const uint8_t *buf, int pos) {
  uint64_t w;
  std::memcpy(&w, buf + (pos >> 3), 8);
  return __builtin_bswap64(w) << (pos & 7);
}

// The whole block from the window reads; put(i, level, p) receives the
// levels from the highest frequency down with their scan positions p. Every
// refusal before the first put leaves the block to the exact reader; one
// during the runs (no run_before code, or a run past the zeros left) is an
// error there as well, so what was put by then is never used.
template <class Put>
inline bool CavlcBlockFast(Bitstream *bs, int nc, int max, int *count, Put &&put) {
  // No residual block reaches 1024 bits (16 levels of at most 28 bits, the
  // tokens and the runs), so no read below can pass the payload.
  if (bs->bitpos < 0 || int64_t(bs->bitpos) + 1024 > int64_t(bs->length) * 8) return false;
  const uint8_t *buf = bs->buf;
  int pos = bs->bitpos;
  uint64_t w = Window(buf, pos);
  int total, t1;
  const bool dc420 = nc == -1, dc444 = nc == kNcChromaDc444Vlc;
  if (!dc420 && !dc444 && nc >= 8) {
    const int v = int(w >> 58);
    pos += 6;
    total = v == 3 ? 0 : (v >> 2) + 1;
    t1 = v == 3 ? 0 : v & 3;
  } else {
    const VlcTable &t = dc420 ? kCavlc.coeff_dc : kCavlc.coeff[dc444 || nc < 2 ? 0 : nc < 4 ? 1 : 2];
    const VlcEntry e = t.Find(uint32_t(w >> 48));
    if (!e.len) return false;
    pos += e.len;
    total = e.value & 31;
    t1 = e.value >> 5;
  }
  if (total > max || total > 16 || t1 > total) return false;
  if (total == 0) {
    bs->bitpos = pos;
    *count = 0;
    return true;
  }
  int levels[16];
  w <<= pos - bs->bitpos;  // at least 57 - 16 bits left for the signs
  levels[0] = 1 - int((w >> 62) & 2);
  levels[1] = 1 - int((w >> 61) & 2);
  levels[2] = 1 - int((w >> 60) & 2);
  pos += t1;
  int suffix = (total > 10 && t1 < 3) ? 1 : 0;
  int first_add = t1 < 3 ? 2 : 0;  // the first level after fewer than 3 ones is never +-1
  for (int i = t1; i < total; ++i) {
    w = Window(buf, pos);
    if (!w) return false;
    const int prefix = __builtin_clzll(w);
    if (prefix > 15) return false;  // the long escapes take the exact reader
    const int size = prefix == 14 && suffix == 0 ? 4 : prefix == 15 ? 12 : suffix;
    // The size bits after the prefix and its 1 (none when size is 0).
    const int bits = int(((w << prefix << 1) >> 1) >> (63 - size));
    const int code = (prefix << suffix) + bits + (prefix == 15 && suffix == 0 ? 15 : 0) + first_add;
    first_add = 0;
    pos += prefix + 1 + size;
    const int mag = (code >> 1) + 1;
    levels[i] = (code & 1) ? -mag : mag;
    suffix += suffix == 0;
    suffix += mag > (3 << (suffix - 1)) && suffix < 6;
  }
  int zeros = 0;
  if (total < max) {
    if (dc420 && total > 3) return false;
    const VlcTable &t = dc420 ? kCavlc.zeros_dc[total - 1] : kCavlc.zeros[total - 1];
    const VlcEntry e = t.Find(uint32_t(Window(buf, pos) >> 48));
    if (!e.len) return false;
    pos += e.len;
    zeros = e.value;
    if (zeros + total > max) return false;
  }
  int p = total + zeros - 1;
  for (int i = 0; i < total - 1; ++i) {
    put(i, levels[i], p);
    if (zeros > 0) {
      // run_before: up to 3 bits while zerosLeft <= 6; beyond, 111..001 for
      // runs 0..6 and then a 1 after n >= 3 zeros for run n + 4 (up to 14).
      const uint64_t v = Window(buf, pos);
      int run, len;
      if (zeros <= 6) {
        const int e = kCavlc.run3[zeros - 1][v >> 61];
        run = e & 15;
        len = e >> 4;
      } else if (v >> 61) {
        run = 7 - int(v >> 61);
        len = 3;
      } else {
        const int n = v ? __builtin_clzll(v) : 64;
        if (n > 10) return false;
        run = n + 4;
        len = n + 1;
      }
      if (run > zeros) return false;
      pos += len;
      p -= run + 1;
      zeros -= run;
    } else {
      --p;
    }
  }
  put(total - 1, levels[total - 1], p);
  bs->bitpos = pos;
  *count = total;
  return true;
}

}  // namespace

bool ReadCavlcBlockFast(Bitstream *bs, int nc, int max, int *levels, int *runs, int *count) {
  int at[16];
  if (!CavlcBlockFast(bs, nc, max, count, [&](int i, int level, int p) {
        levels[i] = level;
        at[i] = p;
      }))
    return false;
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
  if (!scale) return CavlcBlockFast(bs, nc, max, count, [=](int, int level, int p) { out[raster[p]] = level; });
  return CavlcBlockFast(bs, nc, max, count, [=](int, int level, int p) {
    out[raster[p]] = DequantCoef(level, scale[p], round, shift);
  });
}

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
    if (((v >> bit) & 1) && (v & ((1 << bit) - 1)) == 0) *at_end = 1;
  }
  return 0;
}

int PreparePayload(const uint8_t *src, int len, uint8_t *dst, int capacity) {
  if (len < 0 || len + 4 > capacity) return -1;
  int out = 0;
  int zeros = 0;
  int i = 0;
  while (i < len) {
    // Sixteen bytes without a zero, entered after fewer than two zeros,
    // hold no emulation prevention byte: copied whole.
    if (zeros < 2 && i + 16 <= len) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      if (!_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + out), v);
        out += 16;
        i += 16;
        zeros = 0;
        continue;
      }
    }
    for (const int stop = i + 16 < len ? i + 16 : len; i < stop; ++i) {
      const uint8_t b = src[i];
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
bool MoreRbspDataStd(const Bitstream *bs) {
  int last = bs->length - 1;
  while (last >= 0 && bs->buf[last] == 0) --last;
  if (last < 0) return false;
  int bit = 0;  // index of the stop bit from the MSB
  for (int b = 7; b >= 0; --b)
    if ((bs->buf[last] >> (7 - b)) & 1) {
      bit = b;
      break;
    }
  int stop = last * 8 + bit;
  return bs->bitpos < stop;
}
}  // namespace vexa
