// Streams of the x264 encoder (P pictures, several slices per picture and
// slices larger than a payload) packetized by our RTP payload in modes 0
// and 1, rebuilt by the receiving side and decoded: every frame equals the
// frame decoded from the stream directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

namespace {

// A file that cannot be opened gives an empty vector, which the test rejects before decoding.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::vector<uint8_t> d;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  return d;
}

// Returns the offset of each start code, taking in a zero byte before it, and then the stream
// size, so unit k spans s[k] to s[k + 1]. For 00 00 00 01 the match is at offset 1 and the stored
// offset is 0. Without a start code only the size is returned, and loops over the units do not
// run.
std::vector<size_t> NalStarts(const std::vector<uint8_t> &d) {
  std::vector<size_t> s;
  for (size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) s.push_back(i > 0 && d[i - 1] == 0 ? i - 1 : i);
  s.push_back(d.size());
  return s;
}

// Access units: a new one at the first SEI or parameter set after a slice,
// or at a slice with first_mb_in_slice 0 right after a slice.
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t> &d) {
  const std::vector<size_t> s = NalStarts(d);
  std::vector<std::vector<uint8_t>> aus;
  bool after_slice = true;
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    size_t p = s[k];
    while (d[p] == 0) ++p;
    ++p;  // the 1 of the start code
    const int type = d[p] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // The first field after the NAL header is first_mb_in_slice in Exp-Golomb form, where 0 is the
    // single bit 1; testing the top bit of that byte is enough. Types 6 to 9 are SEI, the two
    // parameter sets and the access unit delimiter.
    const bool starts = slice ? (d[p + 1] & 0x80) != 0 : (type >= 6 && type <= 9);
    if ((starts && after_slice) || aus.empty()) aus.emplace_back();
    aus.back().insert(aus.back().end(), d.begin() + long(s[k]), d.begin() + long(s[k + 1]));
    // Of several parameter sets or SEI units in a row only the first opens an access unit, and the
    // slice behind them joins it.
    after_slice = slice;
  }
  return aus;
}

// Feeds a stream unit by unit (a unit met after a finished picture is
// passed again) and returns every finished picture.
struct Frames {
  void *h = InitDecode(0);
  std::vector<std::vector<uint8_t>> frames;
  bool error = false;
  ~Frames() { ExitDecoder(h); }
  void Take(const uint8_t *pic, uint32_t w, uint32_t hh) {
    // Copies the picture, as later calls may reuse the decoder's memory. A 4:2:0 frame takes w * h
    // * 3 / 2 bytes, 152064 for 352 x 288.
    frames.emplace_back(pic, pic + size_t(w) * hh * 3 / 2);
  }
  void Feed(const std::vector<uint8_t> &d) {
    const std::vector<size_t> s = NalStarts(d);
    for (size_t k = 0; k + 1 < s.size(); ++k) {
      uint8_t *pic;
      uint32_t w, hh;
      int32_t cf, st;
      const uint8_t *p = d.data() + s[k];
      const int32_t len = int32_t(s[k + 1] - s[k]);
      int r = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
      if (r == 8) {
        Take(pic, w, hh);
        // Code 8 means this call only finished the previous picture, so the unit itself still has
        // to be decoded. Leaving out the second call would lose the first slice of the new
        // picture. The error check below then sees the result of this call.
        r = Decode(h, p, len, &pic, &w, &hh, &cf, &st);
      }
      if (r < 0) error = true;
    }
  }
  // No further unit arrives to finish the last picture, so an empty call asks for it. Call this
  // once after the last Feed.
  void Flush() {
    uint8_t *pic;
    uint32_t w, hh;
    int32_t cf, st;
    if (Decode(h, nullptr, 0, &pic, &w, &hh, &cf, &st) == 8) Take(pic, w, hh);
  }
};

class DecoderRtp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. On
    // failure dir_ stays empty and ok_ false: the test is skipped and the teardown removes
    // nothing.
    char tmpl[] = "/tmp/vexa_decoder_rtp_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string y4m = dir_ + "/src.y4m";
    const std::string make_src =
        "ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=352x288:rate=25,noise=alls=10:allf=t' "
        "-frames:v 12 -pix_fmt yuv420p -y " + y4m;
    const std::string x264 = "x264 --quiet --bframes 0 --weightp 0 --no-cabac --profile high --keyint 6 ";
    // Both encodes read the y4m file, so the chain stops at the first command that fails. The
    // slice limit of 900 bytes keeps units of the first stream below a 1500-byte payload, as mode
    // 0 needs; the lower QP of the second makes units large enough to be split.
    ok_ = std::system(make_src.c_str()) == 0 &&
          std::system((x264 + "--qp 24 --slice-max-size 900 -o " + dir_ + "/sliced.264 " + y4m + " >/dev/null 2>&1").c_str()) == 0 &&
          std::system((x264 + "--qp 16 -o " + dir_ + "/large.264 " + y4m + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  static std::string dir_;
  static bool ok_;
};
std::string DecoderRtp::dir_;
bool DecoderRtp::ok_ = false;

TEST_F(DecoderRtp, BothModesRebuildStreamsThatDecodeToTheSameFrames) {
  if (!ok_) GTEST_SKIP() << "ffmpeg or x264 could not make the test streams";
  struct Case {
    const char *stream;
    uint32_t mode, mtu;
  } cases[] = {
      {"sliced.264", 0, 1500}, {"sliced.264", 1, 1500}, {"large.264", 1, 1500}, {"large.264", 1, 300},
  };
  for (const Case &k : cases) {
    const std::vector<uint8_t> stream = ReadFile(dir_ + "/" + k.stream);
    ASSERT_FALSE(stream.empty());
    Frames direct;
    direct.Feed(stream);
    direct.Flush();
    ASSERT_FALSE(direct.error) << k.stream;
    // Matches the 12 frames made in the setup. Checking the reference first keeps a decoding
    // problem from being taken for an RTP one.
    ASSERT_EQ(direct.frames.size(), 12u) << k.stream;

    H264RTP_Context *tx = H264RTP_Open(k.mtu, 1, k.mode);
    H264RTP_Context *rx = H264RTP_Open(k.mtu, 0, k.mode);
    ASSERT_TRUE(tx && rx);
    Frames rebuilt;
    // RTP video runs on a 90 kHz clock, so the 3600 added per access unit is one frame at 25
    // frames per second. Payloads of one access unit share a stamp.
    uint64_t stamp = 90000;
    size_t payloads = 0, fragments = 0;
    for (const std::vector<uint8_t> &au : AccessUnits(stream)) {
      uint8_t *packets;
      uint32_t *sizes;
      // Mode 0 carries one NAL unit per payload: larger units cannot be sent.
      if (H264RTP_PacketizeAU(tx, au.data(), int(au.size()), &packets, &sizes) != 0) {
        ADD_FAILURE() << k.stream << " mode " << k.mode << ": packetizing failed";
        break;
      }
      uint8_t *p = packets;
      // A size of 0 ends the list, and the payloads lie back to back in one buffer, so p advances
      // by each size.
      for (int i = 0; sizes[i]; ++i) {
        ++payloads;
        // The low five bits of a payload's first byte are its type; 28 is FU-A, a fragment of a
        // larger NAL unit.
        fragments += (p[0] & 0x1F) == 28;
        uint8_t *out = nullptr;
        uint32_t out_len = 0;
        // The entry after the last payload is the 0 terminator, which makes it possible to flag
        // the end of the access unit. The rebuilt unit is collected only on that call.
        const int last = sizes[i + 1] == 0;
        ASSERT_EQ(H264RTP_Depacketize(rx, p, int(sizes[i]), stamp, last, &out, &out_len), 0);
        if (last) {
          ASSERT_TRUE(out && out_len);
          rebuilt.Feed(std::vector<uint8_t>(out, out + out_len));
        }
        p += sizes[i];
      }
      stamp += 3600;
    }
    rebuilt.Flush();
    H264RTP_Close(tx);
    H264RTP_Close(rx);
    EXPECT_FALSE(rebuilt.error) << k.stream << " mode " << k.mode;
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // f.
    ASSERT_EQ(rebuilt.frames.size(), direct.frames.size()) << k.stream << " mode " << k.mode;
    for (size_t f = 0; f < direct.frames.size(); ++f)
      EXPECT_TRUE(rebuilt.frames[f] == direct.frames[f]) << k.stream << " mode " << k.mode << " frame " << f;
    EXPECT_GT(payloads, direct.frames.size()) << "every case sends several payloads per picture";
    if (k.mtu == 300) {
      EXPECT_GT(fragments, 0u) << "large units are sent in fragments";
    }
  }
}

}  // namespace
