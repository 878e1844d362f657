// The CAVLC residual block reader's code tables and its fast path, inline
// for the macroblock reader (vlc.cpp builds the tables once).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cavlc_tables.h"
#include "codec.h"
#include "vlc.h"

namespace vexa {
namespace cavlc_detail {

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

// Level magnitudes beyond which suffixLength grows, by suffixLength.
constexpr int kLevelGrow[7] = {0, 3, 6, 12, 24, 48, 1 << 30};

struct CavlcCodeTables {
  // coeff_token: [0..2] by nC context, [3] the 6-bit codes of nC >= 8,
  // [kTokenDc420] 4:2:0 chroma DC.
  static constexpr int kTokenDc420 = 4;
  VlcTable coeff[5];
  // The coeff_token table of nC = -3..16 (4:4:4 chroma DC, 4:2:0 chroma DC,
  // blocks) at index (nC + 3) & 31, so the block reader picks it without a
  // branch.
  const VlcTable *token_by_nc[32];
  VlcTable zeros[15];      // total_zeros by TotalCoeff - 1
  VlcTable zeros_dc[3];
  // The same codes by the next 6 bits for the block reader: rows
  // TotalCoeff - 1 of the blocks and kZerosDc420Row + TotalCoeff - 1 of 4:2:0
  // chroma DC; entries length << 4 | total_zeros, 0 where no code starts so,
  // kZerosLong where the code is longer (TotalCoeff 1, 000000 and 000001):
  // zeros9 by the next 9 bits (below 16 then).
  static constexpr int kZerosDc420Row = 15;
  static constexpr uint8_t kZerosLong = 1;
  uint8_t zeros6[18][64];
  uint8_t zeros9[16];
  VlcTable run[7];         // run_before by min(zerosLeft, 7) - 1
  // run_before by zerosLeft (1..15; row 0 unused) and the next 3 bits:
  // length << 4 | run; 0 where the code is longer (zerosLeft > 6, runs 7
  // and up).
  uint8_t run3[16][8];
  // The trailing ones (+-1) of the next three sign bits.
  int32_t signs[8][4];
  // Levels whose code fits the next 8 bits, by suffixLength (rows 0..6) and
  // for the first level after fewer than three trailing ones, whose level
  // code is 2 more (rows 7 and 8, suffixLength 0 and 1): the level, the code
  // length (0 where it is longer) and the suffixLength that follows.
  struct LevelEntry {
    int16_t level;
    uint8_t len;
    uint8_t next;
  };
  static constexpr int kFirstLevelRow = 7;
  LevelEntry level8[9][256];
  CavlcCodeTables() {
    for (int row = 0; row < 9; ++row)
      for (int b = 0; b < 256; ++b) {
        const int s = row < kFirstLevelRow ? row : row - kFirstLevelRow;
        LevelEntry &e = level8[row][b];
        e = LevelEntry{0, 0, 0};
        const int prefix = b ? __builtin_clz(unsigned(b)) - 24 : 8;
        const int len = prefix + 1 + s;  // prefixes below 8 take suffixLength bits
        if (len > 8) continue;
        const int suffix = (b >> (8 - len)) & ((1 << s) - 1);
        const int code = (prefix << s) + suffix + (row < kFirstLevelRow ? 0 : 2);
        const int mag = (code >> 1) + 1;
        int next = s == 0 ? 1 : s;
        next += mag > kLevelGrow[next];
        e = LevelEntry{int16_t((code & 1) ? -mag : mag), uint8_t(len), uint8_t(next)};
      }
    for (int i = 0; i < 32; ++i) {
      const int nc = i - 3;
      token_by_nc[i] = &coeff[nc == -1 ? kTokenDc420 : nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3];
    }
    std::memset(run3, 0, sizeof run3);
    for (int zl = 0; zl < 15; ++zl)
      for (int b = 0; b < 8; ++b) {
        const int z = zl < 6 ? zl : 6;
        for (int r = 0; r <= (z < 6 ? z + 1 : 6); ++r) {
          const int len = kRunBeforeLen[z][r];
          if (len && len <= 3 && (b >> (3 - len)) == kRunBeforeCode[z][r]) run3[zl + 1][b] = uint8_t(len << 4 | r);
        }
      }
    for (int b = 0; b < 8; ++b)
      for (int i = 0; i < 4; ++i) signs[b][i] = i < 3 && ((b >> (2 - i)) & 1) ? -1 : 1;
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
    // nC >= 8: TotalCoeff - 1 in the upper four bits, TrailingOnes in the
    // lower two; 000011 is the empty block.
    for (int c = 0; c < 64; ++c) {
      lens[c] = 6;
      codes[c] = uint8_t(c);
      v[c] = c == 3 ? 0 : uint16_t(((c >> 2) + 1) | (c & 3) << 5);
    }
    coeff[3].Build(lens, codes, 64, v);
    int n = 0;
    for (int t1 = 0; t1 < 4; ++t1)
      for (int tc = 0; tc <= 4; ++tc, ++n) {
        lens[n] = kCoeffTokenChromaDcLen[t1][tc];
        codes[n] = kCoeffTokenChromaDcCode[t1][tc];
        v[n] = uint16_t(tc | t1 << 5);
      }
    coeff[kTokenDc420].Build(lens, codes, n, v);
    for (int i = 0; i < 16; ++i) v[i] = uint16_t(i);
    for (int r = 0; r < 15; ++r) zeros[r].Build(kTotalZerosLen[r], kTotalZerosCode[r], 16 - r, v);
    for (int r = 0; r < 3; ++r) zeros_dc[r].Build(kTotalZerosChromaDcLen[r], kTotalZerosChromaDcCode[r], 4 - r, v);
    std::memset(zeros6, 0, sizeof zeros6);
    std::memset(zeros9, 0, sizeof zeros9);
    for (int r = 0; r < 18; ++r) {
      const bool dc = r >= kZerosDc420Row;
      const uint8_t *zl = dc ? kTotalZerosChromaDcLen[r - kZerosDc420Row] : kTotalZerosLen[r];
      const uint8_t *zc = dc ? kTotalZerosChromaDcCode[r - kZerosDc420Row] : kTotalZerosCode[r];
      const int count = dc ? 4 - (r - kZerosDc420Row) : 16 - r;
      for (int z = 0; z < count; ++z) {
        const int len = zl[z];
        if (!len) continue;
        if (len <= 6) {
          for (int k = 0; k < 1 << (6 - len); ++k) zeros6[r][(zc[z] << (6 - len)) + k] = uint8_t(len << 4 | z);
        } else {
          zeros6[r][zc[z] >> (len - 6)] = kZerosLong;
          for (int k = 0; k < 1 << (9 - len); ++k) zeros9[(zc[z] << (9 - len)) + k] = uint8_t(len << 4 | z);
        }
      }
    }
    for (int r = 0; r < 7; ++r) run[r].Build(kRunBeforeLen[r], kRunBeforeCode[r], r < 6 ? r + 2 : 15, v);
  }
};

extern const CavlcCodeTables kCavlc;

// Fast path of one CAVLC residual block (below): the next 57 bits or more
// from pos, most significant first; the caller keeps pos at least 1024 bits
// before the payload's end, so the 8-byte load stays inside it.
inline uint64_t Window(const uint8_t *buf, int pos) {
  uint64_t w;
  std::memcpy(&w, buf + (pos >> 3), 8);
  return __builtin_bswap64(w) << (pos & 7);
}

// Bits kept in a register: w holds the next left (57 or more after a load)
// bits, most significant first, and zeros behind them.
struct BitCache {
  const uint8_t *buf;
  int pos, left;
  uint64_t w;
  BitCache(const uint8_t *b, int p) : buf(b), pos(p), left(64 - (p & 7)), w(Window(b, p)) {}
  // Nothing loaded: Load before the first read.
  BitCache(const uint8_t *b, int p, int) : buf(b), pos(p), left(0), w(0) {}
  // At least n (at most 57) valid bits in w.
  void Need(int n) {
    if (left < n) {
      w = Window(buf, pos);
      left = 64 - (pos & 7);
    }
  }
  void Load() {
    w = Window(buf, pos);
    left = 64 - (pos & 7);
  }
  void Skip(int n) {  // n < 64
    w <<= n;
    left -= n;
    pos += n;
  }
};

// The whole block from the bit cache, loaded at the block's start (the reads
// within a block then seldom load again, so that branch is rarely
// mispredicted; one carried over from the block before misses often) with
// 1024 bits of the payload from there; put(i, level, p) receives the levels
// from the highest frequency down with their scan positions p. With kLimited, a level
// of magnitude above level_max leaves the block to the exact reader (the
// caller's placement need not handle it). Every refusal before the first put
// leaves the block to the exact reader; one during the runs (no run_before
// code, or a run past the zeros left) is an error there as well, so what was
// put by then is never used. On refusal c is left anywhere within the block.
template <bool kLimited = false, class Put>
__attribute__((always_inline)) inline bool CavlcBlockCore(BitCache &c, int nc, int max, int *count, Put &&put,
                                                         int level_max = 0) {
  int total, t1;
  const bool dc420 = nc == -1;
  {
    // The table by nC without a branch (nC follows the picture's content).
    const VlcTable &t = *kCavlc.token_by_nc[(nc + 3) & 31];
    const VlcEntry e = t.Find(uint32_t(c.w >> 48));
    if (!e.len) return false;
    c.Skip(e.len);
    total = e.value & 31;
    t1 = e.value >> 5;
  }
  // The tables hold no TotalCoeff above 16 nor TrailingOnes above it.
  if (total > max) return false;
  if (total == 0) {
    *count = 0;
    return true;
  }
  int levels[16];
  std::memcpy(levels, kCavlc.signs[c.w >> 61], sizeof kCavlc.signs[0]);
  c.Skip(t1);
  int suffix = (total > 10 && t1 < 3) ? 1 : 0;
  // The first level after fewer than 3 ones is never +-1: its code is 2 more.
  int row = t1 < 3 ? CavlcCodeTables::kFirstLevelRow + suffix : suffix;
  int big = 0;  // the largest magnitude after the trailing ones
  for (int i = t1; i < total; ++i) {
    c.Need(28);  // a level code takes at most 15 + 1 + 12 bits
    const CavlcCodeTables::LevelEntry e = kCavlc.level8[row][c.w >> 56];
    int mag;
    if (e.len) {
      c.Skip(e.len);
      levels[i] = e.level;
      suffix = e.next;
      mag = e.level < 0 ? -e.level : e.level;
    } else {
      const int prefix = __builtin_clzll(c.w | 1);
      if (prefix > 15) return false;  // the long escapes take the exact reader
      const int size = prefix == 14 && suffix == 0 ? 4 : prefix == 15 ? 12 : suffix;
      const int len = prefix + 1 + size;
      // The len bits are the prefix's zeros, its 1 (worth 1 << size) and the suffix.
      const int bits = int(c.w >> (64 - len)) - (1 << size);
      const int code = (prefix << suffix) + bits + (prefix == 15 && suffix == 0 ? 15 : 0) +
                       (row >= CavlcCodeTables::kFirstLevelRow ? 2 : 0);
      c.Skip(len);
      mag = (code >> 1) + 1;
      levels[i] = (code & 1) ? -mag : mag;
      suffix += suffix == 0;
      suffix += mag > kLevelGrow[suffix];
    }
    if (kLimited) big = mag > big ? mag : big;
    row = suffix;
  }
  if (kLimited && big > level_max) return false;
  int zeros = 0;
  if (total < max) {
    if (dc420 && total > 3) return false;
    c.Need(9);
    int e = kCavlc.zeros6[(dc420 ? CavlcCodeTables::kZerosDc420Row : 0) + total - 1][c.w >> 58];
    if (e <= CavlcCodeTables::kZerosLong) {
      if (!e) return false;
      e = kCavlc.zeros9[c.w >> 55];
      if (!e) return false;
    }
    c.Skip(e >> 4);
    zeros = e & 15;
    if (zeros + total > max) return false;
  }
  int p = total + zeros - 1;
  for (int i = 0; i < total - 1; ++i) {
    put(i, levels[i], p);
    if (zeros > 0) {
      // run_before: up to 3 bits while zerosLeft <= 6; beyond, 111..001 for
      // runs 0..6 and then a 1 after n >= 3 zeros for run n + 4 (up to 14).
      c.Need(16);
      const uint64_t v = c.w;
      int run, len;
      const int e = kCavlc.run3[zeros][v >> 61];
      if (e) {
        run = e & 15;  // the table holds only runs within the zeros left
        len = e >> 4;
      } else {
        const int n = v ? __builtin_clzll(v) : 64;
        if (n > 10) return false;
        run = n + 4;
        len = n + 1;
        if (run > zeros) return false;
      }
      c.Skip(len);
      p -= run + 1;
      zeros -= run;
    } else {
      --p;
    }
  }
  put(total - 1, levels[total - 1], p);
  *count = total;
  return true;
}

// One block at bs's position (CavlcBlockCore); false, with bs unchanged,
// when it refuses or the block lies within 1024 bits of the payload's end.
template <bool kLimited = false, class Put>
inline bool CavlcBlockFast(Bitstream *bs, int nc, int max, int *count, Put &&put, int level_max = 0) {
  // No residual block reaches 1024 bits (16 levels of at most 28 bits, the
  // tokens and the runs), so no read below can pass the payload.
  if (bs->bitpos < 0 || int64_t(bs->bitpos) + 1024 > int64_t(bs->length) * 8) return false;
  BitCache c(bs->buf, bs->bitpos);
  if (!CavlcBlockCore<kLimited>(c, nc, max, count, put, level_max)) return false;
  bs->bitpos = c.pos;
  return true;
}

}  // namespace cavlc_detail
}  // namespace vexa
