// Kernel identity of the encoder: a configuration coded with the
// processor's kernels, with the portable kernels only and with SSE2 alone
// gives the same bytes and the same reconstruction; the stream of the
// processor's kernels is also checked by our decoder and, when asked, by
// FFmpeg's (one thread) against the reconstruction.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

namespace enc_test {

inline void ExpectKernelIdentity(const PConfig &k, bool with_ffmpeg) {
  SCOPED_TRACE(k.name);
  ResetCpuCapsOverride();
  const InterRun simd = ThreeWayInter(k, with_ffmpeg);
  ASSERT_EQ(static_cast<int>(simd.aus.size()), k.frames);
  for (const uint32_t mask : {0u, static_cast<uint32_t>(CPU_MMX | CPU_SSE | CPU_SSE2)}) {
    SetCpuCapsOverride(mask);
    const InterRun other = EncodeInter(k);
    ResetCpuCapsOverride();
    ASSERT_EQ(other.aus.size(), simd.aus.size()) << "mask " << mask;
    for (size_t f = 0; f < simd.aus.size(); ++f) {
      EXPECT_TRUE(other.aus[f] == simd.aus[f]) << "mask " << mask << ": access unit " << f;
      EXPECT_TRUE(other.recons[f] == simd.recons[f]) << "mask " << mask << ": reconstruction " << f;
    }
  }
}

// Writes a temporary matrix or offset file and removes it at the end.
struct ScopedFile {
  std::string path;
  explicit ScopedFile(std::string p) : path(std::move(p)) {}
  ~ScopedFile() { std::remove(path.c_str()); }
};

}  // namespace enc_test
