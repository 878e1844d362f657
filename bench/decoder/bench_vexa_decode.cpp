// Decoding speed of the Vexa decoder against FFmpeg's h264 decoder
// (libavcodec, one thread) on the same x264 streams, made at start-up from a
// test source with noise: conferencing bit rates at 640x480, 1280x720 and
// 1920x1080, CAVLC and CABAC, P pictures; plus two heavy 720p streams
// (QP 26, intra-only and P) as a worst case.
//
// Ours and FFmpeg's take turns on the same core (A B A B ..., --pairs
// pairs), each turn decoding the stream as many times as takes about
// --run-ms; every pair gives one ratio, ours / FFmpeg's pictures/s. The table
// gives each stream's median ratio with the lowest and highest: load that
// changes between pairs moves both halves of a pair alike, so the ratios hold
// on a shared machine where single timings do not.
//
// Usage: bench_vexa_decode [--pairs N] [--run-ms MS] [--only NAME[,NAME]]
//          [--cpu K] [--wall]
// (--cpu pins the process to core K; --wall times by the clock instead of the
// thread's processor time).
#include <malloc.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifdef VEXA_BENCH_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

#include "src/VEXALibStatic/comp_lib/decoder.h"

namespace {

struct Stream {
  std::vector<uint8_t> data;
  std::vector<size_t> nal_starts;  // start codes, then the end
  std::vector<size_t> au_starts;   // first byte of each access unit, then the end
};

bool ReadFile(const std::string &path, std::vector<uint8_t> *d) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d->insert(d->end(), buf, buf + n);
  std::fclose(f);
  return !d->empty();
}

// An access unit starts at the first SEI, SPS or PPS after a slice, or at
// a slice with first_mb_in_slice 0 (first bit 1, ue(v) 0) right after a
// slice; x264 writes no access unit delimiters.
void Split(Stream *s) {
  const std::vector<uint8_t> &d = s->data;
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) s->nal_starts.push_back(i);
  s->nal_starts.push_back(d.size());
  bool after_slice = true;
  for (size_t k = 0; k + 1 < s->nal_starts.size(); ++k) {
    const size_t p = s->nal_starts[k] + 3;
    const int type = d[p] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool starts = slice ? (d[p + 1] & 0x80) != 0 : (type >= 6 && type <= 9);
    if (starts && after_slice) s->au_starts.push_back(s->nal_starts[k]);
    after_slice = slice;
  }
  s->au_starts.push_back(d.size());
}

const Stream &MakeStream(const std::string &size, const std::string &name, const std::string &opts,
                         int frames, const std::string &motion) {
  static std::map<std::string, Stream> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Stream &s = cache[name];
  const std::string dir = "/tmp/bench_vexa_decode";
  const std::string src = dir + "/src_" + size + motion.substr(0, 1) + std::to_string(frames) + ".y4m";
  const std::string out = dir + "/" + name + ".264";
  const std::string filter = motion == "pan" ? ",scroll=horizontal=0.004:vertical=0.002" : "";
  std::string cmd = "mkdir -p " + dir + " && { [ -f " + src + " ] || ffmpeg -nostdin -loglevel error -y " +
                    "-f lavfi -i 'testsrc2=size=" + size + ":rate=25" + filter +
                    ",noise=alls=8:allf=t' -frames:v " + std::to_string(frames) +
                    " -pix_fmt yuv420p " + src + "; }";
  if (std::system(cmd.c_str()) != 0) return s;
  cmd = "[ -f " + out + " ] || x264 --quiet --bframes 0 --weightp 0 " + opts + " -o " + out + " " + src +
        " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return s;
  if (ReadFile(out, &s.data)) Split(&s);
  return s;
}

struct Options {
  int pairs = 9;
  double run_ms = 250;
  std::vector<std::string> only;
  int cpu = -1;
  bool wall = false;
};

double Now(bool wall) {
  timespec t{};
  clock_gettime(wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One whole decode, unit by unit as the callers feed ours: pictures put out,
// or -1 when a unit was refused.
int64_t DecodeVexa(const Stream &s) {
  void *h = InitDecode(0);
  if (!h) return -1;
  int64_t pictures = 0;
  bool failed = false;
  uint8_t *pic;
  uint32_t w, hh;
  int32_t cf, st;
  for (size_t k = 0; k + 1 < s.nal_starts.size(); ++k) {
    const uint8_t *p = s.data.data() + s.nal_starts[k];
    const int32_t len = int32_t(s.nal_starts[k + 1] - s.nal_starts[k]);
    int r = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
    if (r == 8) {
      ++pictures;
      r = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
    }
    if (r < 0) failed = true;
  }
  if (Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st) == 8) ++pictures;
  ExitDecoder(h);
  return failed ? -1 : pictures;
}

#ifdef VEXA_BENCH_LIBAVCODEC
// FFmpeg's decoder fed whole access units, from padded copies made once.
class FFmpegDecoder {
 public:
  explicit FFmpegDecoder(const Stream &s)
      : dec_(avcodec_find_decoder(AV_CODEC_ID_H264)), pkt_(av_packet_alloc()), frame_(av_frame_alloc()) {
    for (size_t k = 0; k + 1 < s.au_starts.size(); ++k) {
      std::vector<uint8_t> a(s.data.begin() + long(s.au_starts[k]), s.data.begin() + long(s.au_starts[k + 1]));
      a.resize(a.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      aus_.push_back(std::move(a));
    }
  }
  ~FFmpegDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }
  FFmpegDecoder(const FFmpegDecoder &) = delete;
  FFmpegDecoder &operator=(const FFmpegDecoder &) = delete;

  int64_t Run() {
    if (!dec_) return -1;
    AVCodecContext *ctx = avcodec_alloc_context3(dec_);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, dec_, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return -1;
    }
    int64_t pictures = 0;
    for (auto &a : aus_) {
      pkt_->data = a.data();
      pkt_->size = int(a.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      avcodec_send_packet(ctx, pkt_);
      while (avcodec_receive_frame(ctx, frame_) == 0) ++pictures;
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame_) == 0) ++pictures;
    avcodec_free_context(&ctx);
    return pictures;
  }

 private:
  const AVCodec *dec_;
  AVPacket *pkt_;
  AVFrame *frame_;
  std::vector<std::vector<uint8_t>> aus_;
};
#endif

// One turn: `reps` whole decodes; pictures/s, or -1 on a failed decode.
template <class F>
double Turn(F &&decode, int reps, bool wall) {
  int64_t pictures = 0;
  const double t0 = Now(wall);
  for (int i = 0; i < reps; ++i) {
    const int64_t n = decode();
    if (n < 0) return -1;
    pictures += n;
  }
  const double t = Now(wall) - t0;
  return t > 0 ? double(pictures) / t : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Case {
  const char *name;
  const char *size;
  const char *opts;
  int frames;
  const char *motion;
};

// Conferencing rates: one IDR, then P pictures at a steady rate.
const Case kCases[] = {
    {"480p_cavlc_800k", "640x480", "--profile high --no-cabac --bitrate 800 --keyint 250 --ref 2", 50, "pan"},
    {"720p_cavlc_2000k", "1280x720", "--profile high --no-cabac --bitrate 2000 --keyint 250 --ref 2", 50, "pan"},
    {"1080p_cavlc_4000k", "1920x1080", "--profile high --no-cabac --bitrate 4000 --keyint 250 --ref 2", 30, "pan"},
    {"480p_cabac_800k", "640x480", "--profile high --bitrate 800 --keyint 250 --ref 2", 50, "pan"},
    {"720p_cabac_2000k", "1280x720", "--profile high --bitrate 2000 --keyint 250 --ref 2", 50, "pan"},
    {"1080p_cabac_4000k", "1920x1080", "--profile high --bitrate 4000 --keyint 250 --ref 2", 30, "pan"},
    {"720p_cavlc_qp26_intra", "1280x720", "--profile high --no-cabac --keyint 1 --qp 26", 10, "still"},
    {"720p_cavlc_qp26_p", "1280x720", "--profile high --no-cabac --keyint 30 --qp 26 --ref 3", 10, "still"},
};


bool Wanted(const Options &o, const std::string &name) {
  if (o.only.empty()) return true;
  for (const std::string &w : o.only)
    if (name.find(w) != std::string::npos) return true;
  return false;
}

bool ParseOptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--pairs" && has) {
      o->pairs = std::atoi(argv[++i]);
    } else if (a == "--run-ms" && has) {
      o->run_ms = std::atof(argv[++i]);
    } else if (a == "--only" && has) {
      std::string list = argv[++i];
      for (size_t p = 0; p <= list.size();) {
        const size_t q = std::min(list.find(',', p), list.size());
        if (q > p) o->only.push_back(list.substr(p, q - p));
        p = q + 1;
      }
    } else if (a == "--cpu" && has) {
      o->cpu = std::atoi(argv[++i]);
    } else if (a == "--wall") {
      o->wall = true;
    } else {
      return false;
    }
  }
  return o->pairs >= 1 && o->pairs <= 1000 && o->run_ms > 0 && o->run_ms <= 60000;
}

void PrintLoad(const char *when) {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) == 3) std::printf("load %.1f %.1f %.1f %s", l[0], l[1], l[2], when);
}

}  // namespace

int main(int argc, char **argv) {
  // The heap keeps what either decoder frees, so neither pays page faults
  // again for buffers the other one's allocations happened to release: left
  // to itself, the C library maps a large block afresh, or keeps it, by the
  // sizes freed before (our decoder's frees moved FFmpeg's time by 40 %).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1024 << 20);
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bench_vexa_decode [--pairs N (1-1000)] [--run-ms MS] [--only NAME[,NAME]] "
                         "[--cpu K] [--wall]\n");
    return 2;
  }
  if (o.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(o.cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "bench_vexa_decode: cannot pin to core %d\n", o.cpu);
      return 2;
    }
  }
  std::printf("core %d, %d pairs of turns of about %.0f ms, %s; ", sched_getcpu(), o.pairs, o.run_ms,
              o.wall ? "clock time" : "thread processor time");
  PrintLoad("at the start\n");
#ifdef VEXA_BENCH_LIBAVCODEC
  std::printf("\n%-24s %6s %11s %11s %7s %6s %6s\n", "stream", "reps", "ours pic/s", "FFmpeg pic/s", "ratio",
              "min", "max");
#else
  std::printf("\n%-24s %6s %11s   (FFmpeg not built in: ours only)\n", "stream", "reps", "ours pic/s");
#endif
  int failed = 0;
  for (const Case &k : kCases) {
    if (!Wanted(o, k.name)) continue;
    const Stream &s = MakeStream(k.size, k.name, k.opts, k.frames, k.motion);
    if (s.data.empty()) {
      std::printf("%-24s x264 or ffmpeg missing\n", k.name);
      ++failed;
      continue;
    }
    auto ours = [&s] { return DecodeVexa(s); };
    // A first decode of each, untimed: it faults the memory in, checks the
    // stream and sets how many decodes make a turn.
    const double t0 = Now(o.wall);
    if (ours() < 0) {
      std::printf("%-24s our decoder refused a unit of this stream\n", k.name);
      ++failed;
      continue;
    }
    const double once = Now(o.wall) - t0;
    const int reps = std::max(1, int(o.run_ms / 1000 / std::max(once, 1e-6) + 0.5));
    std::vector<double> ours_rate, ff_rate, ratio;
#ifdef VEXA_BENCH_LIBAVCODEC
    FFmpegDecoder ff(s);
    if (ff.Run() < 0) {
      std::printf("%-24s FFmpeg's decoder failed\n", k.name);
      ++failed;
      continue;
    }
    for (int p = 0; p < o.pairs; ++p) {
      const double a = Turn(ours, reps, o.wall);
      const double b = Turn([&ff] { return ff.Run(); }, reps, o.wall);
      if (a <= 0 || b <= 0) break;
      ours_rate.push_back(a);
      ff_rate.push_back(b);
      ratio.push_back(a / b);
    }
    if (ratio.size() != size_t(o.pairs)) {
      std::printf("%-24s a decode failed\n", k.name);
      ++failed;
      continue;
    }
    std::printf("%-24s %6d %11.1f %11.1f %7.3f %6.3f %6.3f\n", k.name, reps, Median(ours_rate), Median(ff_rate),
                Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()));
#else
    for (int p = 0; p < o.pairs; ++p) ours_rate.push_back(Turn(ours, reps, o.wall));
    std::printf("%-24s %6d %11.1f\n", k.name, reps, Median(ours_rate));
#endif
    std::fflush(stdout);
  }
  std::printf("\n");
  PrintLoad("at the end\n");
  return failed ? 1 : 0;
}
