// P-picture streams of lavfi content (a test pattern with noise, a pan over
// a large still picture, scrolling text) at every size from 34x34 to
// 1920x1080, three ways: FFmpeg, our decoder, the encoder's reconstruction.
#include <cstdio>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"

using namespace enc_test;

namespace {

// Raw 4:2:0 pictures from an ffmpeg lavfi graph.
std::vector<uint8_t> Lavfi(const std::string &graph, int w, int h, int frames) {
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

std::string Source(int kind, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  switch (kind) {
    case 0:
      return "testsrc2=size=" + size + ":rate=30,noise=alls=10:allf=t";
    case 1:  // a pan at 7.5 and 3.25 samples a picture over a still test picture
      return "testsrc=size=2600x1500:rate=30,crop=" + std::to_string(w) + ":" + std::to_string(h) +
             ":x='n*7.5':y='n*3.25'";
    default:  // text scrolling up by 9 rows a picture
      return "color=c=0x204060:size=" + size +
             ":rate=30,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=" +
             std::to_string(h / 12 + 8) + ":fontcolor=white:text='Brevonix 0123456789 scroll':x=" +
             std::to_string(w / 20) + ":y='h-n*9'";
  }
}

TEST(EncoderInterFfmpegLarge, LavfiContentAtEverySize) {
  struct Size {
    int w, h;
  } sizes[] = {{34, 34}, {48, 48}, {532, 320}, {640, 480}, {800, 480}, {802, 480}, {1280, 720}, {1920, 1080}};
  const int frames = 8;
  for (const Size &s : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> yuv = Lavfi(Source(kind, s.w, s.h), s.w, s.h, frames);
      ASSERT_FALSE(yuv.empty()) << Source(kind, s.w, s.h);
      for (int levels : {1, 3}) {
        enc_config_t cfg{};
        const int subpel = s.w <= 800 ? 5 : 0;
        const int32_t fpl[] = {1, 2};
        void *enc = InitEncode(s.w, s.h, 1, 1, 4, 16, subpel, 9, 0, &cfg, 0, 1, 1, 0, levels, fpl, -1, 12, 60 / levels);
        ASSERT_NE(enc, nullptr);
        const std::string name = "lavfi_" + std::to_string(s.w) + "x" + std::to_string(s.h) + "_" +
                                 std::to_string(kind) + "_" + std::to_string(levels);
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream, recon;
        std::vector<int32_t> nal_sizes;
        const size_t pic = static_cast<size_t>(s.w) * s.h * 3 / 2;
        std::vector<uint8_t> out(static_cast<size_t>((s.w + 15) / 16 * 16) * ((s.h + 15) / 16 * 16) * 3);
        for (int f = 0; f < frames; ++f) {
          int32_t *sizes = nullptr, len = 0;
          uint8_t *rec = nullptr;
          const int qp = f < 4 ? 26 : 34;
          ASSERT_GE(Encode(enc, yuv.data() + pic * static_cast<size_t>(f), qp, 0, nullptr, 2, 1100, 0, 0, out.data(),
                           &sizes, &len, &rec),
                    0);
          stream.insert(stream.end(), out.begin(), out.begin() + len);
          for (int n = 0; sizes[n]; ++n) nal_sizes.push_back(sizes[n]);
          recon.insert(recon.end(), rec, rec + pic);
        }
        ExitEncoder(enc);
        std::vector<uint8_t> ours;
        for (const auto &p : DecodeOurs(stream, nal_sizes)) ours.insert(ours.end(), p.begin(), p.end());
        ExpectSamePictures(ours, recon, pic, "our decoder");
        ExpectSamePictures(DecodeFfmpeg(stream, name), recon, pic, "FFmpeg");
      }
    }
}

}  // namespace
