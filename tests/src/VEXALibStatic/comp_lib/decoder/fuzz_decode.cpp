// Feeds arbitrary bytes to the decoder as callers do (see decode_properties.h)
// and stops on any broken property, not only on crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decode_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string fault = vexa_props::CheckInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "decoder property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
