#include "cpu.h"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <mmintrin.h>

namespace {
// 0 = no override; otherwise the forced mask with bit 31 set as a marker.
std::atomic<uint32_t> g_override{0};
constexpr uint32_t kOverrideFlag = 1u << 31;

uint32_t envOverride() {
  // BREVONIX_CPU_MASK lets the kernel tests run a whole executable with a
  // reduced mask (for instance 0, the portable kernels only).
  static const uint32_t value = [] {
    const char* s = std::getenv("BREVONIX_CPU_MASK");
    if (!s || !*s) return 0u;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (*end != '\0') return 0u;
    return static_cast<uint32_t>(v & 0x7f) | kOverrideFlag;
  }();
  return value;
}
}  // namespace

int CheckCPU_asm(uint32_t* ecx, uint32_t* edx) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (!(d & (1u << 23))) return static_cast<int>((a >> 8) & 15);
  *ecx = c;
  *edx = d;
  return 1;
}

uint32_t GetCpuCapsFromCpuid() {
  uint32_t ecx = 0, edx = 0;
  CheckCPU_asm(&ecx, &edx);
  if (!(edx & (1u << 23))) return 0;
  return 1u | ((ecx & 1u) << 3) | ((edx >> 24) & 6u) | ((ecx >> 5) & 16u) |
         ((ecx >> 14) & 32u) | ((ecx >> 14) & 64u);
}

bool CpuHasAvx2FromCpuid() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((c & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // XGETBV with ECX 0: XCR0 bit 1 (SSE state) and bit 2 (AVX state).
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 5)) != 0;
  }();
  return has;
}

bool CpuAvx2Allowed() {
  if (g_override.load(std::memory_order_acquire) || envOverride()) return false;
  return CpuHasAvx2FromCpuid();
}

uint32_t GetCpuCaps() {
  uint32_t caps = GetCpuCapsFromCpuid();
  uint32_t forced = g_override.load(std::memory_order_acquire);
  if (!forced) forced = envOverride();
  if (forced) caps &= forced & ~kOverrideFlag;
  // A mask without MMX is 0 whatever else remains.
  return (caps & CPU_MMX) ? caps : 0;
}

int CpuLevel(uint32_t caps) {
  return static_cast<int>((caps & 1u) + ((caps >> 1) & 1u) + ((caps >> 2) & 1u));
}

void MmxExit() { _mm_empty(); }

void SetCpuCapsOverride(uint32_t caps) {
  g_override.store((caps & 0x7f) | kOverrideFlag, std::memory_order_release);
}

void ResetCpuCapsOverride() { g_override.store(0, std::memory_order_release); }
