// Codes a few pictures with encoder parameters and content taken from
// arbitrary bytes and checks what must hold for every input, shared by the
// fuzz target and the reproducer test.
//
// Checked: InitEncode gives a handle exactly for parameters in their ranges;
// Encode returns only 1 (parameter sets first), 0 or -1 (a refused call:
// nothing written; for a call in range only an access unit beyond the
// buffer, which leaves no trace: the picture coded again at QP 51 goes on
// the stream); the NAL list adds up to the access unit, slices keep
// their macroblock counts and byte budgets; our decoder decodes every access
// unit without error to exactly the reconstruction; and a second handle on
// other kernels (the portable ones, or SSE2 alone) gives the same bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "src/VEXALibStatic/comp_lib/frame_enc.h"
#include "src/VEXALibStatic/comp_lib/intra_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_pictures.h"

namespace enc_props {

// Bytes of the input, read front to back; zeros once they run out.
struct Bytes {
  const uint8_t *p;
  size_t n, i = 0;
  uint8_t U8() { return i < n ? p[i++] : 0; }
  int U16() { return U8() | U8() << 8; }
  int Pick(int lo, int hi) { return lo + U8() % (hi - lo + 1); }
  template <size_t N>
  int32_t Of(const int32_t (&t)[N]) { return t[U8() % N]; }
};

struct Picture {
  int qp, force_idr, slice_mode, slice_bytes, disable_deblocking, intra_check;
  bool is_intra_out, recon_out;  // pass the optional pointers
  bool refused;                  // a parameter Encode must refuse
};

// Parameter numbers that an input may put out of range (at most one).
enum Bad {
  kOddWidth, kOddHeight, kNoSize, kIdrMode, kNumRef, kAnalysis, kSearchRange, kChroma, kCabac, kIntraPeriod,
  kLevels, kFramesPerLevel, kBadCount
};

struct Case {
  int bad = -1;
  int w, h, idr_mode, num_ref, analysis, search_range, subpel, skip_threshold, chroma;
  enc_config_t cfg{};
  int intra_refresh, cip, i16p, intra_period, levels, max_ref_level, skip_max_drop, skip_rate;
  bool fpl_given;
  int32_t fpl[4];
  bool offsets_given;
  int32_t offsets[5];
  uint32_t twin_mask;  // kernels of the second handle
  int content, dx, dy, noise;
  std::vector<Picture> pics;
  std::string matrix_text, offset_text;
  std::vector<uint8_t> tile;
};

inline Case ReadCase(const uint8_t *data, size_t size) {
  Bytes b{data, size};
  Case k;
  const int bad = b.U8();
  k.bad = bad < kBadCount ? bad : -1;
  const int sw = b.U8(), sh = b.U8();
  // Mostly up to 96 x 96 (any even size: crops included), rarely larger.
  k.w = sw < 248 ? 2 * (1 + sw % 48) : 176 + 2 * (sw - 248);
  k.h = sh < 248 ? 2 * (1 + sh % 48) : 144 + 2 * (sh - 248);
  k.idr_mode = b.Pick(1, 3);
  k.num_ref = b.Pick(1, 12);
  k.analysis = b.Pick(0, 5);
  k.search_range = b.Pick(0, 40);
  k.subpel = b.Of({0, 1, 5});
  k.skip_threshold = b.Pick(-2, 20);
  k.chroma = 0;
  const int flags = b.U8();
  k.cfg.cabac = flags & 1;
  k.cfg.transform_8x8_inter = (flags >> 1) & 1;
  k.cfg.intra_8x8 = (flags >> 2) & 1;
  k.cfg.qoffset_enable = (flags >> 3) & 1;
  k.cip = (flags >> 4) & 1;
  k.i16p = (flags >> 5) & 1;
  k.fpl_given = (flags >> 6) & 1;
  k.offsets_given = (flags >> 7) & 1;
  const int scaling = b.U8();
  k.cfg.scaling_lists[0] = scaling % 5 == 4 ? 0 : scaling % 4;  // 0 off; bits: SPS, PPS
  const int lists = b.U16() | b.U8() << 16;
  for (int i = 0; i < 12; ++i) k.cfg.scaling_lists[1 + i] = (lists >> (2 * i)) & 3;
  const int mbs = ((k.w + 15) / 16) * ((k.h + 15) / 16);
  k.intra_refresh = b.U8() % 3 ? 0 : b.Pick(-1, 3) + (b.U8() % 2 ? mbs : 0);
  k.intra_period = b.Pick(0, 6);
  k.levels = b.Pick(0, 5);
  k.max_ref_level = b.Pick(-1, 6);
  k.skip_max_drop = b.Pick(0, 30);
  k.skip_rate = b.U8() % 3 ? 0 : b.Pick(-1, 3) + (b.U8() % 2 ? mbs : 0);
  for (int32_t &v : k.fpl) v = b.Pick(1, 4);
  for (int32_t &v : k.offsets) v = b.Pick(-8, 20);
  const int twin = b.U8();
  k.twin_mask = twin & 1 ? CPU_MMX | CPU_SSE | CPU_SSE2 : 0;
  k.chroma = (twin >> 1) & 1;  // 4:4:4 (which takes odd sizes as well)
  k.content = b.Pick(0, 3);
  k.dx = b.Pick(-9, 9);
  k.dy = b.Pick(-9, 9);
  k.noise = b.Pick(0, 12);
  const int frames = b.Pick(1, 7);
  for (int f = 0; f < frames; ++f) {
    Picture p{};
    p.qp = b.Pick(-3, 54);
    const int pf = b.U8();
    p.force_idr = pf % 11 == 0;
    p.slice_mode = pf % 3;
    p.disable_deblocking = (pf >> 2) & 1;
    p.is_intra_out = (pf >> 3) & 1;
    p.recon_out = pf % 7 != 0;
    const int budget = b.U16();
    p.slice_bytes = p.slice_mode == 1 ? budget % 40 : budget % 1600;
    p.intra_check = b.U8() % 4 ? 0 : b.U16();
    // Rarely a parameter Encode refuses.
    if (pf >= 250) {
      p.refused = true;
      if (pf & 1)
        p.slice_mode = pf & 2 ? 3 : -1;
      else
        p.disable_deblocking = pf & 2 ? 2 : -1;
    }
    k.pics.push_back(p);
  }
  // The two files and a tile of content: lengths bounded by the input.
  const size_t mlen = std::min<size_t>(static_cast<size_t>(b.U16()), b.n - std::min(b.i, b.n));
  k.matrix_text.assign(reinterpret_cast<const char *>(b.p + b.i), mlen);
  b.i += mlen;
  const size_t olen = std::min<size_t>(static_cast<size_t>(b.U16()), b.n - std::min(b.i, b.n));
  k.offset_text.assign(reinterpret_cast<const char *>(b.p + b.i), olen);
  b.i += olen;
  if (b.i < b.n) k.tile.assign(b.p + b.i, b.p + b.n);

  switch (k.bad) {
    case kOddWidth: k.w |= 1; break;
    case kOddHeight: k.h |= 1; break;
    case kNoSize: k.w = sw & 1 ? 0 : -16; break;
    case kIdrMode: k.idr_mode = sw & 1 ? 0 : 4; break;
    case kNumRef: k.num_ref = sw & 1 ? 0 : 13; break;
    case kAnalysis: k.analysis = sw & 1 ? -1 : 6; break;
    case kSearchRange: k.search_range = -1; break;
    case kChroma: k.chroma = sw & 1 ? -1 : 2; break;
    case kCabac: k.cfg.cabac = sw & 1 ? -1 : 2; break;
    case kIntraPeriod: k.intra_period = -1; break;
    case kLevels: k.levels = 6; break;
    case kFramesPerLevel:
      k.fpl_given = true;
      k.levels = std::max(k.levels, 2);
      k.fpl[0] = sw & 1 ? 0 : 65;
      break;
  }
  return k;
}

// Bytes of a picture of the case's size and chroma format.
inline size_t PictureBytes(const Case &k) {
  const int d = k.chroma == 1 ? 1 : 2;
  return static_cast<size_t>(k.w) * k.h + 2 * static_cast<size_t>(k.w / d) * (k.h / d);
}

// Content of picture f: a tile of the input moved by (dx, dy) per picture,
// smooth ramps, one flat value, or fresh noise in every picture.
inline std::vector<uint8_t> MakeContent(const Case &k, int f) {
  std::vector<uint8_t> pic(PictureBytes(k));
  uint32_t seed = 2463534242u + static_cast<uint32_t>(f) * 97u;
  auto rnd = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  const size_t t = k.tile.size();
  const int side = t >= 256 ? 16 : t >= 64 ? 8 : 4;
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    const int d = p && k.chroma != 1 ? 2 : 1, pw = k.w / d, ph = k.h / d;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const int xx = x + k.dx * f / d + 1024, yy = y + k.dy * f / d + 1024;
        const int texel = t ? k.tile[(static_cast<size_t>(yy % side) * side + xx % side + p * 7) % t] : 128;
        int v;
        switch (k.content) {
          case 0: v = texel; break;
          case 1: v = (xx * 3 + yy * 2) % 256 / 2 + texel / 4; break;
          case 2: v = t ? k.tile[static_cast<size_t>(p) % t] : 0; break;
          default: v = static_cast<int>(rnd() & 255); break;
        }
        if (k.noise) v += static_cast<int>(rnd() % (2 * k.noise + 1)) - k.noise;
        pic[i++] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  }
  return pic;
}

// True when InitEncode must give a handle: every parameter in its range and
// a GOP structure that fits the codec.
inline bool MustOpen(const Case &k) {
  const bool odd_444 = (k.bad == kOddWidth || k.bad == kOddHeight) && k.chroma == 1;
  if (k.bad >= 0 && !odd_444) return false;
  if (k.chroma == 1 && k.cfg.cabac) return false;  // 4:4:4 comes with CAVLC only
  vexa::enc_gop_t gop{};
  return vexa::InitHierPGOPStructure(&gop, std::max(k.levels, 1), k.fpl_given ? k.fpl : nullptr, k.max_ref_level,
                                     k.num_ref) == 0;
}

struct Coded {
  int ret = -9, is_intra = -9;
  int32_t len = -1;
  std::vector<uint8_t> au, recon;
  std::vector<int32_t> sizes;
};

class Twin {
 public:
  // Opens the handle with the kernels of `mask` (~0u: the processor's).
  Twin(const Case &k, const enc_config_t &cfg, uint32_t mask) : k_(k) {
    if (mask != ~0u) SetCpuCapsOverride(mask);
    h_ = InitEncode(k.w, k.h, k.idr_mode, k.num_ref, k.analysis, k.search_range, k.subpel, k.skip_threshold,
                    k.chroma, &cfg, k.intra_refresh, k.cip, k.i16p, k.intra_period, k.levels,
                    k.fpl_given ? k.fpl : nullptr, k.max_ref_level, k.skip_max_drop, k.skip_rate);
    ResetCpuCapsOverride();
    if (h_ && k.offsets_given) SetTemporalLevelQpOffsets(h_, k.offsets);
  }
  ~Twin() { ExitEncoder(h_); }
  Twin(const Twin &) = delete;
  Twin &operator=(const Twin &) = delete;
  void *handle() const { return h_; }

  Coded Encode(const std::vector<uint8_t> &pic, const Picture &p, bool optional_out) {
    Coded c;
    const int pw = (k_.w + 15) / 16 * 16, ph = (k_.h + 15) / 16 * 16;
    buf_.assign(static_cast<size_t>(pw) * ph * 3, 0xA5);
    int32_t *sizes = nullptr;
    uint8_t *rec = nullptr;
    int32_t intra = -9;
    const bool want_intra = !optional_out || p.is_intra_out, want_rec = !optional_out || p.recon_out;
    c.ret = ::Encode(h_, pic.data(), p.qp, p.force_idr, want_intra ? &intra : nullptr, p.slice_mode, p.slice_bytes,
                     p.disable_deblocking, p.intra_check, buf_.data(), &sizes, &c.len, want_rec ? &rec : nullptr);
    c.is_intra = intra;
    if (c.ret < 0 || c.len < 0 || static_cast<size_t>(c.len) > buf_.size() || !sizes) return c;
    c.au.assign(buf_.begin(), buf_.begin() + c.len);
    for (int n = 0; n <= kMaxSizes && sizes[n]; ++n) c.sizes.push_back(sizes[n]);
    if (rec) c.recon.assign(rec, rec + PictureBytes(k_));
    return c;
  }

 private:
  static constexpr int kMaxSizes = 4000;
  const Case &k_;
  void *h_ = nullptr;
  std::vector<uint8_t> buf_;
};

inline int NalType(const std::vector<uint8_t> &au, size_t off) { return au[off + 4] & 31; }

// Empty when the access unit is well formed for this call, else the fault.
inline std::string CheckAccessUnit(const Case &k, const Picture &p, const Coded &c, bool first) {
  if (c.ret != 0 && c.ret != 1) return "Encode returned " + std::to_string(c.ret);
  if (c.sizes.empty()) return "no NAL units";
  int64_t sum = 0;
  for (int32_t n : c.sizes) {
    if (n < 5 || sum + n > c.len) return "NAL size outside the access unit";
    const uint8_t *u = c.au.data() + sum;
    if (u[0] || u[1] || u[2] || u[3] != 1) return "NAL unit without its 4-byte start code";
    sum += n;
  }
  if (sum != c.len) return "NAL sizes do not add up to the access unit";
  const bool ps = NalType(c.au, 0) == 7;
  if (ps != (c.ret == 1)) return "return code does not say whether SPS and PPS lead";
  if (ps && (c.sizes.size() < 3 || NalType(c.au, static_cast<size_t>(c.sizes[0])) != 8)) return "SPS without PPS";
  if (first && !ps) return "first access unit without parameter sets";
  const int mbs = ((k.w + 15) / 16) * ((k.h + 15) / 16);
  std::vector<int> first_mb, bytes;
  int types = 0;  // bit 0 non-IDR slices, bit 1 IDR slices
  size_t off = 0;
  for (int32_t n : c.sizes) {
    const int t = NalType(c.au, off);
    if (t == 1 || t == 5) {
      types |= t == 5 ? 2 : 1;
      first_mb.push_back(enc_test::FirstMbOfSlice(c.au.data() + off, n));
      bytes.push_back(n);
    } else if (t != 7 && t != 8) {
      return "unexpected NAL unit type " + std::to_string(t);
    }
    off += static_cast<size_t>(n);
  }
  if (types == 3) return "IDR and non-IDR slices in one picture";
  if ((types == 2 || k.idr_mode == 3) && !ps) return "picture without the parameter sets it needs";
  if (types & 2 && c.is_intra == 0) return "IDR picture reported as P";
  if (first && types != 2) return "first picture is not IDR";
  if (p.force_idr && k.idr_mode == 1 && types != 2) return "forced intra picture is not IDR";
  if (first_mb.empty() || first_mb[0] != 0) return "first slice does not start at macroblock 0";
  for (size_t s = 0; s < first_mb.size(); ++s) {
    const int end = s + 1 < first_mb.size() ? first_mb[s + 1] : mbs;
    if (end <= first_mb[s] || end > mbs) return "slices out of order";
    const int count = end - first_mb[s];
    if (p.slice_mode == 1 && s + 1 < first_mb.size() && count != std::max(p.slice_bytes, 1))
      return "slice of " + std::to_string(count) + " macroblocks in mode 1";
    const int budget = p.slice_bytes;
    if (p.slice_mode == 2 && count > 1 && bytes[s] > budget)
      return "slice of " + std::to_string(bytes[s]) + " bytes over its budget " + std::to_string(budget);
  }
  return {};
}

// Our decoder fed NAL unit by NAL unit (the re-feed rule of a finished
// picture); a refusal is a fault, finished pictures are collected.
class Decoder {
 public:
  Decoder() : d_(InitDecode(0)) {}
  ~Decoder() { ExitDecoder(d_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;
  std::string Feed(const Coded &c) {
    size_t off = 0;
    for (int32_t n : c.sizes) {
      int r = Step(c.au.data() + off, n);
      if (r == 8) r = Step(c.au.data() + off, n);
      if (r < 0) return "our decoder refused NAL unit of type " + std::to_string(NalType(c.au, off));
      off += static_cast<size_t>(n);
    }
    return {};
  }
  std::string Flush() { return Step(nullptr, 0) < 0 ? "our decoder refused the flush" : ""; }
  std::vector<std::vector<uint8_t>> pictures;

 private:
  int Step(const uint8_t *data, int32_t n) {
    uint8_t *pic = nullptr;
    uint32_t w = 0, h = 0;
    int32_t cf = 0, st = 0;
    const int r = ::Decode(d_, data, n, &pic, &w, &h, &cf, &st);
    const size_t chroma = cf == 1 ? size_t(w) * h : size_t(w / 2) * (h / 2);
    if (r == 8 && pic) pictures.emplace_back(pic, pic + size_t(w) * h + 2 * chroma);
    return r;
  }
  void *d_;
};

// A temporary file for the matrix or offset text (removed with the object).
struct TempFile {
  std::string path;
  TempFile(const char *tag, const std::string &text) {
    path = "/tmp/vexa_encfuzz_" + std::string(tag) + "_" + std::to_string(getpid()) + ".txt";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// Empty when every property holds, else what failed. `light` (the long runs):
// one handle on the processor's kernels, so each input costs half and the
// comparison of kernel sets is left to the short runs.
inline std::string CheckInput(const uint8_t *data, size_t size, bool light = false) {
  const Case k = ReadCase(data, size);
  TempFile matrix("qm", k.matrix_text), offsets("qo", k.offset_text);
  enc_config_t cfg = k.cfg;
  if (cfg.scaling_lists[0]) std::snprintf(cfg.qmatrix_file, sizeof cfg.qmatrix_file, "%s", matrix.path.c_str());
  if (cfg.qoffset_enable) std::snprintf(cfg.qoffset_file, sizeof cfg.qoffset_file, "%s", offsets.path.c_str());
  // Rarely an unterminated name that fills its field, or no file at all.
  if (!k.matrix_text.empty() && k.matrix_text[0] == '!') std::memset(cfg.qmatrix_file, 'x', sizeof cfg.qmatrix_file);
  if (!k.offset_text.empty() && k.offset_text[0] == '!') cfg.qoffset_file[0] = '\0';

  std::unique_ptr<Twin> a;
  if (!light) a = std::make_unique<Twin>(k, cfg, ~0u);
  Twin b(k, cfg, light ? ~0u : k.twin_mask);
  const bool must = MustOpen(k);
  if (a && !a->handle() != !b.handle()) return "InitEncode differs between kernel sets";
  if (!b.handle()) return must ? "InitEncode refused parameters in range" : "";
  if (!must) return "InitEncode took parameters out of range (" + std::to_string(k.bad) + ")";

  Decoder dec;
  std::vector<std::vector<uint8_t>> recons;
  bool first = true;
  for (size_t f = 0; f < k.pics.size(); ++f) {
    Picture p = k.pics[f];
    const std::vector<uint8_t> pic = MakeContent(k, static_cast<int>(f));
    Coded cb = b.Encode(pic, p, false);
    Coded ca = a ? a->Encode(pic, p, true) : cb;
    const std::string at = " (picture " + std::to_string(f) + ")";
    if (p.refused) {
      if (ca.ret != -1 || ca.len != 0 || cb.ret != -1 || cb.len != 0) return "a refused call was not refused" + at;
      continue;
    }
    if (ca.ret == -1 && cb.ret == -1 && ca.len == 0 && cb.len == 0) {
      p.qp = 51;
      cb = b.Encode(pic, p, false);
      ca = a ? a->Encode(pic, p, true) : cb;
    }
    std::string fault = CheckAccessUnit(k, p, cb, first);
    if (!fault.empty()) return fault + at;
    if (ca.ret != cb.ret || ca.au != cb.au || ca.sizes != cb.sizes)
      return "kernel sets gave different access units" + at;
    if (p.is_intra_out && ca.is_intra != cb.is_intra) return "kernel sets disagree on IsIntra" + at;
    if (!ca.recon.empty() && ca.recon != cb.recon) return "kernel sets gave different reconstructions" + at;
    fault = dec.Feed(cb);
    if (!fault.empty()) return fault + at;
    recons.push_back(cb.recon);
    first = false;
  }
  if (recons.empty()) return {};  // every call refused: nothing to decode
  const std::string fault = dec.Flush();
  if (!fault.empty()) return fault;
  if (dec.pictures.size() != recons.size())
    return "our decoder gave " + std::to_string(dec.pictures.size()) + " pictures of " + std::to_string(recons.size());
  for (size_t f = 0; f < recons.size(); ++f)
    if (dec.pictures[f] != recons[f]) return "decoded picture " + std::to_string(f) + " differs from the reconstruction";
  return {};
}

}  // namespace enc_props
