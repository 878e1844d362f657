// The encoder's P pictures beside x264 on the same content: pictures per
// second on one core, Y PSNR and bit rate at QP 22, 26, 30 and 34, and the
// Bjontegaard delta rate of our encoder against x264 (negative: fewer bits
// for the same quality). Our side runs the camera's CAVLC configuration
// (one temporal level, analysis level 4, search range 16, sub-sample search
// up to 800 samples wide); x264 runs --preset veryfast --tune zerolatency
// --bframes 0 --ref 1 --threads 1 with the same QP and CAVLC baseline.
//
// With "cabac" as the second argument both sides code CABAC (x264 in Main
// profile, so neither uses the 8x8 transform).
//
// Usage: bench_vexa_encode_inter [frames] [cabac]   (needs ffmpeg and x264)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/VEXALibStatic/comp_lib/encoder.h"

namespace {

bool g_cabac = false;

struct Point {
  double kbps, psnr, fps;
};

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::fseek(f, 0, SEEK_END);
  data.resize(static_cast<size_t>(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  if (std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  std::fclose(f);
  return data;
}

double PsnrY(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

Point Ours(const std::vector<uint8_t> &yuv, int w, int h, int frames, int qp) {
  enc_config_t cfg{};
  cfg.cabac = g_cabac;
  void *enc = InitEncode(w, h, 1, 1, 4, 16, w <= 800 ? 5 : 0, 9, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 60);
  const size_t pic = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> out(static_cast<size_t>((w + 15) / 16 * 16) * ((h + 15) / 16 * 16) * 3);
  int32_t *sizes = nullptr, len = 0;
  uint8_t *rec = nullptr;
  double bytes = 0, psnr = 0, seconds = 0;
  for (int f = 0; f < frames; ++f) {
    const uint8_t *src = yuv.data() + pic * static_cast<size_t>(f);
    const auto t0 = std::chrono::steady_clock::now();
    Encode(enc, src, qp, 0, nullptr, 2, 1100, 0, 0, out.data(), &sizes, &len, &rec);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes += len;
    psnr += PsnrY(src, rec, static_cast<size_t>(w) * h);
  }
  ExitEncoder(enc);
  return {bytes * 8 * 30 / frames / 1000, psnr / frames, frames / seconds};
}

Point X264(const std::string &yuv, int w, int h, int qp) {
  const std::string log = yuv + ".x264.log";
  const std::string entropy = g_cabac ? " --profile main" : " --no-cabac --profile baseline";
  const std::string cmd = "x264 --preset veryfast --tune zerolatency --bframes 0 --ref 1 --threads 1" + entropy +
                          " --ipratio 1 --pbratio 1 --keyint infinite --psnr --qp " +
                          std::to_string(qp) + " --input-res " + std::to_string(w) + "x" + std::to_string(h) +
                          " --fps 30 -o /dev/null " + yuv + " >" + log + " 2>&1";
  Point p{0, 0, 0};
  if (std::system(cmd.c_str()) != 0) return p;
  FILE *f = std::fopen(log.c_str(), "r");
  char line[512];
  while (f && std::fgets(line, sizeof line, f)) {
    const std::string s = line;
    size_t k;
    if ((k = s.find("PSNR Mean Y:")) != std::string::npos && s.find("x264 [info]: PSNR") != std::string::npos)
      p.psnr = std::atof(s.c_str() + k + 12);
    if (s.rfind("encoded ", 0) == 0) std::sscanf(line, "encoded %*d frames, %lf fps, %lf kb/s", &p.fps, &p.kbps);
  }
  if (f) std::fclose(f);
  std::remove(log.c_str());
  return p;
}

// Cubic through four points (exact fit): coefficients of log10(rate) in PSNR.
void Fit(const Point *p, double c[4]) {
  double a[4][5];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = std::pow(p[i].psnr, j);
    a[i][4] = std::log10(p[i].kbps);
  }
  for (int i = 0; i < 4; ++i) {
    int best = i;
    for (int r = i + 1; r < 4; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[best][i])) best = r;
    for (int j = 0; j < 5; ++j) std::swap(a[i][j], a[best][j]);
    for (int r = 0; r < 4; ++r) {
      if (r == i) continue;
      const double m = a[r][i] / a[i][i];
      for (int j = 0; j < 5; ++j) a[r][j] -= m * a[i][j];
    }
  }
  for (int i = 0; i < 4; ++i) c[i] = a[i][4] / a[i][i];
}

double Integral(const double c[4], double lo, double hi) {
  auto F = [&](double x) { return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4; };
  return F(hi) - F(lo);
}

// Bjontegaard delta rate of `test` against `ref`, in percent.
double BdRate(const Point *ref, const Point *test) {
  double cr[4], ct[4];
  Fit(ref, cr);
  Fit(test, ct);
  double lo = -1e9, hi = 1e9;
  for (const Point *s : {ref, test}) {
    double mn = 1e9, mx = -1e9;
    for (int i = 0; i < 4; ++i) {
      mn = std::min(mn, s[i].psnr);
      mx = std::max(mx, s[i].psnr);
    }
    lo = std::max(lo, mn);
    hi = std::min(hi, mx);
  }
  if (hi <= lo) return NAN;
  const double d = (Integral(ct, lo, hi) - Integral(cr, lo, hi)) / (hi - lo);
  return (std::pow(10.0, d) - 1) * 100;
}

}  // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 90;
  g_cabac = argc > 2 && std::string(argv[2]) == "cabac";
  const int qps[4] = {22, 26, 30, 34};
  struct Size {
    int w, h;
  } sizes[] = {{640, 480}, {1280, 720}};
  for (const Size &s : sizes) {
    const std::string yuv = "/tmp/bench_vexa_inter_" + std::to_string(getpid()) + "_" + std::to_string(s.w) + ".yuv";
    const std::string gen = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(s.w) + "x" +
                            std::to_string(s.h) + ":rate=30,noise=alls=6:allf=t -frames:v " + std::to_string(frames) +
                            " -pix_fmt yuv420p -f rawvideo -y " + yuv;
    if (std::system(gen.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg could not make the content\n");
      return 1;
    }
    const std::vector<uint8_t> data = ReadFile(yuv);
    Point ours[4], x264[4];
    std::printf("%dx%d, %d pictures (testsrc2 with noise), %s\n", s.w, s.h, frames, g_cabac ? "CABAC" : "CAVLC");
    std::printf("  QP   ours: fps   kbit/s   PSNR-Y  |  x264: fps   kbit/s   PSNR-Y\n");
    for (int i = 0; i < 4; ++i) {
      ours[i] = Ours(data, s.w, s.h, frames, qps[i]);
      x264[i] = X264(yuv, s.w, s.h, qps[i]);
      std::printf("  %2d  %9.1f %8.1f %8.2f  | %9.1f %8.1f %8.2f\n", qps[i], ours[i].fps, ours[i].kbps, ours[i].psnr,
                  x264[i].fps, x264[i].kbps, x264[i].psnr);
    }
    std::printf("  BD-rate of ours against x264: %+.1f %%\n", BdRate(x264, ours));
    std::remove(yuv.c_str());
  }
  return 0;
}
