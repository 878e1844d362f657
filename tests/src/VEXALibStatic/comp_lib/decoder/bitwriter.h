// Test-side writer of H.264 syntax (u(n), ue(v), se(v)) for building small
// parameter sets and slices by hand.
#pragma once

#include <cstdint>
#include <vector>

namespace vexa_test {

class BitWriter {
 public:
  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint64_t v) {
    uint64_t x = v + 1;
    int m = 0;
    while ((x >> m) > 1) ++m;
    u(m, 0);
    u(m + 1, x);
  }
  void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  void trailing() {
    bit(1);
    while (nbits_ % 8) bit(0);
  }
  // RBSP bytes (no emulation prevention).
  std::vector<uint8_t> bytes() const { return bytes_; }
  // Annex B NAL unit: start code, header, payload with emulation prevention.
  std::vector<uint8_t> nal(int ref_idc, int type) const {
    std::vector<uint8_t> out = {0, 0, 0, 1, uint8_t((ref_idc << 5) | type)};
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }
  int bits() const { return nbits_; }

 private:
  void bit(int b) {
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (nbits_ % 8));
    ++nbits_;
  }
  std::vector<uint8_t> bytes_;
  int nbits_ = 0;
};

}  // namespace vexa_test
