// Decoding speed of the Vexa decoder against FFmpeg's h264 decoder
// (libavcodec, one thread) on the same x264 streams, made at start-up from a
// test source with noise: conferencing bit rates at 640x480, 1280x720 and
// 1920x1080, CAVLC and CABAC, P pictures; plus two heavy 720p streams
// (QP 26, intra-only and P) as a worst case. The run ends with a table of
// ours / FFmpeg's pictures/s per stream.
#include <benchmark/benchmark.h>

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

void DecodeVexa(benchmark::State &state, const Stream &s) {
  if (s.data.empty()) {
    state.SkipWithError("x264 or ffmpeg missing");
    return;
  }
  int64_t pictures = 0;
  bool failed = false;
  for (auto _ : state) {
    void *h = InitDecode(0);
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
  }
  if (failed) state.SkipWithError("the decoder refused a unit of this stream");
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
  state.counters["kbit/pic"] =
      double(s.data.size()) * 8 / 1000 / double(s.au_starts.size() > 1 ? s.au_starts.size() - 1 : 1);
}

#ifdef VEXA_BENCH_LIBAVCODEC
void DecodeFFmpeg(benchmark::State &state, const Stream &s) {
  if (s.data.empty()) {
    state.SkipWithError("x264 or ffmpeg missing");
    return;
  }
  const AVCodec *dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  // Padded copies of the access units, made once.
  std::vector<std::vector<uint8_t>> aus;
  for (size_t k = 0; k + 1 < s.au_starts.size(); ++k) {
    std::vector<uint8_t> a(s.data.begin() + long(s.au_starts[k]), s.data.begin() + long(s.au_starts[k + 1]));
    a.resize(a.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    aus.push_back(std::move(a));
  }
  int64_t pictures = 0;
  for (auto _ : state) {
    AVCodecContext *ctx = avcodec_alloc_context3(dec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, dec, nullptr);
    for (auto &a : aus) {
      pkt->data = a.data();
      pkt->size = int(a.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
    avcodec_free_context(&ctx);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
#endif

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

int RegisterAll() {
  for (const Case &k : kCases) {
    benchmark::RegisterBenchmark((std::string("Vexa/") + k.name).c_str(), [k](benchmark::State &st) {
      DecodeVexa(st, MakeStream(k.size, k.name, k.opts, k.frames, k.motion));
    })->Unit(benchmark::kMillisecond);
#ifdef VEXA_BENCH_LIBAVCODEC
    benchmark::RegisterBenchmark((std::string("FFmpeg/") + k.name).c_str(), [k](benchmark::State &st) {
      DecodeFFmpeg(st, MakeStream(k.size, k.name, k.opts, k.frames, k.motion));
    })->Unit(benchmark::kMillisecond);
#endif
  }
  return 0;
}
const int kRegistered = RegisterAll();

// The console report, then ours / FFmpeg's pictures/s of each stream (the
// median where repetitions are asked for, else the last run).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      auto it = r.counters.find("pictures/s");
      if (it == r.counters.end() || r.error_occurred) continue;
      const std::string name = r.run_name.str();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      Rates &k = rates_[name.substr(slash + 1)];
      (name.compare(0, slash, "Vexa") == 0 ? k.ours : k.ffmpeg) = it->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\n%-24s %12s %12s %7s\n", "stream", "ours pic/s", "FFmpeg pic/s", "ratio");
    for (const Case &c : kCases) {
      auto it = rates_.find(c.name);
      if (it == rates_.end() || it->second.ours <= 0 || it->second.ffmpeg <= 0) continue;
      std::printf("%-24s %12.1f %12.1f %7.2f\n", c.name, it->second.ours, it->second.ffmpeg,
                  it->second.ours / it->second.ffmpeg);
    }
  }

 private:
  struct Rates {
    double ours = 0, ffmpeg = 0;
  };
  std::map<std::string, Rates> rates_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
