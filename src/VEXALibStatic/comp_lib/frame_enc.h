// Encoder set-up tables: the hierarchical-P group-of-pictures structure
// (temporal level, nal_ref_idc and reference count per position, reference
// distance and QP offset per level) and the lambda table.
#pragma once

#include <cstdint>

namespace vexa {

constexpr int kMaxTemporalLevels = 5;
constexpr int kMaxGopLength = 64;

struct enc_gop_t {
  int32_t levels;                          // temporal levels, 1 to 5
  int32_t length;                          // pictures per GOP
  int32_t level[kMaxGopLength];            // temporal level of each position
  int32_t nal_ref_idc[kMaxGopLength];
  int32_t ref_count[kMaxGopLength];        // reference pictures of each position
  int32_t ref_distance[kMaxTemporalLevels];  // references strictly between a picture and its predecessor
  int32_t qp_offset[kMaxTemporalLevels];
  int32_t num_ref_frames;                  // effective count (several levels: from the structure)
};

// Fills the structure for `levels` temporal levels; frames_per_level[k - 1]
// is the number of level-k pictures between two pictures of lower levels
// (null: 1 each); max_ref_level below 1 selects the default reference rule.
// Returns 0, or -1 (structure untouched) for a structure the codec cannot
// hold: levels outside 1 to 5, a count below 1, a GOP over 64 pictures or
// more than 12 reference frames.
int InitHierPGOPStructure(enc_gop_t *gop, int levels, const int *frames_per_level, int max_ref_level,
                          int num_ref_frames);

// QP offsets per temporal level: null gives 0 for level 0 and k + 3 for
// level k; otherwise `levels` values are copied.
void SetGopQpOffsets(enc_gop_t *gop, const int *offsets);

// The parameters of InitEncode that decide whether a handle can be made.
struct init_encode_params {
  int32_t width, height;
  int32_t idr_mode;
  int32_t num_ref_frames;
  int32_t analysis_level;
  int32_t search_range;
  int32_t chroma_format;        // 0 4:2:0, 1 4:4:4
  int32_t cabac;
  int32_t transform_8x8_inter;
  int32_t intra_8x8;
  int32_t scaling_lists;        // the quantisation-matrix file is enabled
  int32_t constrained_intra_pred;
  int32_t intra_period;
  int32_t temporal_levels;
  const int *frames_per_level;  // null: 1 per level
  int32_t max_ref_temporal_level;
};

// Largest picture in macroblocks (the decoder's bound; covers the sharing
// limit of 5,529,600 pixels).
constexpr int kMaxPictureMbs = 36864;

// Checks the parameters and corrects the ones with a documented correction
// (temporal levels below 1 become 1). Returns null when a handle can be made,
// else the reason it cannot: the caller gives no handle instead of stopping.
// On success *gop holds the GOP structure.
const char *CheckInitEncodeParameters(init_encode_params *p, enc_gop_t *gop);

// profile_idc and level_idc of the stream: 144 for 4:4:4; 100 when CABAC,
// an 8x8 transform or scaling lists are on; else 66. Level 40 for profile
// 100, else 31.
void SelectProfileLevel(const init_encode_params &p, int *profile_idc, int *level_idc);

struct encoder_config;
// The parameter-set configuration of a checked parameter set (the input of
// InitParameterSetStructures); matrix flags are left to the caller.
void FillEncoderConfig(const init_encode_params &p, const enc_gop_t &gop, encoder_config *cfg);

// Lambda x 32 for QP 0 to 51.
extern const int32_t kLambda32[52];

}  // namespace vexa
