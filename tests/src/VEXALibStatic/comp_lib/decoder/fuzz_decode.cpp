// Feeds arbitrary bytes to the decoder as callers do (see decode_properties.h)
// and stops on any broken property, not only on crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode_properties.h"

// BREVONIX_FUZZ_LIGHT=1 (the long runs): one decode per input, checked for its
// own faults only, so the fuzzer goes deeper in the same time; the twice-over
// and portable-against-SIMD comparisons stay with the short runs.
static bool Light() {
  static const bool light = [] {
    const char *v = std::getenv("BREVONIX_FUZZ_LIGHT");
    return v && v[0] == '1';
  }();
  return light;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string fault;
  if (Light()) {
    if (size >= 1) {
      const std::vector<uint8_t> stream = vexa_props::InputStream(data, size);
      fault = vexa_props::DecodeOnce(stream.data(), stream.size(), data[0] & 1, (data[0] & 2) != 0).fault;
    }
  } else {
    fault = vexa_props::CheckInput(data, size);
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "decoder property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
