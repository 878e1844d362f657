// Decodes arbitrary bytes the way callers do and checks what must hold for
// every input, shared by the fuzz target and the reproducer test.
//
// Input: the first byte picks completeOnly (bit 0), the portable kernels
// (bit 1) and how the rest is read (bit 2): as an Annex B stream, or as
// records from which parameter sets (with scaling lists, VUI and HRD) are
// built as often as slices are taken (BuildUnits). The stream is split at
// start codes, each unit fed on its own, a unit that returned 8 fed once more
// (the re-feed rule), then a flush. Checked:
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
#include "tests/src/VEXALibStatic/comp_lib/decoder/bitwriter.h"

namespace vexa_props {

// Bytes of the input, front to back; zeros once they run out.
struct Reader {
  const uint8_t *p;
  size_t n, i = 0;
  bool done() const { return i >= n; }
  uint8_t U8() { return i < n ? p[i++] : 0; }
  int S8() { return int(int8_t(U8())); }
  uint32_t U32() { return uint32_t(U8()) | uint32_t(U8()) << 8 | uint32_t(U8()) << 16 | uint32_t(U8()) << 24; }
  // Mostly small values, now and then any 32-bit one.
  uint32_t Ue(int small) { const uint8_t b = U8(); return b == 255 ? U32() : uint32_t(b % small); }
  int64_t Se(int small) { const uint8_t b = U8(); return b == 255 ? int64_t(int32_t(U32())) : int64_t(b % (2 * small + 1)) - small; }
  bool Bit() { return U8() & 1; }
};

// Scaling lists as a reader takes them: deltas until the list is full or
// asks for its default; a delta now and then outside -128..127.
inline void BuildScalingLists(Reader &r, vexa_test::BitWriter &w, int count) {
  for (int i = 0; i < count; ++i) {
    const bool sent = r.Bit();
    w.u(1, sent);
    if (!sent) continue;
    int last = 8, next = 8;
    for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
      const uint8_t b = r.U8();
      const int64_t delta = b == 0x80 ? int64_t(int32_t(r.U32())) : b < 0x40 ? 0 : int64_t(int8_t(b));
      w.se(delta);
      if (delta < -128 || delta > 127) return;  // the reader stops here
      next = int(((last + delta) % 256 + 256) % 256);
      if (next) last = next;
    }
  }
}

inline void BuildHrd(Reader &r, vexa_test::BitWriter &w) {
  const uint32_t cpb = r.Ue(33);
  w.ue(cpb);
  w.u(4, r.U8());
  w.u(4, r.U8());
  for (uint32_t k = 0; k <= cpb && k < 40; ++k) {
    w.ue(r.Ue(200));
    w.ue(r.Ue(200));
    w.u(1, r.Bit());
  }
  for (int k = 0; k < 4; ++k) w.u(5, r.U8());
}

inline void BuildVui(Reader &r, vexa_test::BitWriter &w) {
  const uint8_t f = r.U8();
  w.u(1, f & 1);
  if (f & 1) {
    const int idc = r.Bit() ? 255 : r.U8() % 17;
    w.u(8, uint64_t(idc));
    if (idc == 255) {
      w.u(16, r.U8());
      w.u(16, r.U8());
    }
  }
  w.u(1, (f >> 1) & 1);
  if ((f >> 1) & 1) w.u(1, r.Bit());
  w.u(1, (f >> 2) & 1);
  if ((f >> 2) & 1) {
    w.u(3, r.U8());
    w.u(1, r.Bit());
    const bool colour = r.Bit();
    w.u(1, colour);
    if (colour) w.u(24, r.U32() & 0xFFFFFF);
  }
  w.u(1, (f >> 3) & 1);
  if ((f >> 3) & 1) {
    w.ue(r.Ue(6));
    w.ue(r.Ue(6));
  }
  w.u(1, (f >> 4) & 1);
  if ((f >> 4) & 1) {
    w.u(32, r.U32());
    w.u(32, r.U32());
    w.u(1, r.Bit());
  }
  w.u(1, (f >> 5) & 1);
  if ((f >> 5) & 1) BuildHrd(r, w);
  w.u(1, (f >> 6) & 1);
  if ((f >> 6) & 1) BuildHrd(r, w);
  if (f & 0x60) w.u(1, r.Bit());
  w.u(1, r.Bit());
  w.u(1, (f >> 7) & 1);
  if ((f >> 7) & 1) {
    w.u(1, r.Bit());
    for (int k = 0; k < 4; ++k) w.ue(r.Ue(18));
    const uint32_t reorder = r.Ue(4);
    w.ue(reorder);
    w.ue(r.Bit() ? r.Ue(18) : reorder + r.Ue(3));
  }
}

// A sequence parameter set of small pictures: profiles 66, 100 and 144
// (4:2:0 and 4:4:4), scaling lists, the VUI with its HRD.
inline std::vector<uint8_t> BuildSps(Reader &r) {
  vexa_test::BitWriter w;
  static const int kProfiles[] = {66, 100, 144, 144, 77};
  const int profile = kProfiles[r.U8() % 5];
  w.u(8, uint64_t(profile));
  w.u(8, r.U8() & 0xF0);
  w.u(8, r.U8());
  w.ue(r.Ue(34));
  if (profile != 66) {
    static const int kChroma[] = {1, 3, 1, 3, 0, 2};
    w.ue(uint64_t(kChroma[r.U8() % 6]));
    const uint32_t depth = r.U8() < 240 ? 0 : r.Ue(3);
    w.ue(depth);
    w.ue(depth);
    w.u(1, r.Bit());
    const bool lists = r.Bit();
    w.u(1, lists);
    if (lists) BuildScalingLists(r, w, 8);
  }
  w.ue(r.Ue(14));
  const uint32_t poc = r.Ue(3);
  w.ue(poc);
  if (poc == 0) w.ue(r.Ue(14));
  if (poc == 1) {
    w.u(1, r.Bit());
    w.se(r.Se(4));
    w.se(r.Se(4));
    const uint32_t n = r.Ue(5);
    w.ue(n);
    for (uint32_t k = 0; k < n && k < 260; ++k) w.se(r.Se(4));
  }
  w.ue(r.Ue(14));
  w.u(1, r.Bit());
  w.ue(r.Ue(4));
  w.ue(r.Ue(4));
  w.u(1, r.U8() < 250);
  w.u(1, r.Bit());
  const bool crop = r.Bit();
  w.u(1, crop);
  if (crop)
    for (int k = 0; k < 4; ++k) w.ue(r.Ue(5));
  const bool vui = r.Bit();
  w.u(1, vui);
  if (vui) BuildVui(r, w);
  w.trailing();
  return w.nal(3, 7);
}

inline std::vector<uint8_t> BuildPps(Reader &r) {
  vexa_test::BitWriter w;
  w.ue(r.Ue(3) == 2 ? r.Ue(130) : 0);
  w.ue(r.Ue(3) == 2 ? r.Ue(34) : 0);
  w.u(1, r.Bit());
  w.u(1, r.Bit());
  w.ue(r.U8() < 250 ? 0 : r.Ue(3));
  w.ue(r.Ue(4));
  w.ue(r.Ue(2));
  w.u(1, r.U8() >= 250);
  w.u(2, r.U8() >= 250 ? 1 : 0);
  for (int k = 0; k < 3; ++k) w.se(r.Se(13));
  w.u(1, r.U8() < 240);
  w.u(1, r.Bit());
  w.u(1, r.U8() >= 250);
  if (r.Bit()) {
    const bool t8 = r.Bit();
    w.u(1, t8);
    const bool lists = r.Bit();
    w.u(1, lists);
    // 6 + 2 x t8 lists, or 8 for an SPS of profile 144 (unknown here).
    if (lists) BuildScalingLists(r, w, r.Bit() ? 8 : 6 + 2 * t8);
    w.se(r.Se(13));
  }
  w.trailing();
  return w.nal(3, 8);
}

// The records of a structured input: tag 0 an SPS, 1 a PPS (both built from
// the bytes that follow), 2 a slice (IDR or not by the tag's bits) and 3 any
// unit, each of these two with a length byte and that many bytes.
inline std::vector<uint8_t> BuildUnits(const uint8_t *data, size_t size) {
  Reader r{data, size};
  std::vector<uint8_t> out;
  while (!r.done()) {
    const uint8_t tag = r.U8();
    std::vector<uint8_t> unit;
    switch (tag & 3) {
      case 0: unit = BuildSps(r); break;
      case 1: unit = BuildPps(r); break;
      default: {
        unit = {0, 0, 0, 1};
        if ((tag & 3) == 2) unit.push_back(tag & 4 ? 0x65 : uint8_t(0x21 + (tag & 0x60)));
        const size_t n = r.U8() + ((tag >> 3) & 3) * 256;
        for (size_t k = 0; k < n && !r.done(); ++k) unit.push_back(r.U8());
        break;
      }
    }
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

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

// The Annex B stream an input stands for (byte 0 excluded): the bytes as
// they are, or the units built from their records (bit 2 of byte 0).
inline std::vector<uint8_t> InputStream(const uint8_t *input, size_t size) {
  if (size < 1) return {};
  if (input[0] & 4) return BuildUnits(input + 1, size - 1);
  return std::vector<uint8_t>(input + 1, input + size);
}

// Empty when every property holds, else what failed.
inline std::string CheckInput(const uint8_t *input, size_t input_size) {
  if (input_size < 1) return {};
  const int complete = input[0] & 1;
  const bool portable = (input[0] & 2) != 0;
  const std::vector<uint8_t> stream = InputStream(input, input_size);
  const uint8_t *data = stream.data();
  const size_t size = stream.size();
  DecodeRun a = DecodeOnce(data, size, complete, portable);
  if (!a.fault.empty()) return a.fault;
  DecodeRun b = DecodeOnce(data, size, complete, portable);
  if (a.codes != b.codes || a.pictures != b.pictures) return "the same input decoded differently";
  DecodeRun other = DecodeOnce(data, size, complete, !portable);
  if (!other.fault.empty()) return other.fault;
  if (a.codes != other.codes || a.pictures != other.pictures)
    return "portable and SIMD kernels decoded differently";
  return {};
}

}  // namespace vexa_props
