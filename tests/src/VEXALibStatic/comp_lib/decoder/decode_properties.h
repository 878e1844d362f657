// Decodes arbitrary bytes the way callers do and checks what must hold for
// every input, shared by the fuzz target and the reproducer test.
//
// Input: the first byte picks completeOnly (bit 0) and the portable kernels
// (bit 1); the rest is split at start codes, each unit fed on its own, a unit
// that returned 8 fed once more (the re-feed rule), then a flush. Checked:
// only the decoder's codes come back, a finished picture has the size the
// decoder announces, the same input decodes the same twice, and the portable
// and SIMD kernels give the same pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"

namespace vexa_props {

struct DecodeRun {
  std::vector<int> codes;
  std::vector<uint64_t> pictures;  // hash of every finished picture
  std::string fault;               // empty when every property held
};

inline uint64_t Fnv(const uint8_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

inline std::vector<std::pair<size_t, size_t>> SplitUnits(const uint8_t *d, size_t n) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < n; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  std::vector<std::pair<size_t, size_t>> out;
  if (starts.empty() && n > 0) out.push_back({0, n});  // no start code: one chunk
  for (size_t k = 0; k < starts.size(); ++k)
    out.push_back({starts[k], (k + 1 < starts.size() ? starts[k + 1] : n) - starts[k]});
  return out;
}

inline bool KnownCode(int r) {
  switch (r) {
    case -1: case 0: case 1: case 2: case 3: case 8: case 16: case 32: case 64:
      return true;
    default:
      return false;
  }
}

inline DecodeRun DecodeOnce(const uint8_t *data, size_t size, int complete, bool portable) {
  DecodeRun run;
  if (portable)
    SetCpuCapsOverride(0);
  else
    ResetCpuCapsOverride();
  void *h = InitDecode(complete);
  if (!h) {
    run.fault = "InitDecode failed";
    return run;
  }
  const vexa::codec *c = vexa::DecoderCodec(h);
  uint8_t *pic = nullptr;
  uint32_t w = 0, hh = 0;
  int32_t cf = -1, st = -1;
  auto take = [&](int r) {
    run.codes.push_back(r);
    if (!KnownCode(r)) {
      run.fault = "unknown code " + std::to_string(r);
      return;
    }
    if (r != 8) return;
    if (!pic || w != uint32_t(c->fp.crop_width) || hh != uint32_t(c->fp.crop_height) ||
        cf != c->fp.chroma_format || w == 0 || hh == 0) {
      run.fault = "finished picture without its announced size";
      return;
    }
    const size_t luma = size_t(w) * hh, chroma = cf == 0 ? luma / 4 : luma;
    run.pictures.push_back(Fnv(pic, luma + 2 * chroma));
  };
  for (auto [off, len] : SplitUnits(data, size)) {
    const int r = Decode(h, data + off, int32_t(len), &pic, &w, &hh, &cf, &st);
    take(r);
    if (r == 8) take(Decode(h, data + off, int32_t(len), &pic, &w, &hh, &cf, &st));
    if (!run.fault.empty()) break;
  }
  if (run.fault.empty()) take(Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st));
  ExitDecoder(h);
  ResetCpuCapsOverride();
  return run;
}

// Empty when every property holds, else what failed.
inline std::string CheckInput(const uint8_t *data, size_t size) {
  if (size < 1) return {};
  const int complete = data[0] & 1;
  const bool portable = (data[0] & 2) != 0;
  DecodeRun a = DecodeOnce(data + 1, size - 1, complete, portable);
  if (!a.fault.empty()) return a.fault;
  DecodeRun b = DecodeOnce(data + 1, size - 1, complete, portable);
  if (a.codes != b.codes || a.pictures != b.pictures) return "the same input decoded differently";
  DecodeRun other = DecodeOnce(data + 1, size - 1, complete, !portable);
  if (!other.fault.empty()) return other.fault;
  if (a.codes != other.codes || a.pictures != other.pictures)
    return "portable and SIMD kernels decoded differently";
  return {};
}

}  // namespace vexa_props
