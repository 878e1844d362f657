/*
 * Turns scaling lists and rounding-offset matrices into the integer tables that are indexed by
 * list, QP and coefficient position. CalculateQuantParam gets eight weight lists from the two
 * parameter sets and passes them to BuildScaleTables, which FlatScaleTables also uses with every
 * weight at 16. RecordWrittenScalingLists changes those same parameter sets, so it must run before
 * CalculateQuantParam for its lists to count. CalculateOffsetParam expands offset matrices such as
 * InitOffsetParam fills.
 */
#include "q_matrix.h"

#include <cstring>

#include "dequant.h"
#include "kernels.h"
#include "parset_enc.h"
#include "scan_tables.h"
#include "transform8x8.h"

namespace vexa {

void InitOffsetParam(const qoffset_file_t *file, qoffset_file_t *offsets) {
  if (file) {
    *offsets = *file;
    return;
  }
  for (int i = 0; i < kOffsetLists; ++i) {
    // 4x4 lists 0-2 and 8x8 lists 0, 5, 10 are the I-slice intra lists.
    const int16_t v4 = static_cast<int16_t>(i < 3 ? kOffsetIntraDefault : kOffsetOtherDefault);
    const int16_t v8 = static_cast<int16_t>(i % 5 == 0 ? kOffsetIntraDefault : kOffsetOtherDefault);
    for (int16_t &o : offsets->o4x4[i]) o = v4;
    for (int16_t &o : offsets->o8x8[i]) o = v8;
  }
}

void RecordWrittenScalingLists(const vexa_scaling_effective &eff, seq_paramset_t *sps, pic_paramset_t *pps) {
  // Bit i of the mask selects list i and bit 9 + i is its default request, so list 6 uses bits 6
  // and 15. Lists whose bit i is clear keep their stored values and their request bit.
  auto record = [&](uint32_t *mask, uint8_t *lists) {
    if (!(*mask & kScalingPresent)) return;
    for (int i = 0; i < 8; ++i) {
      if (!((*mask >> i) & 1)) continue;
      const int n = i < 6 ? 16 : 64;
      std::memcpy(lists + scaling_matrix_indexes[i], i < 6 ? eff.list4x4[i] : eff.list8x8[i - 6], n);
      if (eff.use_default[i])
        *mask |= 1u << (9 + i);
      else
        *mask &= ~(1u << (9 + i));
    }
  };
  record(&sps->scaling_mask, sps->scaling_lists);
  record(&pps->scaling_mask, pps->scaling_lists);
}

namespace {

// Overwrites the caller's rows: one zero weight replaces its whole list before any table is
// computed from it.
void BuildScaleTables(uint8_t chosen[8][64], quant_scale_tables *t) {
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < (i < 6 ? 16 : 64); ++k)
      if (chosen[i][k] == 0) std::memcpy(chosen[i], quant_flat, 64);
  for (int i = 0; i < 6; ++i)
    for (int rem = 0; rem < 6; ++rem) BuildQuantRows4x4(chosen[i], rem, t->level_scale4[i][rem], t->inv_level_scale4[i][rem]);
  const quant8_tables &flat = FlatQuant8x8();
  for (int i = 0; i < 2; ++i)
    for (int rem = 0; rem < 6; ++rem)
      for (int pos = 0; pos < 64; ++pos) {
        // A weight of 32 halves the flat multiplier and doubles the inverse factor relative to a
        // weight of 16.
        const int w = chosen[6 + i][pos];
        // 16 x multiplier stays in 32 bits even for a weight of 1.
        t->level_scale8[i][rem][pos] = static_cast<int32_t>(16 * static_cast<int64_t>(flat.quant[rem][pos]) / w);
        t->inv_level_scale8[i][rem][pos] = dequant_coef8x8[rem][pos] * w;
      }
}

struct FlatTables {
  quant_scale_tables t;
  FlatTables() {
    uint8_t chosen[8][64];
    for (auto &row : chosen) std::memset(row, 16, sizeof row);
    BuildScaleTables(chosen, &t);
  }
};

}  // namespace

void CalculateQuantParam(const seq_paramset_t *sps, const pic_paramset_t *pps, quant_scale_tables *t) {
  uint8_t chosen[8][64];
  get_scaling_matrices(sps, pps, chosen);
  BuildScaleTables(chosen, t);
}

const quant_scale_tables &FlatScaleTables() {
  static const FlatTables flat;  // built once, thread-safe
  return flat.t;
}

void CalculateOffsetParam(const qoffset_file_t &offsets, int slice_type, quant_offset_tables *t) {
  // Offset lists by slice type: 4x4 intra, 4x4 inter, 8x8 intra, 8x8 inter
  // (8x8 indexes for Y; Cb and Cr follow 5 and 10 further on).
  int i4 = 6, p4 = 12, i8 = 2, p8 = 4;  // B
  if (slice_type == kSliceI) i4 = 0, p4 = 9, i8 = 0, p8 = 3;
  if (slice_type == kSliceP) i4 = 3, p4 = 9, i8 = 1, p8 = 3;
  for (int cls = 0; cls < 2; ++cls)
    for (int comp = 0; comp < 3; ++comp) {
      const int16_t *m4 = offsets.o4x4[(cls == 0 ? i4 : p4) + comp];
      const int16_t *m8 = offsets.o8x8[(cls == 0 ? i8 : p8) + 5 * comp];
      for (int qp = 0; qp < 52; ++qp) {
        // Offsets have 11 fractional bits, so adding 4 matches the quantiser's 15. At QP 0, 682
        // becomes 10,912, a third of 32,768.
        for (int k = 0; k < 16; ++k) t->offset4[cls][comp][qp][k] = m4[k] << (qp / 6 + 4);
        for (int k = 0; k < 64; ++k) t->offset8[cls][comp][qp][k] = m8[k] << (qp / 6 + 5);
      }
    }
}

}  // namespace vexa
