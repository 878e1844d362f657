// Replays every input the encoder fuzz target has stopped on (repro/) and
// its seeds (corpus/) through the same property checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "encode_properties.h"

namespace {

// Gathers the regular files directly under repro and corpus and feeds the bytes of each to
// enc_props::CheckInput, where any returned text is a failure reported with the file name.
std::vector<std::filesystem::path> Inputs() {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = std::filesystem::path(BREVONIX_SOURCE_DIR) / "tests/src/VEXALibStatic/comp_lib/encoder_fuzz";
  for (const char *sub : {"repro", "corpus"})
    if (std::filesystem::is_directory(dir / sub))
      for (const auto &e : std::filesystem::directory_iterator(dir / sub))
        if (e.is_regular_file()) out.push_back(e.path());
  // Directory iteration has no fixed order; sorting keeps the replay order the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VexaEncoderInputs, EveryKeptInputHoldsTheProperties) {
  const auto inputs = Inputs();
  // Inputs skips a directory that does not exist, so without this check a wrong source path would
  // pass with nothing replayed.
  ASSERT_FALSE(inputs.empty());
  for (const auto &path : inputs) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(enc_props::CheckInput(data.data(), data.size()), "") << path.filename();
  }
}

}  // namespace
