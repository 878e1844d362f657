// Test pictures for the encoder's round trips (made at test time) and the
// helpers that run a stream through our decoder and FFmpeg's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/decoder.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"

namespace enc_test {

// A 4:2:0 picture: a pan over a gradient with texture, noise of the given
// strength and, from frame 2 on, a scene cut to a different pattern.
inline std::vector<uint8_t> MakePicture(int w, int h, int frame, int noise) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t seed = 12345u + static_cast<uint32_t>(frame) * 7919u;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 24);
  };
  const bool cut = frame >= 2;
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const int xx = x + 3 * frame;
        int v = cut ? ((xx / 5 + y / 3) & 1) * 160 + 40 : (xx * 255) / (pw + 8) / 2 + (y * 2) + ((xx * y) % 23);
        v += p * 20;
        if (noise) v += rnd() % (2 * noise + 1) - noise;
        pic[i++] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  return pic;
}

// Raw 4:2:0 pictures from an ffmpeg lavfi graph.
inline std::vector<uint8_t> LavfiPictures(const std::string &graph, int w, int h, int frames) {
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i \"" + graph + "\" -frames:v " + std::to_string(frames) +
                          " -s " + std::to_string(w) + "x" + std::to_string(h) + " -pix_fmt yuv420p -f rawvideo -";
  std::vector<uint8_t> data(static_cast<size_t>(w) * h * 3 / 2 * frames);
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {};
  const size_t got = std::fread(data.data(), 1, data.size(), p);
  pclose(p);
  if (got != data.size()) return {};
  return data;
}

// Content kinds 0 to 2: a test pattern with noise, a pan over a large still
// picture, scrolling text.
inline std::string LavfiSource(int kind, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  switch (kind) {
    case 0:
      return "testsrc2=size=" + size + ":rate=30,noise=alls=10:allf=t";
    case 1: {  // a pan at 7.5 and 3.25 samples a picture over a photograph
      // (python3-skimage's sample images), or over a still test picture
      const char *photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
      const std::string still = access(photo, R_OK) == 0
                                    ? std::string("movie=") + photo + ":loop=0,setpts=N/30/TB,scale=2600:1500"
                                    : std::string("testsrc=size=2600x1500:rate=30");
      return still + ",crop=" + std::to_string(w) + ":" + std::to_string(h) + ":x='n*7.5':y='n*3.25'";
    }
    default:  // text scrolling up by 9 rows a picture
      return "color=c=0x204060:size=" + size +
             ":rate=30,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=" +
             std::to_string(h / 12 + 8) + ":fontcolor=white:text='Brevonix 0123456789 scroll':x=" +
             std::to_string(w / 20) + ":y='h-n*9'";
  }
}

struct Coded {
  std::vector<uint8_t> au;
  std::vector<int32_t> nal_sizes;
  std::vector<uint8_t> recon;
  int ps = -2;
};

inline void *OpenEncoder(int w, int h, int constrained_intra = 1, int intra8x8 = 0) {
  enc_config_t cfg{};
  cfg.intra_8x8 = intra8x8;
  return InitEncode(w, h, 1, 1, 1, 16, 0, 0, 0, &cfg, 0, constrained_intra, 1, 0, 1, nullptr, -1, 12, 0);
}

inline Coded EncodeOne(void *enc, int w, int h, const std::vector<uint8_t> &pic, int qp, int force_idr, int slice_mode,
                       int slice_bytes, int disable_deblocking) {
  Coded out;
  const int pw = (w + 15) / 16 * 16, ph = (h + 15) / 16 * 16;
  std::vector<uint8_t> buf(static_cast<size_t>(pw) * ph * 3);
  int32_t *sizes = nullptr, len = 0, intra = -1;
  uint8_t *rec = nullptr;
  out.ps = Encode(enc, pic.data(), qp, force_idr, &intra, slice_mode, slice_bytes, disable_deblocking, 0, buf.data(),
                  &sizes, &len, &rec);
  if (out.ps < 0) return out;
  out.au.assign(buf.begin(), buf.begin() + len);
  for (int k = 0; sizes[k]; ++k) out.nal_sizes.push_back(sizes[k]);
  out.recon.assign(rec, rec + static_cast<size_t>(w) * h * 3 / 2);
  return out;
}

// first_mb_in_slice of a slice NAL unit (4-byte start code) or -1.
inline int FirstMbOfSlice(const uint8_t *nal, int size) {
  if (size < 6 || ((nal[4] & 31) != 1 && (nal[4] & 31) != 5)) return -1;
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = bits << 8 | (5 + k < size ? nal[5 + k] : 0);
  int zeros = 0;
  while (zeros < 31 && !((bits >> (63 - zeros)) & 1)) ++zeros;
  return static_cast<int>(((bits >> (63 - 2 * zeros)) & ((1ull << (zeros + 1)) - 1)) - 1);
}

// Every slice NAL unit of an access unit is within the budget unless it
// holds a single macroblock (a slice always keeps its first one).
inline void ExpectSlicesInBudget(const std::vector<uint8_t> &au, const std::vector<int32_t> &sizes, int mb_count,
                                 int budget) {
  std::vector<int> first, bytes;
  size_t off = 0;
  for (int32_t n : sizes) {
    const int m = FirstMbOfSlice(au.data() + off, n);
    if (m >= 0) {
      first.push_back(m);
      bytes.push_back(n);
    }
    off += static_cast<size_t>(n);
  }
  for (size_t k = 0; k < first.size(); ++k) {
    const int mbs = (k + 1 < first.size() ? first[k + 1] : mb_count) - first[k];
    EXPECT_GE(mbs, 1);
    if (mbs > 1) {
      EXPECT_LE(bytes[k], budget) << "slice at macroblock " << first[k];
    }
  }
}

// Pictures our decoder makes of a stream given NAL unit by NAL unit.
inline std::vector<std::vector<uint8_t>> DecodeOurs(const std::vector<uint8_t> &stream,
                                                    const std::vector<int32_t> &nal_sizes) {
  std::vector<std::vector<uint8_t>> pics;
  void *d = InitDecode(0);
  uint8_t *pic = nullptr;
  uint32_t w = 0, h = 0;
  int32_t cf = 0, st = 0;
  // 4:2:0 or 4:4:4 (cf 1) pictures.
  auto emit = [&] { pics.emplace_back(pic, pic + static_cast<size_t>(w) * h * (cf == 1 ? 3 : 1) + (cf == 1 ? 0 : 2 * static_cast<size_t>(w / 2) * (h / 2))); };
  size_t off = 0;
  for (int32_t n : nal_sizes) {
    int r = Decode(d, stream.data() + off, n, &pic, &w, &h, &cf, &st);
    if (r == 8) {
      emit();
      r = Decode(d, stream.data() + off, n, &pic, &w, &h, &cf, &st);
      if (r == 8) emit();
    }
    off += static_cast<size_t>(n);
  }
  if (Decode(d, nullptr, 0, &pic, &w, &h, &cf, &st) == 8) emit();
  ExitDecoder(d);
  return pics;
}

// FFmpeg reads the crop offsets of our streams, which count luma samples, as
// H.264's crop units of two samples: it hands out the top-left part of each
// picture, smaller than ours by the padding once more (a 100 x 60 picture,
// coded as 112 x 64, comes out 88 x 56). Comparisons with FFmpeg are made
// on that part, the samples both sides hand out.
inline int FfmpegSide(int side) { return 2 * side - (side + 15) / 16 * 16; }

// The top-left fw x fh part of every w x h 4:2:0 picture of pics.
inline std::vector<uint8_t> TopLeft420(const std::vector<uint8_t> &pics, int w, int h, int fw, int fh) {
  std::vector<uint8_t> out;
  const size_t pic = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
  for (size_t at = 0; at + pic <= pics.size(); at += pic) {
    const uint8_t *p = pics.data() + at;
    for (int y = 0; y < fh; ++y) out.insert(out.end(), p + static_cast<size_t>(y) * w, p + static_cast<size_t>(y) * w + fw);
    for (int c = 0; c < 2; ++c) {
      const uint8_t *q = p + static_cast<size_t>(w) * h + c * static_cast<size_t>(w / 2) * (h / 2);
      for (int y = 0; y < fh / 2; ++y)
        out.insert(out.end(), q + static_cast<size_t>(y) * (w / 2), q + static_cast<size_t>(y) * (w / 2) + fw / 2);
    }
  }
  return out;
}

// Our w x h 4:2:0 pictures as FFmpeg hands them out of our stream.
inline std::vector<uint8_t> FfmpegView(const std::vector<uint8_t> &pics, int w, int h) {
  return TopLeft420(pics, w, h, FfmpegSide(w), FfmpegSide(h));
}
inline size_t FfmpegPictureBytes(int w, int h) { return static_cast<size_t>(FfmpegSide(w)) * FfmpegSide(h) * 3 / 2; }

// FFmpeg's h264 decoder (one thread): the raw 4:2:0 pictures, concatenated.
inline std::vector<uint8_t> DecodeFfmpeg(const std::vector<uint8_t> &stream, const std::string &name) {
  // The process id keeps runs of the same test in other builds apart.
  const std::string base = testing::TempDir() + name + "_" + std::to_string(getpid());
  const std::string in = base + ".264", out = base + ".yuv";
  FILE *f = std::fopen(in.c_str(), "wb");
  if (!f) return {};
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -f h264 -i '" + in +
                          "' -f rawvideo -pix_fmt yuv420p -y '" + out + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> data;
  f = std::fopen(out.c_str(), "rb");
  if (!f) return {};
  int ch;
  while ((ch = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(ch));
  std::fclose(f);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return data;
}

}  // namespace enc_test
