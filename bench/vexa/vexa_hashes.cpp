// Digests of what the Vexa codec produces, for showing that a speed change
// changes no byte: a table of encoder configurations (4:2:0 CAVLC and CABAC,
// the 8x8 tools, byte-limited slices, refresh, several references, 4:4:4)
// coded from raw I420 content, and any number of H.264 files decoded, each
// with the processor's kernels, with SSE4.2 at most, with SSE2 alone and
// with the portable kernels. Every line gives the 64-bit FNV-1a digest of the
// stream and of the reconstruction (or of the decoded pictures); the kernel
// sets must agree, and our decoder must read each of our streams back to the
// encoder's reconstruction. The last line digests all lines, so two runs
// (before and after a change) compare at a glance.
//
// Usage: vexa_hashes [--frames N] [--only NAME] CONTENT_640x480.yuv
//          CONTENT_1280x720.yuv [stream.264 ...]
// (the content is raw I420, as bench/encoder_compare makes it).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cpu.h"
#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"

namespace {

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Add(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

struct Mask {
  const char *name;
  bool native;
  uint32_t caps;
};
const Mask kMasks[] = {
    {"native", true, 0},
    {"sse42", false, CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_SSE3 | CPU_SSSE3 | CPU_SSE41 | CPU_SSE42},
    {"sse2", false, CPU_MMX | CPU_SSE | CPU_SSE2},
    {"portable", false, 0},
};

void Apply(const Mask &m) {
  ResetCpuCapsOverride();
  if (!m.native) SetCpuCapsOverride(m.caps);
}

struct Config {
  const char *name;
  int big;  // 0: the 640x480 content, 1: the 1280x720 content
  int qp;
  int cabac = 0, levels = 1, subpel = 5, analysis = 4, search = 16, refs = 1;
  int t8x8 = 0, i8x8 = 0, chroma444 = 0, slice_bytes = 0, idr_mode = 1;
  int intra_refresh = 0, skip_threshold = 9, max_drop = 12, skip_rate = 60, intra_period = 0;
  int cip = 1, frames_div = 1;
};

// The camera, sharing and file-playing configurations and the tools beside them.
std::vector<Config> Table() {
  std::vector<Config> t;
  auto add = [&](Config c) { t.push_back(c); };
  Config c{"cavlc_camera_480", 0, 26};
  add(c);
  c = Config{"cavlc_camera_480_qp34_slices", 0, 34};
  c.slice_bytes = 962;
  add(c);
  c = Config{"cabac_camera3_480", 0, 26};
  c.cabac = 1;
  c.levels = 3;
  c.skip_rate = 20;
  add(c);
  c = Config{"cabac_1level_480_qp22", 0, 22};
  c.cabac = 1;
  add(c);
  c = Config{"cabac_8x8_480_slices", 0, 30};
  c.cabac = 1;
  c.t8x8 = c.i8x8 = 1;
  c.slice_bytes = 962;
  add(c);
  c = Config{"cavlc_8x8_480_refs3", 0, 28};
  c.t8x8 = c.i8x8 = 1;
  c.refs = 3;
  c.intra_refresh = 10;
  c.intra_period = 8;
  add(c);
  c = Config{"cavlc_sharing_480", 0, 34};
  c.analysis = 1;
  c.search = 64;
  c.subpel = 0;
  c.skip_threshold = 0;
  c.max_drop = 20;
  c.skip_rate = 1;
  c.slice_bytes = 960;
  add(c);
  c = Config{"cavlc_analysis2_480_qp38", 0, 38};
  c.analysis = 2;
  c.cip = 0;
  add(c);
  c = Config{"cavlc_444_480", 0, 27};
  c.chroma444 = 1;
  c.frames_div = 2;
  add(c);
  c = Config{"cavlc_444_480_8x8_slices", 0, 33};
  c.chroma444 = 1;
  c.t8x8 = c.i8x8 = 1;
  c.slice_bytes = 1400;
  c.frames_div = 2;
  add(c);
  c = Config{"cavlc_camera_720", 1, 26};
  c.subpel = 0;
  c.frames_div = 2;
  add(c);
  c = Config{"cabac_camera3_720", 1, 30};
  c.cabac = 1;
  c.levels = 3;
  c.subpel = 0;
  c.skip_rate = 20;
  c.frames_div = 2;
  add(c);
  c = Config{"cabac_1level_720_subpel", 1, 24};
  c.cabac = 1;
  c.frames_div = 2;
  add(c);
  return t;
}

struct Content {
  int w = 0, h = 0, frames = 0;
  std::vector<uint8_t> data;  // I420 pictures
};

bool Load(const char *path, int w, int h, int frames, Content *c) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  c->w = w;
  c->h = h;
  const size_t pic = size_t(w) * h * 3 / 2;
  c->data.resize(pic * size_t(frames));
  c->frames = int(std::fread(c->data.data(), pic, size_t(frames), f));
  std::fclose(f);
  c->data.resize(pic * size_t(c->frames));
  return c->frames > 0;
}

// 4:4:4 from I420: every chroma sample repeated over its 2x2 square.
std::vector<uint8_t> To444(const uint8_t *p, int w, int h) {
  std::vector<uint8_t> o(size_t(w) * h * 3);
  std::memcpy(o.data(), p, size_t(w) * h);
  for (int comp = 0; comp < 2; ++comp) {
    const uint8_t *s = p + size_t(w) * h + size_t(comp) * (w / 2) * (h / 2);
    uint8_t *d = o.data() + size_t(w) * h * (1 + comp);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) d[size_t(y) * w + x] = s[size_t(y / 2) * (w / 2) + x / 2];
  }
  return o;
}

struct Digest {
  uint64_t stream = 0, recon = 0, decoded = 0;
  long long bytes = 0;
  int pictures = 0;
  bool ok = true;
  std::string why;
};

// Decodes an Annex B byte string NAL unit by NAL unit, as the callers feed
// it; digests every finished picture (chroma size from the format).
Digest DecodeAll(const std::vector<uint8_t> &d) {
  Digest r;
  Fnv out;
  void *h = InitDecode(0);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  starts.push_back(d.size());
  auto emit = [&](uint8_t *pic, uint32_t w, uint32_t hh, int32_t cf) {
    const size_t luma = size_t(w) * hh;
    out.Add(pic, cf == 1 ? 3 * luma : luma + 2 * (size_t(w / 2) * (hh / 2)));
    ++r.pictures;
  };
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const uint8_t *p = d.data() + starts[k];
    const int32_t len = int32_t(starts[k + 1] - starts[k]);
    uint8_t *pic = nullptr;
    uint32_t w = 0, hh = 0;
    int32_t cf = 0, st = 0;
    int rc = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
    if (rc == 8) {
      emit(pic, w, hh, cf);
      rc = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
    }
    if (rc < 0 && r.ok) {
      r.ok = false;
      r.why = "decoder refused unit " + std::to_string(k);
    }
  }
  uint8_t *pic = nullptr;
  uint32_t w = 0, hh = 0;
  int32_t cf = 0, st = 0;
  if (Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st) == 8) emit(pic, w, hh, cf);
  ExitDecoder(h);
  r.decoded = out.h;
  return r;
}

Digest EncodeConfig(const Config &k, const Content &src, int frames, std::vector<uint8_t> *stream) {
  Digest r;
  const int w = src.w, h = src.h;
  enc_config_t cfg{};
  cfg.cabac = k.cabac;
  cfg.transform_8x8_inter = k.t8x8;
  cfg.intra_8x8 = k.i8x8;
  const int32_t fpl[2] = {1, 2};
  void *e = InitEncode(w, h, k.idr_mode, k.refs, k.analysis, k.search, k.subpel, k.skip_threshold, k.chroma444,
                       &cfg, k.intra_refresh, k.cip, 1, k.intra_period, k.levels, fpl, -1, k.max_drop,
                       k.skip_rate);
  if (!e) {
    r.ok = false;
    r.why = "InitEncode refused";
    return r;
  }
  if (k.levels > 1) {
    const int32_t zero[5] = {0, 0, 0, 0, 0};
    SetTemporalLevelQpOffsets(e, zero);
  }
  std::vector<uint8_t> au(size_t((w + 15) / 16 * 16) * ((h + 15) / 16 * 16) * 3);
  const size_t pic420 = size_t(w) * h * 3 / 2;
  const size_t recon_bytes = k.chroma444 ? size_t(w) * h * 3 : pic420;
  Fnv sh, rh;
  for (int f = 0; f < frames; ++f) {
    const uint8_t *p = src.data.data() + pic420 * size_t(f % src.frames);
    std::vector<uint8_t> p444;
    if (k.chroma444) {
      p444 = To444(p, w, h);
      p = p444.data();
    }
    int32_t *sizes = nullptr, len = 0;
    uint8_t *rec = nullptr;
    // A QP step now and then, and one forced key picture.
    const int qp = k.qp + (f % 7 == 6 ? 3 : 0);
    if (Encode(e, p, qp, f == frames / 2 ? 1 : 0, nullptr, k.slice_bytes ? 2 : 0, k.slice_bytes, 0, 0, au.data(),
               &sizes, &len, &rec) < 0) {
      r.ok = false;
      r.why = "Encode refused picture " + std::to_string(f);
      break;
    }
    sh.Add(au.data(), size_t(len));
    rh.Add(rec, recon_bytes);
    stream->insert(stream->end(), au.begin(), au.begin() + len);
    r.bytes += len;
  }
  ExitEncoder(e);
  r.stream = sh.h;
  r.recon = rh.h;
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int frames = 24;
  std::string only;
  std::vector<const char *> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = argv[++i];
    else
      files.push_back(argv[i]);
  }
  if (files.size() < 2 || frames < 2) {
    std::fprintf(stderr, "usage: vexa_hashes [--frames N] [--only NAME] CONTENT_640x480.yuv CONTENT_1280x720.yuv "
                         "[stream.264 ...]\n");
    return 2;
  }
  Content content[2];
  if (!Load(files[0], 640, 480, frames, &content[0]) || !Load(files[1], 1280, 720, frames, &content[1])) {
    std::fprintf(stderr, "vexa_hashes: cannot read the content\n");
    return 2;
  }
  Fnv all;
  int bad = 0;
  auto line = [&](const std::string &s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
    all.Add(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  };
  char buf[512];
  for (const Config &k : Table()) {
    if (!only.empty() && only != k.name) continue;
    const int n = frames / k.frames_div;
    Digest first;
    std::vector<uint8_t> stream;
    for (const Mask &m : kMasks) {
      Apply(m);
      std::vector<uint8_t> s;
      Digest d = EncodeConfig(k, content[k.big], n, &s);
      Digest back = DecodeAll(s);
      std::snprintf(buf, sizeof buf, "enc %-30s %-8s stream %016" PRIx64 " recon %016" PRIx64 " decoded %016" PRIx64
                    " bytes %lld%s%s", k.name, m.name, d.stream, d.recon, back.decoded, d.bytes,
                    d.ok && back.ok ? "" : "  FAILED: ", d.ok ? back.why.c_str() : d.why.c_str());
      line(buf);
      if (m.native) {
        first = d;
        stream = s;
      } else if (d.stream != first.stream || d.recon != first.recon) {
        std::printf("  MISMATCH: %s differs from the processor's kernels\n", m.name);
        ++bad;
      }
      if (!d.ok || !back.ok || back.decoded != d.recon) {
        std::printf("  MISMATCH: our decoder does not give the reconstruction\n");
        ++bad;
      }
    }
    ResetCpuCapsOverride();
  }
  for (size_t i = 2; i < files.size() && only.empty(); ++i) {
    std::vector<uint8_t> d;
    if (FILE *f = std::fopen(files[i], "rb")) {
      uint8_t b[65536];
      size_t got;
      while ((got = std::fread(b, 1, sizeof b, f)) > 0) d.insert(d.end(), b, b + got);
      std::fclose(f);
    }
    const char *base = std::strrchr(files[i], '/');
    base = base ? base + 1 : files[i];
    uint64_t ref = 0;
    for (const Mask &m : kMasks) {
      Apply(m);
      Digest r = DecodeAll(d);
      std::snprintf(buf, sizeof buf, "dec %-30s %-8s decoded %016" PRIx64 " pictures %d%s%s", base, m.name,
                    r.decoded, r.pictures, r.ok ? "" : "  refused: ", r.why.c_str());
      line(buf);
      if (m.native)
        ref = r.decoded;
      else if (r.decoded != ref) {
        std::printf("  MISMATCH: %s differs from the processor's kernels\n", m.name);
        ++bad;
      }
    }
    ResetCpuCapsOverride();
  }
  std::printf("all %016" PRIx64 "%s\n", all.h, bad ? "  (with mismatches)" : "");
  return bad ? 1 : 0;
}
