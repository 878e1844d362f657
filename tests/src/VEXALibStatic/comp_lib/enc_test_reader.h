// Test-side reader for the encoder's output: removes emulation-prevention
// bytes and reads u(n), ue(v), se(v) and CAVLC residual blocks bit by bit,
// written apart from the encoder's writers so that each checks the other.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cavlc_tables.h"

namespace enc_test {

// Turns the encoder's bytes back into syntax elements and coefficient lists that a test can
// compare. Unescape comes first, because Reader counts bits in the payload without its inserted 3
// bytes. Reader keeps its own bytes and one bit position that moves forward with each read.
// ReadCode and ReadBlock take the caller's Reader by reference, so after a block it stands at the
// next syntax element. Running out of data or meeting a code that no table holds throws
// std::runtime_error.
inline std::vector<uint8_t> Unescape(const uint8_t *p, size_t n) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3 && i + 1 < n && p[i + 1] <= 3) {
      zeros = 0;
      continue;
    }
    if (zeros >= 2 && p[i] == 3 && i + 1 == n) {  // cabac_zero_word style tail
      zeros = 0;
      continue;
    }
    out.push_back(p[i]);
    zeros = p[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  // Bits come most significant first: at pos_ 10 this takes byte 1 and shifts it right by 5.
  uint32_t Bit() {
    if (pos_ >= b_.size() * 8) throw std::runtime_error("read past the end");
    const uint32_t v = (b_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return v;
  }
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // The count of leading zeros gives the number of bits after the one. For 00101, zeros is 2, v
  // goes 1, 2, 5, and the result is 4.
  uint64_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (++zeros > 40) throw std::runtime_error("bad Exp-Golomb code");
    }
    uint64_t v = 1;
    for (int i = 0; i < zeros; ++i) v = (v << 1) | Bit();
    return v - 1;
  }
  // Odd codes are positive and even ones negative or zero: k 3 gives 2, k 4 gives -2.
  int64_t Se() {
    const uint64_t k = Ue();
    return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
  }
  size_t pos() const { return pos_; }
  size_t bits() const { return b_.size() * 8; }
  // rbsp_trailing_bits: a one, then zeros to the end of the data.
  bool AtTrailingBits() {
    // The check consumes what it reads, so pos() has moved even when the answer is false.
    if (pos_ >= bits() || Bit() != 1) return false;
    while (pos_ < bits())
      if (Bit() != 0) return false;
    return true;
  }

 private:
  std::vector<uint8_t> b_;
  size_t pos_ = 0;
};

// Reads a code from a (len, code) table row by matching bit by bit.
template <size_t N>
int ReadCode(Reader &r, const uint8_t (&len)[N], const uint8_t (&code)[N]) {
  uint32_t v = 0;
  for (int n = 1; n <= 16; ++n) {
    v = (v << 1) | r.Bit();
    // Entries of length 0 can't match, as n starts at 1.
    for (size_t i = 0; i < N; ++i)
      if (len[i] == n && code[i] == v) return static_cast<int>(i);
  }
  throw std::runtime_error("no code matches");
}

enum class BlockKind { kLuma, kChromaDc420, kChromaDc444 };

// One residual block after H.264 9.2: levels[k], runs[k] in list order
// (k-th non-zero coefficient and the zeros before it).
struct Block {
  std::vector<int> levels;
  std::vector<int> runs;
};

// nc_table is the index of a coeff_token table, not nC itself, and counts only for luma. max_coeff
// is the block's capacity, which decides whether total_zeros is present.
inline Block ReadBlock(Reader &r, BlockKind kind, int nc_table, int max_coeff) {
  int total = -1, t1 = -1;
  if (kind == BlockKind::kChromaDc420) {
    for (int n = 1, v = 0; n <= 8 && total < 0; ++n) {
      v = (v << 1) | static_cast<int>(r.Bit());
      for (int a = 0; a < 4 && total < 0; ++a)
        for (int t = 0; t <= 4; ++t)
          if (vexa::kCoeffTokenChromaDcLen[a][t] == n && vexa::kCoeffTokenChromaDcCode[a][t] == v) {
            total = t, t1 = a;
            break;
          }
    }
  } else if (nc_table == 3 && kind == BlockKind::kLuma) {
    // This table is a fixed six-bit code: 000101 is 5, so total is 2 and t1 is 1. The value 3
    // stands apart for an empty block, as total 0 has no place in the formula.
    const uint32_t v = r.U(6);
    if (v == 3) total = 0, t1 = 0;
    else total = static_cast<int>(v >> 2) + 1, t1 = static_cast<int>(v & 3);
  } else {
    const int tab = kind == BlockKind::kChromaDc444 ? 0 : nc_table;
    for (int n = 1, v = 0; n <= 16 && total < 0; ++n) {
      v = (v << 1) | static_cast<int>(r.Bit());
      for (int a = 0; a < 4 && total < 0; ++a)
        for (int t = 0; t <= 16; ++t)
          if (vexa::kCoeffTokenLen[tab][a][t] == n && vexa::kCoeffTokenCode[tab][a][t] == v) {
            total = t, t1 = a;
            break;
          }
    }
  }
  if (total < 0) throw std::runtime_error("no coeff_token matches");
  if (total > max_coeff || t1 > total) throw std::runtime_error("coeff_token out of range");
  Block b;
  if (total == 0) return b;
  std::vector<int> rev;  // levels from the last to the first
  // Trailing ones carry a sign bit only; they are the last coefficients, so they come first.
  for (int i = 0; i < t1; ++i) rev.push_back(r.Bit() ? -1 : 1);
  int suffix_length = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; ++i) {
    int prefix = 0;
    while (r.Bit() == 0) ++prefix;
    if (prefix > 15) throw std::runtime_error("level_prefix above 15");
    int level_code = (std::min(15, prefix) << suffix_length);
    int suffix_size = suffix_length;
    if (prefix == 14 && suffix_length == 0) suffix_size = 4;
    // The escape has a 12-bit suffix. With suffix_length 0, prefix 14 covers level codes 14 to 29,
    // so prefix 15 needs the extra 15 below to go on at 30.
    if (prefix >= 15) suffix_size = 12;
    if (suffix_size > 0) level_code += static_cast<int>(r.U(suffix_size));
    if (prefix >= 15 && suffix_length == 0) level_code += 15;
    // With fewer than three trailing ones this level can't be 1 or -1, so the code skips those two
    // values: code 0 becomes 2, which is level 2.
    if (i == t1 && t1 < 3) level_code += 2;
    const int level = (level_code % 2 == 0) ? (level_code + 2) >> 1 : (-level_code - 1) >> 1;
    rev.push_back(level);
    if (suffix_length == 0) suffix_length = 1;
    // Thresholds are 3, 6, 12, 24 and 48. A first level of 4 read with suffix_length 0 goes
    // straight to 2, since the line above has already raised it to 1.
    if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
  }
  int zeros_left = 0;
  // A full block has no room for zeros, so no total_zeros code is sent.
  if (total < max_coeff) {
    if (kind == BlockKind::kChromaDc420)
      zeros_left = ReadCode(r, vexa::kTotalZerosChromaDcLen[total - 1], vexa::kTotalZerosChromaDcCode[total - 1]);
    else
      zeros_left = ReadCode(r, vexa::kTotalZerosLen[total - 1], vexa::kTotalZerosCode[total - 1]);
  }
  std::vector<int> rev_runs;
  for (int i = 0; i < total - 1; ++i) {
    int run = 0;
    if (zeros_left > 0) {
      // Seven or more zeros left share the last row: 9 gives index 6.
      const int tab = std::min(zeros_left, 7) - 1;
      run = ReadCode(r, vexa::kRunBeforeLen[tab], vexa::kRunBeforeCode[tab]);
    }
    rev_runs.push_back(run);
    zeros_left -= run;
  }
  // The first coefficient in list order has no run_before code; it takes whatever zeros remain.
  rev_runs.push_back(zeros_left);
  for (int i = total - 1; i >= 0; --i) {
    b.levels.push_back(rev[i]);
    b.runs.push_back(rev_runs[i]);
  }
  return b;
}

}  // namespace enc_test
