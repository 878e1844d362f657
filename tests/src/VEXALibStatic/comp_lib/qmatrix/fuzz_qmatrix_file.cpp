// Arbitrary text through both file parsers and the repair: messages stay
// terminated inside their buffer and every repaired list is narrowable; the
// same text read from a file gives back exactly its bytes and the same
// offset tables as the direct parse.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/VEXALibStatic/comp_lib/qmatrix_file.h"

// The file reader reports on standard output: not wanted here.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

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
  const int parsed = vexa::ParseQOffsetMatrix(text, static_cast<long>(size), &o, msg);
  if (parsed == 0) {
    for (auto &l : o.o4x4)
      for (int16_t v : l)
        if (v < 0 || v > vexa::kOffsetValueMax) std::abort();
    for (auto &l : o.o8x8)
      for (int16_t v : l)
        if (v < 0 || v > vexa::kOffsetValueMax) std::abort();
  }
  if (msg[vexa::kConfigMessageSize] != 0x55) std::abort();

  static const std::string path = "/tmp/vexa_fuzz_qfile_" + std::to_string(getpid()) + ".txt";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  long length = -1;
  char *read = vexa::GetExtConfigFileContent(path.c_str(), msg, &length);
  if (!read || length != static_cast<long>(size) || read[size] != '\0' || std::memcmp(read, data, size) != 0)
    std::abort();
  std::free(read);
  vexa::qoffset_file_t from_file;
  std::memset(&from_file, 0x55, sizeof from_file);
  const int loaded = vexa::Init_QOffsetMatrix(path.c_str(), &from_file, &log);
  const vexa::qoffset_file_t zero{};
  if (loaded != parsed || std::memcmp(&from_file, parsed == 0 ? &o : &zero, sizeof o) != 0) std::abort();
  std::remove(path.c_str());
  return 0;
}
