/*
 * Turns a slice QP and the constant (m, n) pairs into starting probability states, with one column
 * of pairs for intra slices and one per cabac_init_idc.
 */
#include "cabac_context.h"

#include <algorithm>

namespace vexa {

void biari_init_context(int qp, BiContextType *ctx, const int8_t mn[2]) {
  qp = std::clamp(qp, 0, 51);
  // (m * qp) >> 4 floors for negative m, as the standard's arithmetic shift.
  int pre = ((mn[0] * qp) >> 4) + mn[1];
  pre = std::clamp(pre, 1, 126);
  // 63 gives state 0 with MPS 0 and 64 gives state 0 with MPS 1: the halves meet at the least
  // certain state.
  if (pre <= 63) {
    ctx->state = static_cast<uint16_t>(63 - pre);
    ctx->MPS = 0;
  } else {
    ctx->state = static_cast<uint16_t>(pre - 64);
    ctx->MPS = 1;
  }
}

bool cabac_init_contexts(BiContextType *ctx, bool intra_slice, int cabac_init_idc, int qp) {
  int column = 0;
  if (!intra_slice) {
    if (cabac_init_idc < 0 || cabac_init_idc > 2) return false;
    column = 1 + cabac_init_idc;
  }
  const int8_t(*table)[2] = kCabacInitMN[column];
  for (int i = 0; i < kCabacContexts; ++i) biari_init_context(qp, &ctx[i], table[i]);
  // The loop yields states 0..62 (126 - 64), so 63 has to be set by hand.
  ctx[kCabacTerminateCtx].state = 63;
  ctx[kCabacTerminateCtx].MPS = 0;
  return true;
}

}  // namespace vexa
