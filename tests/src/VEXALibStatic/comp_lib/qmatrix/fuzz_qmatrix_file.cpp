// Arbitrary text through both file parsers and the repair: messages stay
// terminated inside their buffer and every repaired list is narrowable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/VEXALibStatic/comp_lib/qmatrix_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(vexa::kMaxConfigFileSize)) return 0;
  const char *text = reinterpret_cast<const char *>(data);
  char msg[vexa::kConfigMessageSize + 1];
  std::memset(msg, 0x55, sizeof msg);
  msg[vexa::kConfigMessageSize - 1] = '\0';
  vexa::qmatrix_file_t m{};
  vexa::ParseMatrix(text, static_cast<long>(size), &m, msg);
  if (std::strlen(msg) >= static_cast<size_t>(vexa::kConfigMessageSize) || msg[vexa::kConfigMessageSize] != 0x55)
    std::abort();
  int32_t flags[vexa::kMatrixLists];
  for (int i = 0; i < vexa::kMatrixLists; ++i) flags[i] = 1;
  std::string log;
  vexa::PatchMatrix(&m, flags, &log);
  for (auto &l : m.m4x4)
    for (int32_t v : l)
      if (v < 0 || v > 255) std::abort();
  for (auto &l : m.m8x8)
    for (int32_t v : l)
      if (v < 0 || v > 255) std::abort();
  vexa::qoffset_file_t o{};
  if (vexa::ParseQOffsetMatrix(text, static_cast<long>(size), &o, msg) == 0) {
    for (auto &l : o.o4x4)
      for (int16_t v : l)
        if (v < 0 || v > vexa::kOffsetValueMax) std::abort();
    for (auto &l : o.o8x8)
      for (int16_t v : l)
        if (v < 0 || v > vexa::kOffsetValueMax) std::abort();
  }
  if (msg[vexa::kConfigMessageSize] != 0x55) std::abort();
  return 0;
}
