// Portable and SIMD kernels give identical streams over a table of encoder
// configurations (entropy mode, 8x8 transforms, analysis levels, reference
// counts, temporal levels, slice modes, matrices and offsets, cropped
// sizes), and FFmpeg decodes them to exactly the reconstruction.
#include "tests/src/VEXALibStatic/comp_lib/enc_test_identity.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_qfiles.h"

using namespace enc_test;

namespace {

// Each entry of the table changes a few fields of a small default configuration, and the check
// lambda passes the result to ExpectKernelIdentity. The entries are independent of one another and
// cover combinations of switches, not one switch at a time. The matrix and offset files are
// written first and used by a single entry.
TEST(EncoderKernelIdentity, ConfigurationTable) {
  const ScopedFile matrix(WriteMatrixFile({{2, 5}})), offsets(WriteOffsetFile(300));
  // The change runs after the shared defaults, so an entry can replace them, as the cropped ones
  // do with the size. A new PConfig for each call keeps settings from leaking into the next entry.
  auto check = [](const char *name, auto change) {
    PConfig k;
    k.name = name;
    k.w = 96;
    k.h = 64;
    k.frames = 7;
    change(k);
    ExpectKernelIdentity(k, true);
  };
  check("cavlc_default", [](PConfig &) {});
  check("cavlc_whole_sample_a0", [](PConfig &k) {
    k.analysis = 0;
    k.subpel = 0;
    k.search_range = 4;
  });
  check("cavlc_a5_refs4_alternate", [](PConfig &k) {
    k.analysis = 5;
    k.num_ref = 4;
    k.motion = Motion::kAlternate;
  });
  check("cabac_levels3_8x8", [](PConfig &k) {
    k.cabac = 1;
    k.levels = 3;
    k.transform8x8 = k.intra8x8 = 1;
  });
  check("cabac_a1_bytes200_crop", [](PConfig &k) {
    // Neither side is a multiple of 16: 100x60 takes 7x4 macroblocks, 112x64 samples, of which the
    // excess is cropped.
    k.w = 100;
    k.h = 60;
    k.cabac = 1;
    k.analysis = 1;
    k.slice_mode = 2;
    k.slice_bytes = 200;
  });
  check("cavlc_mbs5_nodeblock_intra8x8", [](PConfig &k) {
    k.intra8x8 = 1;
    k.slice_mode = 1;
    k.slice_bytes = 5;
    k.disable_deblocking = 1;
  });
  check("cavlc_levels4_refs3_crop", [](PConfig &k) {
    k.w = 82;
    k.h = 46;
    k.levels = 4;
    // One entry for each temporal level above the lowest, so four levels take three.
    k.frames_per_level = {1, 1, 1};
    k.max_ref_level = 2;
    k.num_ref = 3;
  });
  check("cabac_matrix_offsets_8x8", [&](PConfig &k) {
    k.cabac = 1;
    k.transform8x8 = k.intra8x8 = 1;
    k.scaling_mode = 3;
    k.list_flags = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    k.qmatrix_file = matrix.path;
    k.qoffset_enable = 1;
    k.qoffset_file = offsets.path;
  });
  check("cavlc_refresh_cuts_bytes150", [](PConfig &k) {
    k.idr_mode = 2;
    k.intra_refresh = 3;
    k.intra_period = 3;
    k.skip_rate = 2;
    k.motion = Motion::kCutEvery4;
    k.slice_mode = 2;
    k.slice_bytes = 150;
  });
}

}  // namespace
