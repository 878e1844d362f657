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

// Lambda x 32 for QP 0 to 51.
extern const int32_t kLambda32[52];

}  // namespace vexa
