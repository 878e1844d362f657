// Encoder parameters and content from arbitrary bytes (see
// encode_properties.h); stops on any broken property, not only on crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "encode_properties.h"

// The matrix and offset readers report on standard output: not wanted here.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

// BREVONIX_FUZZ_LIGHT=1 (the long runs): one handle per input (see CheckInput).
static bool Light() {
  static const bool light = [] {
    const char *v = std::getenv("BREVONIX_FUZZ_LIGHT");
    return v && v[0] == '1';
  }();
  return light;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string fault = enc_props::CheckInput(data, size, Light());
  if (!fault.empty()) {
    std::fprintf(stderr, "encoder property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
