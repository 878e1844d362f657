// CABAC arithmetic encoding engine. `low` keeps 26 bits: the 10-bit coding
// window sits at `bits_to_go` and moves down on renormalisation instead of
// shifting low up; every 16 finished bits leave as one chunk. A chunk of
// 0xFFFF is held back (a later carry turns it into 0x0000) and up to four
// bytes wait in `pending`, so a carry never runs back into written bytes.
// Bytes go out with emulation prevention.
#pragma once

#include <cstdint>

#include "cabac_context.h"
#include "cabac_tables.h"

namespace vexa {

struct EncodingEnvironment {
  uint32_t low;
  uint32_t range;      // 9 bits, 510 at the start
  uint32_t pending;    // up to four output bytes not yet written
  int pending_top;     // index of the highest pending byte, -1 when none
  int bits_to_go;      // free bits before the next chunk completes
  int outstanding;     // held-back 0xFFFF chunks
  uint8_t *buf;        // slice buffer
  int capacity;
  int byte_pos;        // next byte of buf
  int zero_run;        // emulation-prevention state: 0x00 bytes just written
  bool overflow;       // a byte did not fit and was dropped
};

// Starts the slice data at byte `byte_pos` of `buf` (capacity bytes), taking
// over the bit writer's emulation-prevention zero run.
void arienco_start_encoding(EncodingEnvironment *eep, uint8_t *buf, int capacity, int byte_pos,
                            int zero_run);

// The finished 16 bits leave (bits_to_go reached 0 or below); rare, so
// out of line while the bins themselves are inlined.
void cabac_put_chunk(EncodingEnvironment *eep);
void propagate_carry(EncodingEnvironment *eep);

constexpr uint32_t kCabacCarry = 1u << 26;

// The engine's steps on any holder E of low, range and bits_to_go with
// Carry() (after low passed 2^26 and was reduced) and Chunk() (16 bits are
// finished): the environment itself (CabacEnv) or a copy in registers
// (CabacRegs).
template <class E>
inline void CabacAddLow(E &e, uint32_t v) {
  e.low += v;
  if (e.low >= kCabacCarry) {
    e.low -= kCabacCarry;
    e.Carry();
  }
}

template <class E>
inline void CabacSymbol(E &e, int bin, BiContextType *ctx) {
  const uint32_t state = ctx->state;
  const uint32_t rlps = kRangeTabLPS[state][(e.range >> 6) & 3];
  const uint32_t range = e.range - rlps;
  if ((bin != 0) == (ctx->MPS != 0)) {
    ctx->state = kTransIdxMPS[state];
    if (range >= 256) {
      e.range = range;
      return;
    }
    e.range = range << 1;
    if (--e.bits_to_go > 0) return;
  } else {
    CabacAddLow(e, range << e.bits_to_go);
    const int shift = kRenormShiftLPS[rlps >> 3];
    e.range = rlps << shift;
    e.bits_to_go -= shift;
    if (state == 0) ctx->MPS ^= 1;
    ctx->state = kTransIdxLPS[state];
    if (e.bits_to_go > 0) return;
  }
  e.Chunk();
}

template <class E>
inline void CabacBypass(E &e, int bin) {
  e.bits_to_go--;
  if (bin) CabacAddLow(e, e.range << e.bits_to_go);
  if (e.bits_to_go == 0) e.Chunk();
}

// The environment in place.
struct CabacEnv {
  EncodingEnvironment *eep;
  uint32_t &low, &range;
  int &bits_to_go;
  explicit CabacEnv(EncodingEnvironment *e) : eep(e), low(e->low), range(e->range), bits_to_go(e->bits_to_go) {}
  void Carry() { propagate_carry(eep); }
  void Chunk() { cabac_put_chunk(eep); }
};

// low, range and bits_to_go in locals for a run of bins: the context stores
// (bytes among them) could alias the environment, which would then be
// reloaded after each bin. Store() before anything else touches the
// environment; the rare output steps do it themselves.
struct CabacRegs {
  EncodingEnvironment *eep;
  uint32_t low, range;
  int bits_to_go;
  explicit CabacRegs(EncodingEnvironment *e) : eep(e), low(e->low), range(e->range), bits_to_go(e->bits_to_go) {}
  void Store() {
    eep->low = low;
    eep->range = range;
    eep->bits_to_go = bits_to_go;
  }
  void Load() {
    low = eep->low;
    range = eep->range;
    bits_to_go = eep->bits_to_go;
  }
  void Carry() {
    Store();
    propagate_carry(eep);
    Load();
  }
  void Chunk() {
    Store();
    cabac_put_chunk(eep);
    Load();
  }
};

inline void cabac_add_low(EncodingEnvironment *eep, uint32_t v) {
  CabacEnv e(eep);
  CabacAddLow(e, v);
}

inline void biari_encode_symbol(EncodingEnvironment *eep, int bin, BiContextType *ctx) {
  CabacEnv e(eep);
  CabacSymbol(e, bin, ctx);
}

inline void biari_encode_symbol_eq_prob(EncodingEnvironment *eep, int bin) {
  CabacEnv e(eep);
  CabacBypass(e, bin);
}

void biari_encode_symbol_final(EncodingEnvironment *eep, int bin);
// After the terminating bin 1: writes the rest of low, the stop bit and
// zeros to the byte boundary.
void arienco_done_encoding(EncodingEnvironment *eep);
// Bits of the NAL payload so far, counted from the start of `buf`.
int arienco_bits_written(const EncodingEnvironment *eep);

}  // namespace vexa
