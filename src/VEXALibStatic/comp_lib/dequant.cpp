/*
 * Turns the scaling lists of the SPS and PPS into multiplication tables for dequantisation. Lists
 * are parsed into raster order, the lists in force are chosen through the fall-back rules, and
 * Build multiplies them by the normalisation factors and stores them in the order in which
 * coefficients are delivered. Each table then gets a mask of the QPs that need no clamping, which
 * must be set after Build because Build clears the tables. DQT_Init picks between this path and a
 * shorter one for flat lists.
 */
#include "dequant.h"

#include <cstring>

#include "scan_tables.h"
#include "vlc.h"

namespace vexa {

uint32_t scaling_list(uint8_t *lists, int i, Bitstream *bs) {
  const int n = i < 6 ? 16 : 64;
  uint8_t *dst = lists + scaling_matrix_indexes[i];
  // The first delta is relative to 8, so a delta of 0 at j = 0 gives a weight of 8.
  int last = 8, next = 8;
  uint32_t mask = 1u << i;
  for (int j = 0; j < n; ++j) {
    // Once next is 0 no more deltas are read, and the remaining positions repeat the last weight.
    if (next != 0) {
      const int32_t delta = Se_v_read("QM: delta_scale", bs);
      // delta_scale lies in -128..127; anything else is a broken list.
      if (bs->error || delta < -128 || delta > 127) {
        bs->error = 1;
        return mask;
      }
      // Wraps into 0..255 for negative sums too: last 8 and delta -20 give -12, stored as 244.
      next = ((last + delta) % 256 + 256) % 256;
      // A zero at the very first position (delta -8) asks for the default list; nothing is written
      // to dst, and the flag tells get_scaling_matrices to use the default.
      if (j == 0 && next == 0) {
        mask |= 1u << (9 + i);
        break;
      }
    }
    // A later zero ends the list: with last 20 and delta -20 at j = 5, positions 5 and up all get
    // 20.
    const int v = next == 0 ? last : next;
    // Stored in raster order: H.264 lists run along the zig-zag scan.
    dst[n == 16 ? kZigzag4x4[j] : kZigzag8x8[j]] = uint8_t(v);
    last = v;
  }
  return mask;
}

namespace {
const uint8_t *DefaultList(int i) {
  switch (i) {
    case 0: case 1: case 2: return quant_intra_default;
    case 3: case 4: case 5: return quant_inter_default;
    case 6: return quant8_intra_default;
    default: return quant8_inter_default;
  }
}
}  // namespace

void get_scaling_matrices(const seq_paramset_t *sps, const pic_paramset_t *pps,
                          uint8_t chosen[8][64]) {
  const uint32_t smask = sps->scaling_mask;
  const uint32_t pmask = pps->scaling_mask;
  // Flat lists are the result when neither parameter set carries any. Lists 0..5 later overwrite
  // only their first 16 entries.
  for (int i = 0; i < 8; ++i) std::memcpy(chosen[i], quant_flat, 64);
  if (!(smask & kScalingPresent) && !(pmask & kScalingPresent)) return;
  uint8_t sps_lists[8][64];
  for (int i = 0; i < 8; ++i) std::memcpy(sps_lists[i], quant_flat, 64);
  if (smask & kScalingPresent) {
    for (int i = 0; i < 8; ++i) {
      const int n = i < 6 ? 16 : 64;
      if ((smask >> i) & 1) {
        if ((smask >> (9 + i)) & 1)
          std::memcpy(sps_lists[i], DefaultList(i), n);
        else
          std::memcpy(sps_lists[i], sps->scaling_lists + scaling_matrix_indexes[i], n);
      } else if (i == 0 || i == 3 || i >= 6) {
        std::memcpy(sps_lists[i], DefaultList(i), n);  // fall-back rule A
      } else {
        // Copies the list already resolved in the previous round, so i must ascend: list 2 may
        // inherit list 0 through list 1.
        std::memcpy(sps_lists[i], sps_lists[i - 1], n);
      }
    }
  }
  // Without lists in the PPS, those of the SPS stay in force.
  for (int i = 0; i < 8; ++i) std::memcpy(chosen[i], sps_lists[i], 64);
  if (pmask & kScalingPresent) {
    for (int i = 0; i < 8; ++i) {
      const int n = i < 6 ? 16 : 64;
      if ((pmask >> i) & 1) {
        if ((pmask >> (9 + i)) & 1)
          std::memcpy(chosen[i], DefaultList(i), n);
        else
          std::memcpy(chosen[i], pps->scaling_lists + scaling_matrix_indexes[i], n);
      } else if (i == 1 || i == 2 || i == 4 || i == 5) {
        // Inherits from the PPS result, not from the SPS list of the same index.
        std::memcpy(chosen[i], chosen[i - 1], n);
      } else if (smask & kScalingPresent) {
        std::memcpy(chosen[i], sps_lists[i], n);  // fall-back rule B
      } else {
        // The PPS has lists but the SPS has none: the default applies here, not the flat list.
        std::memcpy(chosen[i], DefaultList(i), n);
      }
    }
  }
}

int Delivery8x8ToRaster(int k, int cabac) {
  if (cabac) return kZigzag8x8[k];
  // CAVLC: delivery position 16j + i (read i of 4x4 block j) is zig-zag 4i + j
  return kZigzag8x8[4 * (k & 15) + (k >> 4)];
}

namespace {
// Lists run intra Y, Cb, Cr, then inter, while the table slots are ordered differently: list 1
// goes to slot 4.
const int kListToTable[8] = {kDqIntraY4, kDqIntraCb4, kDqIntraCr4, kDqInterY4,
                             kDqInterCb4, kDqInterCr4, kDqIntraY8, kDqInterY8};

void Build(const uint8_t chosen[8][64], dequant_tables_struct_t *tables, int cabac) {
  // Also clears the unclamped masks, and leaves entries 16..63 of the 4x4 tables at zero, so
  // UnclampedQps can scan 64 entries of any table.
  std::memset(tables, 0, sizeof(dequant_tables_struct_t) * 8);
  for (int i = 0; i < 8; ++i) {
    dequant_tables_struct_t &t = tables[kListToTable[i]];
    for (int m = 0; m < 6; ++m) {
      if (i < 6) {
        for (int k = 0; k < 16; ++k) {
          int pos = kZigzag4x4[k];
          // k is the delivery position, while both factors are indexed by raster position.
          t.t[m][k] = chosen[i][pos] * dequant_coef[m][pos] * 64;
        }
      } else {
        for (int k = 0; k < 64; ++k) {
          int pos = Delivery8x8ToRaster(k, cabac);
          t.t[m][k] = chosen[i][pos] * dequant_coef8x8[m][pos] * 64;
        }
      }
    }
  }
}
// The QPs at which the CAVLC reader's products with table t need no clamp,
// by its rounding and shift there (4x4: 10 - QP / 6, 8x8: 12 - QP / 6) and the
// table's largest entry.
uint64_t UnclampedQps(const dequant_tables_struct_t &t, bool t8) {
  // One maximum per QP % 6: if the largest entry needs no clamp at a QP, the smaller ones do not
  // either.
  int32_t max[6] = {0, 0, 0, 0, 0, 0};
  for (int m = 0; m < 6; ++m)
    for (int k = 0; k < 64; ++k) max[m] = t.t[m][k] > max[m] ? t.t[m][k] : max[m];
  uint64_t qps = 0;
  for (int qp = 0; qp < 52; ++qp) {
    // QP / 6 is at most 8, so the shift stays at 2 or more and the rounding term 1 << (shift - 1)
    // is valid.
    const int shift = (t8 ? 12 : 10) - qp / 6;
    if (DequantUnclamped(max[qp % 6], 1 << (shift - 1), shift)) qps |= uint64_t(1) << qp;
  }
  return qps;
}

void SetUnclampedQps(dequant_tables_struct_t *tables) {
  for (int i = 0; i < 8; ++i) tables[i].unclamped = UnclampedQps(tables[i], i == kDqIntraY8 || i == kDqInterY8);
}
}  // namespace

void DQT_InitDequantTables(const seq_paramset_t *sps, const pic_paramset_t *pps,
                           dequant_tables_struct_t *tables) {
  uint8_t chosen[8][64];
  get_scaling_matrices(sps, pps, chosen);
  Build(chosen, tables, pps->entropy_coding_mode_flag);
  SetUnclampedQps(tables);
}

void DQT_InitDequantTables_Def(dequant_tables_struct_t *tables, int cabac) {
  uint8_t chosen[8][64];
  for (int i = 0; i < 8; ++i) std::memcpy(chosen[i], quant_flat, 64);
  Build(chosen, tables, cabac);
  // The flat tables' QPs taken once (these tables are built for every picture).
  static const struct FlatQps {
    uint64_t q[8];
    FlatQps() {
      dequant_tables_struct_t t[8];
      uint8_t flat[8][64];
      for (int i = 0; i < 8; ++i) std::memcpy(flat[i], quant_flat, 64);
      // Built with cabac 0 for both coders: the delivery order only permutes the entries, and the
      // masks depend on the maxima alone.
      Build(flat, t, 0);
      SetUnclampedQps(t);
      for (int i = 0; i < 8; ++i) q[i] = t[i].unclamped;
    }
  } kFlat;
  // Has to follow Build, which zeroes these masks.
  for (int i = 0; i < 8; ++i) tables[i].unclamped = kFlat.q[i];
}

void DQT_Init(dequant_tables_struct_t *tables, const seq_paramset_t *sps,
              const pic_paramset_t *pps) {
  // A non-zero mask in either parameter set takes the full path; the flat path does not look at
  // the lists.
  if ((sps->scaling_mask | pps->scaling_mask) != 0)
    DQT_InitDequantTables(sps, pps, tables);
  else
    DQT_InitDequantTables_Def(tables, pps->entropy_coding_mode_flag);
}

}  // namespace vexa
