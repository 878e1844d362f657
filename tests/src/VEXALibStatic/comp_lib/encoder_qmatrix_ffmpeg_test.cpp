// Streams quantised with matrix files, three ways (FFmpeg's h264 decoder
// with one thread, our decoder, the encoder's reconstruction): lists in the
// SPS, the PPS and both, partial lists, lists ended early by a zero entry
// and default requests, in both entropy modes, with and without the 8x8
// transform.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "src/VEXALibStatic/comp_lib/qmatrix_file.h"
#include "src/VEXALibStatic/comp_lib/scan_tables.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_inter.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_qfiles.h"

using namespace enc_test;

namespace {

TEST(EncoderQMatrixFfmpeg, MatrixFilesInTheParameterSets) {
  struct Case {
    const char *name;
    int mode, cabac, t8;
    std::vector<int32_t> flags;
    std::vector<std::pair<int, int>> zeros;
  } cases[] = {
      {"sps_all_cavlc", 1, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {}},
      {"pps_all_cabac_8x8", 2, 1, 1, {2, 2, 2, 2, 2, 2, 2, 2}, {}},
      {"both_partial_zeros_cavlc_8x8", 3, 0, 1, {1, 2, 0, 3, 0, 2, 1, 2}, {{1, 0}, {3, 5}, {6, 9}}},
      {"sps_partial_zeros_cabac", 1, 1, 0, {1, 0, 1, 0, 1, 1, 0, 0}, {{0, 2}, {4, 0}, {5, 7}}},
      {"both_over_sps_cabac_8x8", 3, 1, 1, {3, 3, 1, 2, 2, 1, 3, 2}, {{7, 1}, {2, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteMatrixFile(c.zeros);
    PConfig k;
    k.name = c.name;
    k.w = 100;
    k.h = 60;
    k.frames = 6;
    k.cabac = c.cabac;
    k.transform8x8 = c.t8;
    k.intra8x8 = c.t8;
    k.scaling_mode = c.mode;
    k.list_flags = c.flags;
    k.list_flags.resize(12, 0);
    k.qmatrix_file = file;
    const InterRun r = ThreeWayInter(k);
    EXPECT_GT(r.p_pictures, 0);
    // The weights reached the quantiser: flat quantisation codes otherwise.
    PConfig flat = k;
    flat.scaling_mode = 0;
    EXPECT_NE(EncodeInter(flat).recon, r.recon);
    std::remove(file.c_str());
  }
}

// Offset files change the rounding of every quantiser; the reconstruction
// follows. A file that cannot be read leaves the default offsets.
TEST(EncoderQMatrixFfmpeg, OffsetFilesReachTheQuantisers) {
  struct Case {
    const char *name;
    int cabac, t8, base, with_matrix;
  } cases[] = {
      {"offsets_cavlc", 0, 0, 1500, 0},
      {"offsets_cabac_8x8", 1, 1, 200, 0},
      {"offsets_and_matrix_cabac_8x8", 1, 1, 1200, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string offsets = WriteOffsetFile(c.base);
    const std::string matrix = WriteMatrixFile({});
    PConfig k;
    k.name = c.name;
    k.w = 100;
    k.h = 60;
    k.frames = 5;
    k.cabac = c.cabac;
    k.transform8x8 = c.t8;
    k.intra8x8 = c.t8;
    if (c.with_matrix) {
      k.scaling_mode = 3;
      k.list_flags.assign(12, 3);
      k.qmatrix_file = matrix;
    }
    k.qoffset_enable = 1;
    k.qoffset_file = offsets;
    const InterRun r = ThreeWayInter(k);
    PConfig fixed = k;
    fixed.qoffset_enable = 0;
    const InterRun f = EncodeInter(fixed);
    EXPECT_NE(f.recon, r.recon);
    PConfig missing = k;
    missing.qoffset_file = offsets + "_missing";
    EXPECT_EQ(EncodeInter(missing).stream, f.stream);
    std::remove(offsets.c_str());
    std::remove(matrix.c_str());
  }
}

// Without an offset file the encoder rounds with the default offsets: a
// file holding them (682 for the intra lists of I slices, 342 for all
// others) gives the same stream, also for the intra macroblocks that the
// refresh band forces into P pictures.
TEST(EncoderQMatrixFfmpeg, DefaultOffsetFileCodesAsNoFile) {
  char path[] = "/tmp/vexa_qo_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    for (int size = 0; size < 2; ++size)
      for (int i = 0; i < vexa::kOffsetLists; ++i) {
        const std::string key = size ? vexa::kOffset8x8Keys[i] : vexa::kOffset4x4Keys[i];
        const bool intra = key.size() > 6 && key.compare(key.size() - 6, 6, "_INTRA") == 0;
        f << key << " =";
        for (int k = 0; k < (size ? 64 : 16); ++k) f << " " << (intra ? 682 : 342);
        f << "\n";
      }
  }
  struct Case {
    const char *name;
    int cabac, t8;
  } cases[] = {{"default_offsets_cavlc", 0, 0}, {"default_offsets_cabac_8x8", 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PConfig k;
    k.name = c.name;
    k.w = 100;
    k.h = 60;
    k.frames = 6;
    k.qp = 24;
    k.intra_refresh = 3;
    k.cabac = c.cabac;
    k.transform8x8 = c.t8;
    k.intra8x8 = c.t8;
    const InterRun none = EncodeInter(k);
    k.qoffset_enable = 1;
    k.qoffset_file = path;
    const InterRun r = ThreeWayInter(k);
    EXPECT_GT(r.p_pictures, 0);
    EXPECT_EQ(r.stream, none.stream);
  }
  std::remove(path);
}

// The name field filled to its last byte carries no terminator: the name is
// cut there, the missing file gives the default lists, and the stream stays
// exact.
TEST(EncoderQMatrixFfmpeg, UnterminatedNameFieldReadsNoFurther) {
  PConfig k;
  k.name = "unterminated_name";
  k.w = k.h = 48;
  k.frames = 3;
  k.scaling_mode = 1;
  k.list_flags.assign(12, 1);
  k.qmatrix_file = "/tmp/" + std::string(200, 'q');
  ThreeWayInter(k);
}

}  // namespace
