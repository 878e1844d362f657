/*
 * Works out the repeating picture pattern of a hierarchical-P encoder and checks the set-up
 * parameters against it. CheckInitEncodeParameters runs first: it rejects or corrects values, then
 * has InitHierPGOPStructure lay out levels, reference marks and reference counts.
 * FillEncoderConfig then combines the checked parameters with that layout, so it needs the GOP
 * from a successful check. The QP offsets start at defaults and can be replaced later without
 * rebuilding the GOP.
 */
#include "frame_enc.h"

#include <cstring>

#include "codec.h"
#include "parset_enc.h"

namespace vexa {

namespace {

// Appends pictures in coding order through gop->length. Nothing here checks the array bound, so
// position 0 must be filled and the total length checked before Fill runs.
struct GopBuilder {
  enc_gop_t *gop;
  const int *v;
  int levels;
  int max_ref_level;

  void Append(int depth, int nri, bool last_of_run) {
    const int pos = gop->length++;
    gop->level[pos] = depth;
    // With max_ref_level set, depth alone decides. Otherwise only the last picture of each
    // deepest-level run is unreferenced: a run of 2 gives nri, then 0.
    if (max_ref_level > 0)
      gop->nal_ref_idc[pos] = depth >= max_ref_level ? 0 : nri;
    else
      gop->nal_ref_idc[pos] = (depth == levels - 1 && last_of_run) ? 0 : nri;
  }

  // Positions of one subtree: the deeper levels before and after each
  // picture of this level, nal_ref_idc falling by one per level (at least 1).
  // Depths run from 1 to levels - 1 (at most 4); the explicit bound lets the
  // compiler see that v is read within its 5 entries.
  void Fill(int depth, int nri) {
    const int deeper = nri - 1 > 1 ? nri - 1 : 1;
    const bool deepen = depth < levels - 1 && depth + 1 < kMaxTemporalLevels;
    if (deepen) Fill(depth + 1, deeper);
    for (int t = 0; t < v[depth - 1]; ++t) {
      Append(depth, nri, t == v[depth - 1] - 1);
      if (deepen) Fill(depth + 1, deeper);
    }
  }
};

}  // namespace

int InitHierPGOPStructure(enc_gop_t *gop, int levels, const int *frames_per_level, int max_ref_level,
                          int num_ref_frames) {
  if (levels < 1 || levels > kMaxTemporalLevels || num_ref_frames < 1 || num_ref_frames > kMaxRefFrames) return -1;
  int v[kMaxTemporalLevels] = {1, 1, 1, 1, 1};
  // Reads levels - 1 entries; level 0 has no count of its own.
  if (frames_per_level)
    for (int k = 0; k < levels - 1; ++k) {
      if (frames_per_level[k] < 1 || frames_per_level[k] > kMaxGopLength) return -1;
      v[k] = frames_per_level[k];
    }
  int length = 1;
  if (levels > 1) {
    // f counts the pictures of one subtree, from the deepest level up. Three levels with v = {1,
    // 2} give f = 2, then 2 + 3 * 1 = 5, so the GOP has 6 pictures: levels 0 2 2 1 2 2.
    int64_t f = v[levels - 2];
    for (int k = levels - 3; k >= 0; --k) f = f + (f + 1) * v[k];
    if (f + 1 > kMaxGopLength) return -1;
    length = static_cast<int>(f + 1);
  }

  // d[k] must count the same reference pictures that Append marks, so a change to either rule
  // needs the other. Five levels with one picture each give, by default, d = 7, 3, 1, 0, 0, hence
  // 8 reference frames.
  int d[kMaxTemporalLevels] = {};
  if (levels > 1) {
    int from = levels - 2;  // the recursion runs from this level down
    if (max_ref_level <= 0) {
      d[levels - 2] = v[levels - 2] - 1;
      from = levels - 3;
    } else if (max_ref_level <= levels - 1) {
      from = max_ref_level - 2;  // levels max_ref_level - 1 .. L - 2 keep 0
    }
    for (int k = from; k >= 0; --k) d[k] = v[k] + (v[k] + 1) * d[k + 1];
    // Here every level is referenced except the GOP's last picture, which is cleared after Fill;
    // this takes it out of the distance too.
    if (max_ref_level >= levels) d[0] -= 1;
    if (d[0] + 1 > kMaxRefFrames) return -1;
  }

  // Built in a local copy, so a refusal leaves the caller's structure as it was.
  enc_gop_t g{};
  g.levels = levels;
  g.length = 1;
  g.level[0] = 0;
  g.nal_ref_idc[0] = 3;
  if (levels > 1) {
    GopBuilder b{&g, v, levels, max_ref_level};
    b.Fill(1, 2);
    if (max_ref_level >= levels) g.nal_ref_idc[g.length - 1] = 0;
  }
  if (g.length != length) return -1;  // cannot happen: both count the same tree
  std::memcpy(g.ref_distance, d, sizeof d);
  g.num_ref_frames = levels > 1 ? d[0] + 1 : num_ref_frames;

  // counter[k] is the number of references open to level k: those of level k or lower, starting
  // with position 0. A reference at level lv therefore raises lv and all deeper levels. Levels 0 2
  // 1 2 get counts 1, 1, 1, 2 if num_ref_frames allows 2.
  int counter[kMaxTemporalLevels] = {1, 1, 1, 1, 1};
  g.ref_count[0] = 1;
  for (int pos = 1; pos < g.length; ++pos) {
    const int lv = g.level[pos];
    g.ref_count[pos] = counter[lv] < num_ref_frames ? counter[lv] : num_ref_frames;
    if (g.nal_ref_idc[pos])
      for (int k = lv; k < levels; ++k) counter[k]++;
  }
  SetGopQpOffsets(&g, nullptr);
  *gop = g;
  return 0;
}

// Defaults go in first, so entries beyond gop->levels stay defined when offsets are given.
void SetGopQpOffsets(enc_gop_t *gop, const int *offsets) {
  for (int k = 0; k < kMaxTemporalLevels; ++k) gop->qp_offset[k] = k == 0 ? 0 : k + 3;
  if (offsets)
    for (int k = 0; k < gop->levels && k < kMaxTemporalLevels; ++k) gop->qp_offset[k] = offsets[k];
}

const char *CheckInitEncodeParameters(init_encode_params *p, enc_gop_t *gop) {
  if (p->width <= 0 || p->height <= 0) return "picture size must be positive";
  // 4:2:0 chroma planes are exactly half the luma size.
  if (p->chroma_format != 1 && ((p->width & 1) || (p->height & 1)))
    return "picture width and height must be even";
  const int64_t mbs = static_cast<int64_t>((p->width + 15) / 16) * ((p->height + 15) / 16);
  if (mbs > kMaxPictureMbs) return "picture larger than 36864 macroblocks";
  if (p->chroma_format != 0 && p->chroma_format != 1) return "ChromaFormat must be 0 (4:2:0) or 1 (4:4:4)";
  // Any other value would give CABAC slices under a Baseline profile.
  if (p->cabac != 0 && p->cabac != 1) return "the CABAC flag must be 0 or 1";
  if (p->chroma_format == 1 && p->cabac > 0) return "CABAC is not available with 4:4:4";
  if (p->num_ref_frames < 1 || p->num_ref_frames > kMaxRefFrames) return "NumRefFrames must be 1 to 12";
  if (p->analysis_level < 0 || p->analysis_level > 5) return "AnalysisLevel must be 0 to 5";
  if (p->search_range < 0) return "SearchRange must not be negative";
  if (p->intra_period < 0) return "IntraPeriod must not be negative";
  // The one value corrected instead of refused; it must happen before the GOP is built from it.
  if (p->temporal_levels < 1) {
    StoreErrorIntern(__FILE__, __LINE__, "TemporalLevels must be greater or equal 1", 1000);
    p->temporal_levels = 1;
  }
  if (p->temporal_levels > kMaxTemporalLevels) return "TemporalLevels must be 1 to 5";
  if (InitHierPGOPStructure(gop, p->temporal_levels, p->frames_per_level, p->max_ref_temporal_level,
                            p->num_ref_frames) != 0)
    return "GOP structure needs more than 64 pictures or 12 reference frames";
  return nullptr;
}

void SelectProfileLevel(const init_encode_params &p, int *profile_idc, int *level_idc) {
  int profile = 66;
  if (p.cabac == 1 || p.transform_8x8_inter || p.intra_8x8 || p.scaling_lists) profile = 100;
  // Tested last so that 4:4:4 overrides profile 100, which also puts the level back to 31.
  if (p.chroma_format == 1) profile = 144;
  *profile_idc = profile;
  *level_idc = profile == 100 ? 40 : 31;
}

void FillEncoderConfig(const init_encode_params &p, const enc_gop_t &gop, encoder_config *cfg) {
  SelectProfileLevel(p, &cfg->profile_idc, &cfg->level_idc);
  cfg->width = p.width;
  cfg->height = p.height;
  cfg->chroma_format = p.chroma_format;
  // Taken from the GOP because, with several levels, the structure and not the requested number
  // sets it.
  cfg->num_ref_frames = gop.num_ref_frames;
  cfg->temporal_levels = gop.levels;
  cfg->level0_ref_distance = gop.ref_distance[0];
  cfg->cabac = p.cabac > 0;
  cfg->constrained_intra_pred = p.constrained_intra_pred != 0;
  cfg->transform_8x8 = p.transform_8x8_inter || p.intra_8x8;
  // Derived from the size padded to whole macroblocks (1080 becomes 1088), not from
  // p.search_range.
  cfg->search_range = MvLengthBound((p.width + 15) / 16 * 16, (p.height + 15) / 16 * 16);
}

// Fixed point with 32 as 1.0: QP 0 to 15 give 1, QP 26 gives 160 / 32 = 5, QP 51 gives 91.
const int32_t kLambda32[52] = {
    32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   32,   64,   64,
    64,   64,   96,   96,   96,   128,  128,  128,  160,  192,  192,  224,  256,  288,  320,  352,  416,  448,
    512,  576,  640,  736,  800,  928,  1024, 1152, 1280, 1440, 1632, 1824, 2048, 2304, 2592, 2912,
};

}  // namespace vexa
