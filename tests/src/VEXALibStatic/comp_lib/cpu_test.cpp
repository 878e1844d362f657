/*
 * Compares the CPU features read through CPUID with the flags Linux lists in /proc/cpuinfo, then
 * checks the level worked out from a feature mask. The last test narrows the features through an
 * override, which is shared state that outlasts the call, so it ends by resetting it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "src/VEXALibStatic/comp_lib/cpu.h"

namespace {

std::set<std::string> cpuinfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) flags.insert(w);
    // Only the first processor's flags are used.
    break;
  }
  return flags;
}

TEST(CpuCaps, MatchesProcCpuinfo) {
  auto flags = cpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line";
  uint32_t expect = 0;
  // The kernel lists SSE3 as "pni".
  const std::pair<const char*, uint32_t> names[] = {
      {"mmx", CPU_MMX},     {"sse", CPU_SSE},       {"sse2", CPU_SSE2},    {"pni", CPU_SSE3},
      {"ssse3", CPU_SSSE3}, {"sse4_1", CPU_SSE41},  {"sse4_2", CPU_SSE42}};
  for (auto& n : names)
    if (flags.count(n.first)) expect |= n.second;
  // Without MMX the expected mask is empty, whatever else is listed.
  if (!(expect & CPU_MMX)) expect = 0;
  EXPECT_EQ(GetCpuCapsFromCpuid(), expect);
  // The kernel reports avx2 only where it also saves the YMM state.
  EXPECT_EQ(CpuHasAvx2FromCpuid(), flags.count("avx2") == 1);
}

TEST(CpuCaps, LevelCountsMmxSseSse2) {
  // Mask 5 has bits 0 and 2 but not 1 and still gives 2, so the level counts set bits among the
  // lowest three; 0x78 has none of them.
  const struct { uint32_t mask; int level; } cases[] = {
      {0, 0}, {1, 1}, {3, 2}, {7, 3}, {0x7f, 3}, {0x78, 0}, {5, 2}};
  for (auto& c : cases) EXPECT_EQ(CpuLevel(c.mask), c.level) << c.mask;
}

TEST(CpuCaps, OverrideOnlyRemovesFeatures) {
  const uint32_t real = GetCpuCapsFromCpuid();
  SetCpuCapsOverride(CPU_MMX | CPU_SSE | CPU_SSE2);
  EXPECT_EQ(GetCpuCaps(), real & 7u);
  SetCpuCapsOverride(CPU_SSE2);  // no MMX: the whole mask is 0
  EXPECT_EQ(GetCpuCaps(), 0u);
  SetCpuCapsOverride(0x7f);
  EXPECT_EQ(GetCpuCaps(), real);
  EXPECT_FALSE(CpuAvx2Allowed());  // AVX2 is not among the mask's bits
  ResetCpuCapsOverride();
  if (!std::getenv("BREVONIX_CPU_MASK")) {
    EXPECT_EQ(CpuAvx2Allowed(), CpuHasAvx2FromCpuid());
  }
  MmxExit();  // must be callable at any time
}

}  // namespace
