// CABAC context models and their initialisation at a slice start, shared
// by the decoder and the encoder. The context store is indexed by the
// standard's ctxIdx (0..kCabacContexts-1), so the syntax-element readers
// and writers on both sides use the same numbering.
#pragma once

#include <cstdint>

#include "cabac_tables.h"

namespace vexa {

struct BiContextType {
  uint16_t state;  // pStateIdx, 0..63 (63 only for the terminating context)
  uint8_t MPS;     // valMPS, 0 or 1
};

// The decoder's context: (pStateIdx * 2 + valMPS) * 64 in one word, the
// byte offset of its row in the decoder's state table, so one load gives
// both and the row holds the LPS ranges and the next words (the encoder
// keeps BiContextType). 16 bits: a byte store could alias anything.
struct DecContext {
  uint16_t sm;
};

inline DecContext arideco_context(const BiContextType &c) {
  return DecContext{uint16_t((c.state * 2 + c.MPS) * 64)};
}

// One context from its (m, n) pair for the slice QP (clipped to 0..51).
void biari_init_context(int qp, BiContextType *ctx, const int8_t mn[2]);

// Every context of `ctx` (kCabacContexts entries) for a slice: I slices
// take the I column and ignore cabac_init_idc; P slices take the column of
// their cabac_init_idc. Returns false, leaving `ctx` untouched, when a
// P slice's cabac_init_idc is outside 0..2.
bool cabac_init_contexts(BiContextType *ctx, bool intra_slice, int cabac_init_idc, int qp);

}  // namespace vexa
