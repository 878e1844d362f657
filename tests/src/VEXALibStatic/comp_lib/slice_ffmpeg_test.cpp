// Slice headers read back by FFmpeg's trace_headers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_slices.h"

using namespace enc_test;

namespace {

TEST(SliceHeaderFfmpeg, TraceMatches) {
  for (const Case &k : Cases()) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> stream = Build(k, nullptr);
    // The process id keeps test processes that run at the same time off each other's file.
    const std::string path = std::string(BREVONIX_BINARY_DIR) + "/encoder_sh_" + std::to_string(getpid()) + ".h264";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(stream.data()), stream.size());
    const std::string log = RunCommand("ffmpeg -hide_banner -nostdin -f h264 -i '" + path +
                                                 "' -c:v copy -copyinkf -bsf:v trace_headers -f null - 2>&1");
    std::remove(path.c_str());
    std::vector<std::pair<std::string, long long>> got;
    bool in_slice = false;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      const size_t tag = line.find("[trace_headers");
      if (tag == std::string::npos) continue;
      const std::string body = line.substr(line.find(']', tag) + 2);
      // The slice under test is the last one of the stream.
      if (body.find("Slice Header") == 0) {
        in_slice = true;
        got.clear();
      }
      // The value follows the last " = "; the text before it starts with the bit position and then
      // the field name.
      const size_t eq = body.rfind(" = ");
      if (!in_slice || eq == std::string::npos) continue;
      std::istringstream fields(body.substr(0, eq));
      std::string pos, name;
      fields >> pos >> name;
      // Array elements lose their index, so "x[0]" is compared as "x".
      name = name.substr(0, name.find('['));
      // These fields are dropped from the log because the expected list does not carry them.
      if (name == "forbidden_zero_bit" || name == "nal_ref_idc" || name == "nal_unit_type" ||
          name == "cabac_alignment_one_bit")
        continue;
      got.push_back({name, std::stoll(body.substr(eq + 3))});
    }
    // A fatal check, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), k.fields.size()) << log;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, k.fields[i].name);
      EXPECT_EQ(got[i].second, k.fields[i].value) << k.fields[i].name;
    }
  }
}

}  // namespace
