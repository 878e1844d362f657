// Processor feature query of the Vexa codec.
#pragma once

#include <cstdint>

// Bits of the feature mask (CPUID leaf 1). A processor without MMX gives 0.
enum : uint32_t {
  CPU_MMX = 1u << 0,
  CPU_SSE = 1u << 1,
  CPU_SSE2 = 1u << 2,
  CPU_SSE3 = 1u << 3,
  CPU_SSSE3 = 1u << 4,
  CPU_SSE41 = 1u << 5,
  CPU_SSE42 = 1u << 6,
};

// Runs CPUID leaf 1. With MMX present stores ECX and EDX into the words and
// returns 1; otherwise leaves them untouched and returns the processor family.
int CheckCPU_asm(uint32_t* ecx, uint32_t* edx);

// Feature mask of the running processor, or the mask forced for tests.
uint32_t GetCpuCaps();

// Number of MMX, SSE and SSE2 bits in the mask (0 to 3).
int CpuLevel(uint32_t caps);

// Clears the MMX state (EMMS) so x87 code may follow MMX kernels.
void MmxExit();

// Test hook: makes GetCpuCaps() return `caps & real mask` from now on
// (a mask can only take features away). ResetCpuCapsOverride() undoes it.
void SetCpuCapsOverride(uint32_t caps);
void ResetCpuCapsOverride();

// The mask CPUID itself reports, ignoring any override.
uint32_t GetCpuCapsFromCpuid();

// True when the processor has AVX2 (CPUID leaf 7) and the operating system
// saves the YMM registers (OSXSAVE, XCR0 bits 1 and 2), ignoring any override.
bool CpuHasAvx2FromCpuid();

// Whether the AVX2 kernels may run: the processor has AVX2 and no mask is
// forced (a forced mask names every instruction set the kernels may use, and
// AVX2 is not among its bits).
bool CpuAvx2Allowed();
