// What the encoder drivers of the comparison share: options, reading raw I420
// pictures one at a time, the Annex B output, the clock around the encode calls
// and the memory figures. Each driver prints one line of key=value pairs that
// compare.py reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace encoder_compare {

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Says why on the error channel; the drivers exit with it.
inline int Fail(const char *program, const std::string &why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return 2;
}

// "--name value" pairs and bare "--flag"s; a flag followed by another option
// or by nothing holds "1".
class Options {
 public:
  Options(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) != 0) {
        Bad("unexpected argument " + a);
        return;
      }
      a.erase(0, 2);
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
        values_[a] = argv[++i];
      else
        values_[a] = "1";
    }
  }
  bool Has(const std::string &k) const { return values_.count(k) != 0; }
  std::string Str(const std::string &k, const std::string &def = "") const {
    auto it = values_.find(k);
    return it == values_.end() ? def : it->second;
  }
  // An integer option inside [lo, hi]; anything else records an error.
  int Int(const std::string &k, int def, int lo, int hi) {
    auto it = values_.find(k);
    if (it == values_.end()) return def;
    char *end = nullptr;
    const long v = std::strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0' || v < lo || v > hi) {
      Bad("--" + k + " wants an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
      return def;
    }
    return static_cast<int>(v);
  }
  // Reads --size WxH into w and h (even, 16 to 8192 each).
  bool Size(int &w, int &h) {
    const std::string s = Str("size");
    if (std::sscanf(s.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192 || (w | h) & 1) {
      Bad("--size wants WxH, even sizes from 16 to 8192");
      return false;
    }
    return true;
  }
  // The first problem met, or "".
  const std::string &Error() const { return bad_; }

 private:
  void Bad(const std::string &why) {
    if (bad_.empty()) bad_ = why;
  }

  std::map<std::string, std::string> values_;
  std::string bad_;
};

// Raw 4:2:0 pictures read one at a time, so the input never adds to the
// resident size of the encoder beside it.
class I420Reader {
 public:
  I420Reader(const std::string &path, int w, int h)
      : f_(std::fopen(path.c_str(), "rb")), pic_(static_cast<size_t>(w) * h * 3 / 2) {}
  ~I420Reader() {
    if (f_) std::fclose(f_);
  }
  I420Reader(const I420Reader &) = delete;
  I420Reader &operator=(const I420Reader &) = delete;
  bool Open() const { return f_ != nullptr; }
  // The next whole picture, or null at the end (a partial picture is ignored).
  const uint8_t *Next() {
    if (std::fread(pic_.data(), 1, pic_.size(), f_) != pic_.size()) return nullptr;
    return pic_.data();
  }
  size_t PictureBytes() const { return pic_.size(); }

 private:
  FILE *f_;
  std::vector<uint8_t> pic_;
};

// What every driver takes: --size, --qp, --frames (0: all), --input and
// --output. Open() comes after the driver has read its own options.
struct Job {
  explicit Job(Options &o) : opt(o) {
    opt.Size(w, h);
    qp = opt.Int("qp", -1, 0, 51);
    frames = opt.Int("frames", 0, 0, 1 << 24);
  }
  // "" or the first problem with the options or the files.
  std::string Open() {
    if (!opt.Error().empty()) return opt.Error();
    if (qp < 0 || !opt.Has("input") || !opt.Has("output")) return "needs --size, --input, --output and --qp";
    in = std::make_unique<I420Reader>(opt.Str("input"), w, h);
    if (!in->Open()) return "cannot read " + opt.Str("input");
    out.reset(std::fopen(opt.Str("output").c_str(), "wb"));
    if (!out) return "cannot write " + opt.Str("output");
    return "";
  }
  // The next picture while --frames allows, else null.
  const uint8_t *Next(int coded) { return frames == 0 || coded < frames ? in->Next() : nullptr; }

  Options &opt;
  int w = 0, h = 0, qp = -1, frames = 0;
  std::unique_ptr<I420Reader> in;
  File out;
};

// Sums the seconds spent between Start and Stop.
class EncodeClock {
 public:
  void Start() { t0_ = std::chrono::steady_clock::now(); }
  void Stop() { seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }
  double Seconds() const { return seconds_; }

 private:
  std::chrono::steady_clock::time_point t0_;
  double seconds_ = 0;
};

// Resident size now, in KiB (from /proc/self/statm).
inline long ResidentKb() {
  long pages_total = 0, pages_resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  const int got = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(f);
  return got == 2 ? pages_resident * 4 : -1;
}

// Peak resident size of this program, in KiB. VmHWM belongs to the address
// space that exec made, so unlike getrusage's ru_maxrss it never counts the
// larger process (e.g. a Python script) this one was forked from.
inline long PeakResidentKb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  long kb = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  if (f) std::fclose(f);
  if (kb >= 0) return kb;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

inline bool WriteAll(FILE *f, const void *data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

// The one result line: pictures, seconds inside the encode calls, pictures per
// second, stream bytes, resident size before the encoder existed and the peak.
inline void Report(int pictures, double seconds, long long bytes, long rss_start_kb) {
  std::printf("pictures=%d seconds=%.6f fps=%.3f bytes=%lld rss_start_kb=%ld maxrss_kb=%ld\n", pictures, seconds,
              seconds > 0 ? pictures / seconds : 0.0, bytes, rss_start_kb, PeakResidentKb());
}

}  // namespace encoder_compare
