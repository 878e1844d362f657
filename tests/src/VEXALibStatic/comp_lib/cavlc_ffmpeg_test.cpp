// Intra pictures whose macroblocks carry random CAVLC residuals of every
// kind (Intra 16x16 DC and AC, 4x4 and 8x8 luma, chroma DC and AC), written
// by the I-slice macroblock writer with its nC prediction, must decode in
// FFmpeg with its strictest error detection; a stream with a wrong nC
// choice must not, which shows that the check sees such faults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cavlc_enc.h"
#include "src/VEXALibStatic/comp_lib/mb_write_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_stream.h"

using namespace vexa;

namespace {

void RandomList(std::mt19937 &rng, int max_coeff, int16_t *level, int16_t *run) {
  std::fill(level, level + kCoeffListSize, 0);
  std::fill(run, run + kCoeffListSize, 0);
  std::vector<int> pos(max_coeff);
  for (int i = 0; i < max_coeff; ++i) pos[i] = i;
  std::shuffle(pos.begin(), pos.end(), rng);
  const int total = (rng() % 3 == 0) ? 0 : static_cast<int>(rng() % (max_coeff + 1));
  pos.resize(total);
  std::sort(pos.begin(), pos.end());
  const int style = static_cast<int>(rng() % 4);
  int prev = -1;
  for (int i = 0; i < total; ++i) {
    const int m = style == 0 ? 1 : style == 1 ? 1 + static_cast<int>(rng() % 4)
                  : style == 2 ? 1 + static_cast<int>(rng() % 100) : 1 + static_cast<int>(rng() % kCavlcMaxLevel);
    level[i] = static_cast<int16_t>((rng() & 1) ? -m : m);
    run[i] = static_cast<int16_t>(pos[i] - prev - 1);
    prev = pos[i];
  }
}

// Writes one I slice of random intra macroblocks through the I-slice
// macroblock writer. `high`: profile 100 with the 8x8 transform, so Intra
// 8x8 macroblocks join. With `break_nc` the luma blocks of the left column
// are written with a wrong nC (as if the left neighbour had 8 more
// coefficients), which a decoder must notice.
std::vector<uint8_t> BuildStream(int width, int height, uint32_t seed, bool break_nc, bool high = false) {
  encoder_config cfg{};
  cfg.profile_idc = high ? 100 : 66;
  cfg.level_idc = high ? 40 : 31;
  cfg.width = width;
  cfg.height = height;
  cfg.num_ref_frames = 1;
  cfg.temporal_levels = 1;
  cfg.transform_8x8 = high;
  cfg.search_range = 16;
  enc_test::Encoder e(cfg);
  codec *c = e.c.get();
  EXPECT_EQ(WriteParameterSetsToBitstream(c, nullptr, nullptr), 0);

  const int mbw = e.padded_w / 16, mbh = e.padded_h / 16;
  std::vector<int32_t> nz(mbw * mbh * 4 * 6, -1);  // every block is written before it is read
  frameparam &fp = c->fp;
  fp.nz_coeff = nz.data();
  fp.nz_per_mb = 4 * 6;
  fp.chroma_format = 0;

  vexa_nalu_t nalu;
  Bitstream bs;
  EXPECT_TRUE(enc_test::OpenIdrSlice(e, &nalu, &bs));
  std::mt19937 rng(seed);
  cavlc_mb_lists lists;
  for (int addr = 0; addr < mbw * mbh; ++addr) {
    macroblock mb{};
    mb.mb_addr = addr;
    mb.mb_x = addr % mbw;
    mb.mb_y = addr / mbw;
    mb.addr_a = addr - 1;
    mb.addr_b = addr - mbw;
    mb.avail_a = addr % mbw > 0;
    mb.avail_b = addr >= mbw;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        RandomList(rng, 16, lists.luma_level[i][j], lists.luma_run[i][j]);
        RandomList(rng, 16, lists.luma8_level[i][j], lists.luma8_run[i][j]);
      }
    RandomList(rng, 16, lists.dc_level, lists.dc_run);
    for (int k = 0; k < 2; ++k) RandomList(rng, 4, lists.chroma_dc_level[k], lists.chroma_dc_run[k]);
    for (int g = 0; g < 2; ++g)
      for (int b = 0; b < 4; ++b) RandomList(rng, 15, lists.chroma_ac_level[g][b], lists.chroma_ac_run[g][b]);
    const int chroma = static_cast<int>(rng() % 3);
    const int kind = static_cast<int>(rng() % (high ? 3 : 2));
    mb.c_ipred_mode = 0;  // DC
    mb.delta_quant = 0;
    if (kind == 0) {
      // Intra 16x16, DC prediction; AC lists hold at most 15 coefficients.
      const bool ac = rng() & 1;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) RandomList(rng, 15, lists.luma_level[i][j], lists.luma_run[i][j]);
      mb.mb_type = kI16x16;
      mb.i16mode = 2;
      mb.cbp = (ac ? 15 : 0) | (chroma << 4);
    } else {
      // Intra 4x4 or 8x8, every block with its predicted mode (DC throughout).
      mb.mb_type = kind == 1 ? kI4x4 : kI8x8;
      mb.cbp = static_cast<int>(rng() % 16) | (chroma << 4);
      for (int b = 0; b < 16; ++b) mb.i4_rem[b] = -1;
      for (int b = 0; b < 4; ++b) mb.i8_mode[b] = mb.i8_pred[b] = 2;
    }
    int *left = mb.avail_a ? NnzOfMb(&fp, mb.addr_a) : nullptr;
    if (break_nc && left)
      for (int r = 0; r < 4; ++r) left[r * 4 + 3] += 8;
    EXPECT_GT(WriteMbISlice(&fp, &mb, &lists, high, &bs), 0);
    if (break_nc && left)
      for (int r = 0; r < 4; ++r) left[r * 4 + 3] -= 8;
  }
  EXPECT_EQ(bs.errors, 0);
  EXPECT_TRUE(enc_test::CloseSlice(e, &nalu, &bs));
  return e.Bytes();
}

// True when FFmpeg decodes exactly one picture without any error report.
bool FfmpegDecodesCleanly(const std::vector<uint8_t> &stream, int width, int height, const std::string &tag,
                          bool report = true) {
  const std::string base = std::string(BREVONIX_BINARY_DIR) + "/encoder_cavlc_" + tag + "_" + std::to_string(getpid());
  std::ofstream(base + ".h264", std::ios::binary).write(reinterpret_cast<const char *>(stream.data()), stream.size());
  const std::string log = enc_test::RunCommand(
      "ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -err_detect +crccheck+bitstream+buffer+explode+aggressive "
      "-f h264 -i '" + base + ".h264' -f rawvideo -pix_fmt yuv420p -y '" + base + ".yuv' 2>&1; echo rc=$?");
  std::ifstream in(base + ".yuv", std::ios::binary | std::ios::ate);
  const long long size = in ? static_cast<long long>(in.tellg()) : -1;
  std::remove((base + ".h264").c_str());
  std::remove((base + ".yuv").c_str());
  const bool clean = log == "rc=0\n" && size == width * height * 3 / 2;
  if (!clean && report) std::cerr << tag << ": " << log << " output " << size << " bytes\n";
  return clean;
}

TEST(CavlcMacroblocksFfmpeg, RandomResidualsDecodeCleanly) {
  struct Size {
    int w, h;
  } sizes[] = {{16, 16}, {48, 48}, {176, 144}};
  uint32_t seed = 1;
  for (bool high : {false, true})
    for (const Size &s : sizes)
      for (int n = 0; n < 3; ++n, ++seed)
        EXPECT_TRUE(FfmpegDecodesCleanly(BuildStream(s.w, s.h, seed, false, high), s.w, s.h, "ok" + std::to_string(seed)))
            << s.w << "x" << s.h << " seed " << seed << (high ? " with 8x8" : "");
}

TEST(CavlcMacroblocksFfmpeg, WrongTableIsNoticed) {
  int noticed = 0;
  for (uint32_t seed = 100; seed < 104; ++seed)
    noticed += !FfmpegDecodesCleanly(BuildStream(64, 48, seed, true), 64, 48, "bad" + std::to_string(seed), false);
  EXPECT_EQ(noticed, 4);
}

}  // namespace
