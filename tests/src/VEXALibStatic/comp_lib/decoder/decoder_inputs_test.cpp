// Every fuzzing seed and every input the fuzz target ever stopped on keeps
// the decoder's properties (decode_properties.h); damaged CABAC slices are
// refused without harming the pictures after them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_properties.h"

namespace {

const std::string kDir =
    std::string(BREVONIX_SOURCE_DIR) + "/tests/src/VEXALibStatic/comp_lib/decoder/";

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> FilesIn(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + e->d_name);
    closedir(d);
  }
  return out;
}

TEST(DecoderInputs, SeedsAndReproducersKeepEveryProperty) {
  int n = 0;
  for (const char *sub : {"corpus/", "repro/"})
    for (const std::string &path : FilesIn(kDir + sub)) {
      std::vector<uint8_t> d = ReadFile(path);
      EXPECT_EQ(vexa_props::CheckInput(d.data(), d.size()), "") << path;
      ++n;
    }
  EXPECT_GE(n, 8);
}

// Last finished picture of a stream fed unit by unit (completeOnly 1), and
// the code each unit gave first.
struct Outcome {
  std::vector<int> codes;
  uint64_t last = 0;
};

Outcome Feed(const std::vector<std::vector<uint8_t>> &units) {
  Outcome o;
  void *h = InitDecode(1);
  uint8_t *pic = nullptr;
  uint32_t w = 0, hh = 0;
  int32_t cf, st;
  for (const auto &u : units) {
    int r = Decode(h, u.data(), int32_t(u.size()), &pic, &w, &hh, &cf, &st);
    o.codes.push_back(r);
    if (r == 8) {
      o.last = vexa_props::Fnv(pic, size_t(w) * hh * 3 / 2);
      if (Decode(h, u.data(), int32_t(u.size()), &pic, &w, &hh, &cf, &st) == 8)
        o.last = vexa_props::Fnv(pic, size_t(w) * hh * 3 / 2);
    }
  }
  ExitDecoder(h);
  return o;
}

TEST(CabacSlices, DamagedSliceIsRefusedAndTheNextPictureDecodes) {
  // Three CABAC IDR pictures (High profile, 8x8 transform); the second is damaged.
  std::vector<uint8_t> d = ReadFile(kDir + "corpus/cabac_intra.264");
  ASSERT_GT(d.size(), 1u);
  std::vector<std::vector<uint8_t>> units;
  for (auto [off, len] : vexa_props::SplitUnits(d.data() + 1, d.size() - 1))
    units.emplace_back(d.begin() + 1 + off, d.begin() + 1 + off + len);
  std::vector<size_t> slices;  // units of type 5
  for (size_t i = 0; i < units.size(); ++i)
    if ((units[i][units[i][2] == 1 ? 3 : 4] & 0x1F) == 5) slices.push_back(i);
  ASSERT_EQ(slices.size(), 3u);
  const size_t at = slices[1];
  const Outcome good = Feed(units);
  for (size_t s : slices) ASSERT_EQ(good.codes[s], 8);
  const size_t n = units[at].size();
  struct Damage {
    const char *what;
    size_t keep;   // bytes of the unit kept
    bool refused;  // must give -1
  } cases[] = {
      {"cut after the header", 12, true},
      {"cut in half", n / 2, true},
      {"last two bytes missing", n - 2, true},
      {"middle overwritten", n, false},
  };
  for (const Damage &c : cases) {
    auto bad = units;
    bad[at].resize(c.keep);
    if (c.keep == n)
      for (size_t i = n / 3; i < n / 3 + 8; ++i) bad[at][i] = 0xFF;
    const Outcome o = Feed(bad);
    if (c.refused) {
      EXPECT_EQ(o.codes[at], -1) << c.what;
    }
    EXPECT_EQ(o.codes[slices[2]], 8) << c.what;
    EXPECT_EQ(o.last, good.last) << c.what;
  }
}

}  // namespace
