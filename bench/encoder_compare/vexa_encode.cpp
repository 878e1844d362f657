// Our encoder as the comparison drives it: raw I420 in, Annex B out, the
// optional reconstruction for the bit-exactness check, and the time spent
// inside Encode alone. The defaults are the camera's configuration (CAVLC:
// one temporal level; CABAC: three levels with the QP offsets all 0), but one
// slice per picture unless --slice-bytes gives the camera's byte budget.
//
// Usage: vexa_encode --size WxH --input in.yuv --output out.264 --qp N
//          [--frames N] [--recon rec.yuv] [--cabac] [--levels N] [--refs N]
//          [--analysis N] [--search N] [--subpel N] [--slice-bytes N]
//          [--intra8x8] [--transform8x8] [--level-offsets A,B,...]
// (--level-offsets: the QP offset of each temporal level instead of 0s).
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/encoder_compare/driver_io.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"

using namespace encoder_compare;

namespace {

int Fail(const std::string &why) { return encoder_compare::Fail("vexa_encode", why); }

}  // namespace

int main(int argc, char **argv) {
  Options opt(argc, argv);
  Job job(opt);
  const int w = job.w, h = job.h;
  const int cabac = opt.Has("cabac") ? 1 : 0;
  const int levels = opt.Int("levels", cabac ? 3 : 1, 1, 5);
  const int refs = opt.Int("refs", 1, 1, 12);
  const int analysis = opt.Int("analysis", 4, 0, 5);
  const int search = opt.Int("search", 16, 1, 64);
  // The camera's rule: sub-sample vectors up to 800 samples wide.
  const int subpel = opt.Int("subpel", w <= 800 ? 5 : 0, 0, 5);
  const int slice_bytes = opt.Int("slice-bytes", 0, 0, 1 << 20);
  int32_t offsets[5] = {0, 0, 0, 0, 0};
  if (opt.Has("level-offsets")) {
    std::istringstream in(opt.Str("level-offsets"));
    std::string item;
    for (int k = 0; std::getline(in, item, ',');) {
      char *end = nullptr;
      const long v = std::strtol(item.c_str(), &end, 10);
      if (k >= levels || item.empty() || *end || v < -51 || v > 51)
        return Fail("--level-offsets wants up to --levels integers from -51 to 51");
      offsets[k++] = static_cast<int32_t>(v);
    }
  }
  const std::string problem = job.Open();
  if (!problem.empty()) return Fail(problem);
  File recon(opt.Has("recon") ? std::fopen(opt.Str("recon").c_str(), "wb") : nullptr);
  if (opt.Has("recon") && !recon) return Fail("cannot write " + opt.Str("recon"));

  const long rss_start = ResidentKb();
  enc_config_t cfg{};
  cfg.cabac = cabac;
  cfg.intra_8x8 = opt.Has("intra8x8") ? 1 : 0;
  cfg.transform_8x8_inter = opt.Has("transform8x8") ? 1 : 0;
  const int32_t frames_per_level[2] = {1, 2};
  void *enc = InitEncode(w, h, 1, refs, analysis, search, subpel, 9, 0, &cfg, 0, 1, 1, 0, levels, frames_per_level,
                         -1, 12, 60 / levels);
  if (!enc) return Fail("InitEncode refused the configuration");
  SetTemporalLevelQpOffsets(enc, offsets);

  std::vector<uint8_t> au(static_cast<size_t>((w + 15) / 16 * 16) * ((h + 15) / 16 * 16) * 3);
  EncodeClock clock;
  long long bytes = 0;
  int coded = 0;
  int rc = 0;
  while (const uint8_t *pic = job.Next(coded)) {
    int32_t *nal_sizes = nullptr, len = 0;
    uint8_t *rec = nullptr;
    clock.Start();
    const int32_t r = Encode(enc, pic, job.qp, 0, nullptr, slice_bytes ? 2 : 0, slice_bytes, 0, 0, au.data(), &nal_sizes,
                             &len, &rec);
    clock.Stop();
    if (r < 0) {
      rc = Fail("Encode refused picture " + std::to_string(coded));
      break;
    }
    if (!WriteAll(job.out.get(), au.data(), static_cast<size_t>(len)) ||
        (recon && !WriteAll(recon.get(), rec, job.in->PictureBytes()))) {
      rc = Fail("write failed");
      break;
    }
    bytes += len;
    ++coded;
  }
  ExitEncoder(enc);
  if (rc == 0) Report(coded, clock.Seconds(), bytes, rss_start);
  return rc;
}
