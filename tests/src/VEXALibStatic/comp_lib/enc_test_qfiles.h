// Matrix and offset files for the encoder's tests, written at test time to
// temporary files: every list defined, values varying by position.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "src/VEXALibStatic/comp_lib/qmatrix_file.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"

namespace enc_test {

// A matrix file with every list defined and clearly not flat. zero_at:
// list -> zig-zag position set to 0 (0 at position 0 asks for the default
// list, later it ends the list).
inline std::string WriteMatrixFile(const std::vector<std::pair<int, int>> &zero_at) {
  char path[] = "/tmp/vexa_qm_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream f(path);
  for (int i = 0; i < vexa::kMatrixLists; ++i) {
    const int n = i < 6 ? 16 : 64;
    std::vector<int> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      const int x = k % (i < 6 ? 4 : 8), y = k / (i < 6 ? 4 : 8);
      v[static_cast<size_t>(k)] = 6 + (x + y) * (i < 6 ? 9 : 4) + (i * 5 + k * 3) % 7;
    }
    // 16 at the DC of the intra luma list: the Intra 16x16 DC is scaled flat
    // here whatever the lists, by FFmpeg with that weight.
    if (i == 0) v[0] = 16;
    for (auto [list, pos] : zero_at)
      if (list == i) v[i < 6 ? vexa::kZigzag4x4[pos] : vexa::kZigzag8x8[pos]] = 0;
    f << vexa::kMatrixKeys[i] << " =";
    for (int k = 0; k < n; ++k) f << (k ? ", " : " ") << v[static_cast<size_t>(k)];
    f << "\n";
  }
  return path;
}

// An offset file with every list set, values varying by position.
inline std::string WriteOffsetFile(int base) {
  char path[] = "/tmp/vexa_qo_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream f(path);
  for (int size = 0; size < 2; ++size)
    for (int i = 0; i < vexa::kOffsetLists; ++i) {
      const int n = size ? 64 : 16;
      f << (size ? vexa::kOffset8x8Keys[i] : vexa::kOffset4x4Keys[i]) << " =";
      for (int k = 0; k < n; ++k) f << " " << (base + 37 * i + 11 * k) % 2048;
      f << "\n";
    }
  return path;
}

}  // namespace enc_test
