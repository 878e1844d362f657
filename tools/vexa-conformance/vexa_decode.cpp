// Decodes an H.264 Annex B file with the Vexa decoder and writes the pictures
// as raw planar YUV, one after the other. NAL units are fed one at a time;
// a unit that finished the previous picture is fed again, as callers do.
// --top-left WxH writes only that part of each 4:2:0 picture: the decoder
// reads crop offsets as luma samples, so a standard stream that is cropped
// decodes larger than other decoders show it, and they agree on that part.
// The size of the last picture is printed with the summary.
//
//   vexa-decode [--complete-only] [--top-left WxH] input.264 output.yuv
#include <cstdio>
#include <cstring>
#include <vector>

#include "src/VEXALibStatic/comp_lib/decoder.h"

namespace {

std::vector<std::pair<size_t, size_t>> SplitNalUnits(const std::vector<uint8_t> &d) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t k = 0; k < starts.size(); ++k)
    out.push_back({starts[k], (k + 1 < starts.size() ? starts[k + 1] : d.size()) - starts[k]});
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  int complete_only = 0;
  unsigned view_w = 0, view_h = 0;
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "--complete-only") == 0) {
    complete_only = 1;
    ++a;
  }
  if (a + 1 < argc && std::strcmp(argv[a], "--top-left") == 0) {
    if (std::sscanf(argv[a + 1], "%ux%u", &view_w, &view_h) != 2 || !view_w || !view_h || (view_w | view_h) & 1) {
      std::fprintf(stderr, "--top-left wants WxH, both even\n");
      return 2;
    }
    a += 2;
  }
  if (argc - a != 2) {
    std::fprintf(stderr, "usage: vexa-decode [--complete-only] [--top-left WxH] input.264 output.yuv\n");
    return 2;
  }
  FILE *in = std::fopen(argv[a], "rb");
  if (!in) {
    std::perror(argv[a]);
    return 2;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(in);
  FILE *out = std::fopen(argv[a + 1], "wb");
  if (!out) {
    std::perror(argv[a + 1]);
    return 2;
  }
  void *h = InitDecode(complete_only);
  if (!h) return 1;
  uint8_t *pic = nullptr;
  uint32_t w = 0, hh = 0;
  int32_t cf = 0, st = 0;
  int frames = 0, errors = 0;
  auto emit = [&] {
    size_t luma = size_t(w) * hh;
    size_t chroma = cf == 0 ? size_t(w / 2) * (hh / 2) : luma;
    ++frames;
    if (!view_w) {
      std::fwrite(pic, 1, luma + 2 * chroma, out);
      return;
    }
    if (cf != 0 || view_w > w || view_h > hh) {
      ++errors;  // no such part to write
      return;
    }
    for (unsigned y = 0; y < view_h; ++y) std::fwrite(pic + size_t(y) * w, 1, view_w, out);
    for (int c = 0; c < 2; ++c)
      for (unsigned y = 0; y < view_h / 2; ++y)
        std::fwrite(pic + luma + c * chroma + size_t(y) * (w / 2), 1, view_w / 2, out);
  };
  for (auto [off, len] : SplitNalUnits(data)) {
    int r = Decode(h, data.data() + off, int32_t(len), &pic, &w, &hh, &cf, &st);
    if (r == 8) {
      emit();
      if (!complete_only || (data[off + (data[off + 2] == 1 ? 3 : 4)] & 0x1F) != 1) {
        r = Decode(h, data.data() + off, int32_t(len), &pic, &w, &hh, &cf, &st);
        if (r == 8) emit();
      }
    }
    if (r == -1) ++errors;
  }
  if (Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st) == 8) emit();
  ExitDecoder(h);
  std::fclose(out);
  std::fprintf(stderr, "%d pictures of %ux%u, %d errors\n", frames, w, hh, errors);
  return errors ? 1 : 0;
}
