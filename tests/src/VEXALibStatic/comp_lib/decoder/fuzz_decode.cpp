// Feeds arbitrary bytes to the decoder, split at the first byte into two
// calls, with both completeOnly settings, then flushes.
#include <cstddef>
#include <cstdint>

#include "src/VEXALibStatic/comp_lib/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = size > 1 ? data[0] % size : 0;
  for (int complete = 0; complete < 2; ++complete) {
    void *h = InitDecode(complete);
    if (!h) return 0;
    uint8_t *pic;
    uint32_t w, hh;
    int32_t cf, st;
    Decode(h, data + 1, int32_t(cut > 0 ? cut - 1 : 0), &pic, &w, &hh, &cf, &st);
    if (Decode(h, data + cut, int32_t(size - cut), &pic, &w, &hh, &cf, &st) == 8)
      Decode(h, data + cut, int32_t(size - cut), &pic, &w, &hh, &cf, &st);
    Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st);
    ExitDecoder(h);
  }
  return 0;
}
