// Several codec instances initialise their tables at once: each writes only
// its own tables, and the CPU query is safe from any thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "src/VEXALibStatic/comp_lib/kernels.h"

namespace {

TEST(KernelDispatchThreads, ConcurrentInitialisationGivesIdenticalTables) {
  constexpr int kThreads = 8;
  struct Set {
    BlockSxdKernels sxd;
    MbKernels mb;
    DecKernels dec;
  };
  std::vector<Set> sets(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&sets, i] {
      for (int rep = 0; rep < 50; ++rep) {
        const uint32_t caps = GetCpuCaps();
        InitBlockSxdFct(caps, &sets[i].sxd);
        InitMbKernels(caps, i & 1 ? CHROMA_444 : CHROMA_420, &sets[i].sxd, &sets[i].mb);
        InitDecKernels(caps, &sets[i].dec);
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 2; i < kThreads; ++i) {
    EXPECT_EQ(0, std::memcmp(&sets[i].sxd, &sets[i % 2].sxd, sizeof(BlockSxdKernels)));
    EXPECT_EQ(0, std::memcmp(&sets[i].mb, &sets[i % 2].mb, sizeof(MbKernels)));
  }
}

}  // namespace
