#include "intra_enc.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "chroma444_enc.h"
#include "inter_enc.h"
#include "intrapred.h"
#include "intrapred_kernels.h"
#include "kernels.h"
#include "q_matrix.h"
#include "recon.h"
#include "scan_tables.h"
#include "transform8x8.h"
#include "transform_core.h"

namespace vexa {

namespace {


inline int Quantise(int32_t w, int32_t mf, int offset, int shift) {
  const int m = static_cast<int>((static_cast<int64_t>(std::abs(w)) * mf + offset) >> shift);
  return ClampLevel(w < 0 ? -m : m);
}

const uint8_t kRaster2x2[4] = {0, 1, 2, 3};

// Coefficient cost of a 4:2:0 chroma component's AC levels (four blocks,
// raster order, scan position 0 left out).
int ChromaAcCost(const int32_t lev[4][16]) {
  int cost = 0;
  for (int b = 0; b < 4; ++b) {
    int16_t l16[16];
    for (int i = 0; i < 16; ++i) l16[i] = static_cast<int16_t>(lev[b][i]);
    cost += CoeffCost4x4(l16, 1);
  }
  return cost;
}

void Hadamard2x2(const int32_t in[4], int32_t out[4]) {
  out[0] = in[0] + in[1] + in[2] + in[3];
  out[1] = in[0] - in[1] + in[2] - in[3];
  out[2] = in[0] + in[1] - in[2] - in[3];
  out[3] = in[0] - in[1] - in[2] + in[3];
}

// Quantiser rows of a 4x4 block at qp; without offsets a third of a step.
Quant4x4Rows Rows4x4(const int32_t *mf, const int16_t *ls, const int32_t *off, int qp) {
  const int per = qp / 6, shift = 15 + per;
  return Quant4x4Rows{mf, ls, off, (1 << shift) / 3, shift, per, kCavlcMaxLevel};
}

const quant_scale_tables &Scales(const intra_mb_io *io) { return io->scales ? *io->scales : FlatScaleTables(); }

// The intra offsets of component comp at qp, or null.
const int32_t *Offsets4(const intra_mb_io *io, int comp, int qp) {
  return io->offsets ? io->offsets->offset4[0][comp][qp] : nullptr;
}

}  // namespace

void ForwardTransform4x4(const uint8_t *src, int src_pitch, const uint8_t *pred, int pred_pitch, int32_t coef[16]) {
  Fdct4x4_i32(src, src_pitch, pred, pred_pitch, coef);
}

namespace {

// Samples around a square block of the reconstruction: up[-1] the upper-left
// one, up[0..n-1] the row above, left[0..n-1] the column left of it; missing
// sides read 128 (only the modes that need no missing side are used).
struct BlockEdge {
  uint8_t up_mem[17];
  uint8_t left[16];
  const uint8_t *up() const { return up_mem + 1; }
  // n is 8 or 16: whole-row copies and fills of a fixed size, the column
  // gathered without a test per sample.
  BlockEdge(const uint8_t *rec, int pitch, int n, bool up_ok, bool left_ok, bool upleft_ok) {
    if (n == 16)
      fill<16>(rec, pitch, up_ok, left_ok);
    else
      fill<8>(rec, pitch, up_ok, left_ok);
    up_mem[0] = upleft_ok ? rec[-pitch - 1] : 128;
  }
  template <int N>
  void fill(const uint8_t *rec, int pitch, bool up_ok, bool left_ok) {
    if (up_ok)
      std::memcpy(up_mem + 1, rec - pitch, N);
    else
      std::memset(up_mem + 1, 128, N);
    if (left_ok)
      for (int k = 0; k < N; ++k) left[k] = rec[k * pitch - 1];
    else
      std::memset(left, 128, N);
  }
};

// The four Intra 16x16 predictions (mode order) through the given kernels.
void Predict16x16Modes(IntraPred16x16DcVerHorFn dvh, IntraPred16x16PlaneFn plane, const BlockEdge &e,
                       bool up, bool left, bool upleft, uint8_t pred[4][256]) {
  const int avail[2] = {up, left};
  dvh(e.up(), e.left, pred[2], pred[0], pred[1], avail);
  if (up && left && upleft) plane(e.up(), e.left, pred[3]);
}

// The portable table stands in for a caller that brings none.
const MbKernels &Kernels(const intra_mb_io *io) {
  if (io->kernels) return *io->kernels;
  struct Portable {
    MbKernels k{};
    Portable() {
      BlockSxdKernels sxd{};
      InitBlockSxdFct(0, &sxd);
      InitMbKernels(0, CHROMA_420, &sxd, &k);
    }
  };
  static const Portable portable;  // thread-safe initialisation
  return portable.k;
}

inline bool Mode16x16Available(int mode, bool up, bool left, bool upleft) {
  return mode == 2 || (mode == 0 && up) || (mode == 1 && left) || (mode == 3 && up && left && upleft);
}

// Chroma modes 0 DC, 1 horizontal, 2 vertical, 3 plane.
inline bool ModeChromaAvailable(int mode, bool up, bool left, bool upleft) {
  return mode == 0 || (mode == 1 && left) || (mode == 2 && up) || (mode == 3 && up && left && upleft);
}

}  // namespace

bool PredictIntra16x16(const uint8_t *rec, int pitch, int mode, int left, int up, int upleft, uint8_t pred[256]) {
  if (mode < 0 || mode > 3 || !Mode16x16Available(mode, up, left, upleft)) return false;
  const BlockEdge e(rec, pitch, 16, up, left, upleft);
  uint8_t all[4][256];
  Predict16x16Modes(IntraPred_Luma_16x16_DcVerHor, IntraPred_Luma_16x16_Plane, e, up, left, upleft, all);
  std::memcpy(pred, all[mode], 256);
  return true;
}

bool PredictChroma8x8(const uint8_t *rec, int pitch, int mode, int left, int up, int upleft, uint8_t pred[64]) {
  if (mode < 0 || mode > 3 || !ModeChromaAvailable(mode, up, left, upleft)) return false;
  const BlockEdge e(rec, pitch, 8, up, left, upleft);
  macroblock mb{};
  mb.intra_avail_a = static_cast<uint8_t>(left != 0);
  mb.intra_avail_b = static_cast<uint8_t>(up != 0);
  mb.intra_avail_d = static_cast<uint8_t>(upleft != 0);
  uint8_t wide[8 * 16];
  ChromaPredictionIntra_dec(&mb, IntraSources{e.up(), e.left, nullptr, 0}, 8, mode, wide);
  for (int y = 0; y < 8; ++y) std::memcpy(pred + 8 * y, wide + 16 * y, 8);
  return true;
}

namespace {

// Luma of an Intra 16x16 macroblock: DC transform, AC levels, reconstruction.
// Returns whether any AC level is nonzero.
bool CodeLuma16x16(const intra_mb_io *io, const uint8_t pred[256], cavlc_mb_lists *l) {
  const int qp = io->qp, per = qp / 6, rem = qp % 6;
  const int32_t *mf = Scales(io).level_scale4[0][rem];
  const int16_t *lsr = Scales(io).inv_level_scale4[0][rem];
  const Quant4x4Rows rows = Rows4x4(mf, lsr, Offsets4(io, 0, qp), qp);
  const MbKernels &kern = Kernels(io);
  int32_t w[16][16], lev[16][16], d[16][16], dc[16], dch[16], dcl[16], dcr[16];
  bool any_ac = false;
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int b = 4 * by + bx;
      kern.Fdct4x4I32Fct(io->src[0] + 4 * by * io->src_pitch[0] + 4 * bx, io->src_pitch[0], pred + 64 * by + 4 * bx, 16,
                      w[b]);
      dc[b] = w[b][0];
      any_ac |= kern.QuantDequant4x4I32Fct(w[b], rows, 1, lev[b], d[b]) != 0;
    }
  vexa_detail::Hadamard4x4(dc, dch);
  const int shift = 16 + per;
  const int offset = io->offsets ? 2 * Offsets4(io, 0, qp)[0] : (1 << shift) / 3;
  // The DC takes the flat scales whatever lists are in force, as decoders
  // of this system scale it.
  const int dc_mf = FlatScaleTables().level_scale4[0][rem][0];
  for (int k = 0; k < 16; ++k) dcl[k] = Quantise(dch[k] >> 1, dc_mf, offset, shift);
  MakeCoeffList(dcl, kZigzag4x4, 0, 16, l->dc_level, l->dc_run);
  vexa_detail::Hadamard4x4(dcl, dcr);
  const int ls = FlatScaleTables().inv_level_scale4[0][rem][0];
  for (int k = 0; k < 16; ++k)
    dcr[k] = qp >= 36 ? dcr[k] * ls * (1 << (per - 6)) : (dcr[k] * ls + (1 << (5 - per))) >> (6 - per);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      const int b = 4 * by + bx;
      const int i8 = (by >> 1) * 2 + (bx >> 1), i4 = (by & 1) * 2 + (bx & 1);
      if (any_ac) MakeCoeffList(lev[b], kZigzag4x4, 1, 16, l->luma_level[i8][i4], l->luma_run[i8][i4]);
      else l->luma_level[i8][i4][0] = 0;
      if (!any_ac)
        for (int k = 1; k < 16; ++k) d[b][k] = 0;
      d[b][0] = dcr[b];
      kern.IdctAdd4x4I32Fct(d[b], pred + 64 * by + 4 * bx, io->rec[0] + 4 * by * io->rec_pitch[0] + 4 * bx,
                                   16, io->rec_pitch[0]);
    }
  return any_ac;
}

// Both chroma components; returns the chroma part of the coded block
// pattern. A component's AC whose coefficient cost is at most 3 is dropped,
// as in inter macroblocks.
int CodeChroma(const intra_mb_io *io, const uint8_t pred[2][64], cavlc_mb_lists *l) {
  const int qpc = ChromaQpOf(io->qp, io->chroma_qp_index_offset), per = qpc / 6, rem = qpc % 6;
  int32_t lev[2][4][16], d[2][4][16], dcl[2][4];
  const MbKernels &kern = Kernels(io);
  bool any_ac = false, any_dc = false;
  for (int comp = 0; comp < 2; ++comp) {
    int32_t w[4][16], dc[4], dch[4];
    const int32_t *mf = Scales(io).level_scale4[1 + comp][rem];
    const int16_t *lsr = Scales(io).inv_level_scale4[1 + comp][rem];
    const Quant4x4Rows rows = Rows4x4(mf, lsr, Offsets4(io, 1 + comp, qpc), qpc);
    bool comp_ac = false;
    for (int b = 0; b < 4; ++b) {
      const int bx = b & 1, by = b >> 1;
      kern.Fdct4x4I32Fct(io->src[1 + comp] + 4 * by * io->src_pitch[1 + comp] + 4 * bx, io->src_pitch[1 + comp],
                      pred[comp] + 32 * by + 4 * bx, 8, w[b]);
      dc[b] = w[b][0];
      comp_ac |= kern.QuantDequant4x4I32Fct(w[b], rows, 1, lev[comp][b], d[comp][b]) != 0;
    }
    if (comp_ac && ChromaAcCost(lev[comp]) <= 3) {
      for (int b = 0; b < 4; ++b)
        for (int k = 1; k < 16; ++k) lev[comp][b][k] = d[comp][b][k] = 0;
      comp_ac = false;
    }
    any_ac |= comp_ac;
    Hadamard2x2(dc, dch);
    const int shift = 16 + per;
    const int offset = io->offsets ? 2 * Offsets4(io, 1 + comp, qpc)[0] : (1 << shift) / 3;
    for (int k = 0; k < 4; ++k) {
      dcl[comp][k] = Quantise(dch[k], mf[0], offset, shift);
      any_dc |= dcl[comp][k] != 0;
    }
  }
  const int cbp = any_ac ? 2 : any_dc ? 1 : 0;
  for (int comp = 0; comp < 2; ++comp) {
    const int ls = Scales(io).inv_level_scale4[1 + comp][rem][0];
    MakeCoeffList(dcl[comp], kRaster2x2, 0, 4, l->chroma_dc_level[comp], l->chroma_dc_run[comp]);
    int32_t f[4];
    Hadamard2x2(dcl[comp], f);
    for (int b = 0; b < 4; ++b) {
      const int bx = b & 1, by = b >> 1;
      if (cbp == 2) MakeCoeffList(lev[comp][b], kZigzag4x4, 1, 16, l->chroma_ac_level[comp][b], l->chroma_ac_run[comp][b]);
      else l->chroma_ac_level[comp][b][0] = 0;
      if (cbp != 2)
        for (int k = 1; k < 16; ++k) d[comp][b][k] = 0;
      d[comp][b][0] = (f[b] * ls * (1 << per)) >> 5;
      kern.IdctAdd4x4I32Fct(d[comp][b], pred[comp] + 32 * by + 4 * bx,
                                   io->rec[1 + comp] + 4 * by * io->rec_pitch[1 + comp] + 4 * bx, 8,
                                   io->rec_pitch[1 + comp]);
    }
  }
  return cbp;
}

// 4:4:4: both components as Intra 16x16 luma, no coefficient dropped.
int CodeChroma444(const intra_mb_io *io, const uint8_t pred[2][256], cavlc_mb_lists *l) {
  const int qpc = ChromaQpOf(io->qp, io->chroma_qp_index_offset), rem = qpc % 6;
  const MbKernels &kern = Kernels(io);
  chroma444_quant q[2];
  chroma444_levels lev[2];
  for (int comp = 0; comp < 2; ++comp) {
    q[comp] = chroma444_quant{Scales(io).level_scale4[1 + comp][rem], Scales(io).inv_level_scale4[1 + comp][rem],
                              Offsets4(io, 1 + comp, qpc), 3, qpc};
    TransformChroma_YUV444(kern, io->src[1 + comp], io->src_pitch[1 + comp], pred[comp], q[comp], &lev[comp]);
  }
  const int cbp = lev[0].any_ac || lev[1].any_ac ? 2 : lev[0].any_dc || lev[1].any_dc ? 1 : 0;
  for (int comp = 0; comp < 2; ++comp)
    ReconstructChroma_YUV444(kern, lev[comp], q[comp], cbp, comp, pred[comp], io->rec[1 + comp],
                             io->rec_pitch[1 + comp], l);
  return cbp;
}

}  // namespace

int ChromaQpOf(int qp, int chroma_qp_index_offset) {
  const int q = qp + chroma_qp_index_offset;
  return kChromaQp[q < 0 ? 0 : q > 51 ? 51 : q];
}

namespace {

// Intra 16x16 mode choice in the order vertical, horizontal, DC, plane by
// the Intra 16x16 distortion (x32, SATD with the DC transform): the first
// strictly lowest wins. Returns its cost and leaves its prediction.
// The distortion kernels give up at `bound` (kIntraCostNone or less): the
// result is the least of the bound and the modes' costs. best_pred may be
// null.
int64_t ChooseIntra16x16(const intra_mb_io *io, int *best_mode, uint8_t best_pred[256], int bound = kIntraCostNone) {
  const bool up = io->avail_up, left = io->avail_left, upleft = io->avail_upleft;
  const MbKernels &k = Kernels(io);
  *best_mode = 2;
  if (!up && !left) {
    // DC alone, of value 128.
    static const uint8_t kFlat[16] = {128, 128, 128, 128, 128, 128, 128, 128,
                                      128, 128, 128, 128, 128, 128, 128, 128};
    const uint8_t *rows[16];
    for (int y = 0; y < 16; ++y) rows[y] = kFlat;
    const int cost = k.DistI16x16Fct(io->src[0], static_cast<unsigned>(io->src_pitch[0]), rows, bound);
    if (best_pred) std::memset(best_pred, 128, 256);
    return cost < bound ? cost : bound;
  }
  const BlockEdge e(io->rec[0], io->rec_pitch[0], 16, up, left, upleft);
  // Vertical and DC read one row for all 16; horizontal and plane are
  // written out only when their samples exist.
  int su = 0, sl = 0;
  for (int i = 0; i < 16; ++i) {
    su += e.up()[i];
    sl += e.left[i];
  }
  const int dc = up && left ? (su + sl + 16) >> 5 : up ? (su + 8) >> 4 : left ? (sl + 8) >> 4 : 128;
  uint8_t dc_row[16], hor[256], plane[256];
  std::memset(dc_row, dc, sizeof dc_row);
  if (left)
    for (int y = 0; y < 16; ++y) std::memset(hor + 16 * y, e.left[y], 16);
  if (up && left && upleft) k.IntraPred16x16PlaneFct(e.up(), e.left, plane);
  // Mode m's rows: base[m] + step[m] * y.
  const uint8_t *const base[4] = {e.up(), hor, dc_row, plane};
  static constexpr int kStep[4] = {0, 16, 0, 16};
  const DistI16x16Fn dist = k.DistI16x16Fct;
  int best = bound;
  for (int mode = 0; mode < 4; ++mode) {
    if (!Mode16x16Available(mode, up, left, upleft)) continue;
    const uint8_t *rows[16];
    for (int y = 0; y < 16; ++y) rows[y] = base[mode] + kStep[mode] * y;
    const int cost = dist(io->src[0], static_cast<unsigned>(io->src_pitch[0]), rows, best);
    if (cost < best) {
      best = cost;
      *best_mode = mode;
    }
  }
  if (best_pred)
    for (int y = 0; y < 16; ++y) std::memcpy(best_pred + 16 * y, base[*best_mode] + kStep[*best_mode] * y, 16);
  return best;
}

// Chroma mode choice by the transform-domain distortion of both components
// (half the 4x4 Hadamard sums) and coding; returns the chroma part of the
// pattern.
int CodeChromaIntra(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists) {
  const bool up = io->avail_up, left = io->avail_left, upleft = io->avail_upleft;
  const int n = io->chroma444 ? 16 : 8;
  const BlockEdge edge[2] = {BlockEdge(io->rec[1], io->rec_pitch[1], n, up, left, upleft),
                             BlockEdge(io->rec[2], io->rec_pitch[2], n, up, left, upleft)};
  macroblock avail{};
  avail.intra_avail_a = left;
  avail.intra_avail_b = up;
  avail.intra_avail_d = upleft;
  // Predictions with rows 16 apart; the chosen one kept in the width of the
  // chroma macroblock (4:2:0) or as it is (4:4:4).
  uint8_t cpred[2][16 * 16], cbest[2][16 * 16], cbest8[2][64];
  const BlockSatdFn satd = Kernels(io).BlockSatdModeFct[io->chroma444 ? BLOCK_16x16 : BLOCK_8x8];
  int best_c = 0;
  uint32_t best = 1048576;
  for (int mode = 0; mode < 4; ++mode) {
    if (!ModeChromaAvailable(mode, up, left, upleft)) continue;
    for (int comp = 0; comp < 2; ++comp)
      ChromaPredictionIntra_dec(&avail, IntraSources{edge[comp].up(), edge[comp].left, nullptr, 0}, n, mode,
                                cpred[comp]);
    // Every 4x4 Hadamard sum is even, so the SATD of the component (half
    // the sum of its blocks' sums) is the sum of the halved 4x4 ones.
    uint32_t cost = 0;
    for (int comp = 0; comp < 2; ++comp)
      cost += static_cast<uint32_t>(satd(io->src[1 + comp], io->src_pitch[1 + comp], cpred[comp], 16));
    if (cost < best) {
      best = cost;
      best_c = mode;
      for (int comp = 0; comp < 2; ++comp)
        if (io->chroma444)
          std::memcpy(cbest[comp], cpred[comp], sizeof cpred[comp]);
        else
          for (int y = 0; y < 8; ++y) std::memcpy(cbest8[comp] + 8 * y, cpred[comp] + 16 * y, 8);
    }
  }
  mb->c_ipred_mode = best_c;
  return io->chroma444 ? CodeChroma444(io, cbest, lists) : CodeChroma(io, cbest8, lists);
}

// SATD of a mode whose samples do not exist: its key stays above every
// available one's.
constexpr int kNoSatd = 0x0FFFFFFF;

// The mode keys of a block (as the fused kernel gives them) through the
// kernels one by one, out of line: the block loop of the fused kernels
// stays small.
[[gnu::noinline]] uint32_t ModeKeysByKernels(const MbKernels &k, const uint8_t *orig, int sp, const uint8_t *dst, int rp,
                                             bool up, bool left, bool upleft, bool upright, int br, uint32_t modes,
                                             int predicted, int16_t res[9 * 16], int satd[9]) {
  const uint8_t *row_up = dst - rp;
  int16_t nb[kNbSize], wide[16];
  k.PredDataUp4x4Fct(row_up, row_up, nb, up, upright, br);
  k.PredDataLeft4x4Fct(dst - 1, rp, nb, row_up, left);
  k.IntraPred4x4DcFct(orig, sp, res, wide, nb, up, left);
  if (up) k.IntraPred4x4VertFct(wide, res, nb);
  if (left) k.IntraPred4x4HorFct(wide, res, nb);
  if (upleft) k.IntraPred4x4HorVertFct(wide, res, nb);
  k.Satd4x4x9Fct(res, satd);
  for (uint32_t m = ~modes & 0x1FFu; m; m &= m - 1) satd[__builtin_ctz(m)] = kNoSatd;
  const int saved = satd[predicted];
  satd[predicted] = kNoSatd;
  uint32_t key = UINT32_MAX;
#pragma GCC unroll 9
  for (int m = 0; m < 9; ++m) {
    const uint32_t km = static_cast<uint32_t>((satd[m] + 1) >> 1) << 4 | static_cast<uint32_t>(m);
    key = km < key ? km : key;
  }
  if (key >> 4 == (kNoSatd + 1) >> 1) key = UINT32_MAX;
  satd[predicted] = saved;
  return key;
}

// Transform, quantisation and reconstruction of a block by the separate kernels.
[[gnu::noinline]] int CodeBlockByKernels(const MbKernels &k, const uint8_t *orig, int sp, const uint8_t *pred, int pp,
                                         const Quant4x4Rows &rows, int32_t lev[16], uint8_t *dst, int rp) {
  int32_t w[16], d[16];
  k.Fdct4x4I32Fct(orig, sp, pred, pp, w);
  const int coded = k.QuantDequant4x4I32Fct(w, rows, 0, lev, d);
  k.IdctAdd4x4I32Fct(d, pred, dst, pp, rp);
  return coded;
}

// Intra 4x4 luma, block by block in decoding order (each block predicts
// from the reconstruction of the earlier ones). Returns the cost and leaves
// the lists (none when l is null: a cost alone), the modes and the
// reconstruction of the whole luma, or stops (-1) as soon as the running
// cost passes `limit`: the picture's reconstruction and mode map of the
// macroblock are then partly written.
int64_t CodeIntra4x4(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *l, int *cbp_luma, int64_t limit) {
  const int qp = io->qp, rem = qp % 6;
  Quant4x4Rows rows =
      Rows4x4(Scales(io).level_scale4[0][rem], Scales(io).inv_level_scale4[0][rem], Offsets4(io, 0, qp), qp);
  const MbKernels &k = Kernels(io);
  Quant4x4Halves halves;
  rows.halves = &halves;
  const bool cip = io->fp && io->fp->constrained_intra_pred;
  const bool intra_c = mb->avail_c && mb->mb_c && (!cip || IsIntraType(mb->mb_c->mb_type));
  uint8_t best_pred[256];
  // Residuals of the nine modes of a block (those of its missing modes as
  // an earlier block left them), or with the fused kernel their predictions.
  int16_t res[9 * 16];
  const IntraPred4x4AllFn all9 = k.IntraPred4x4AllFct;
  // Blocks on the missing sides of the macroblock form their few modes alone.
  const IntraPred4x4AllFn edge9 = k.IntraPred4x4EdgeFct ? k.IntraPred4x4EdgeFct : all9;
  if (!all9) std::memset(res, 0, sizeof res);
  uint8_t pred9[9 * 16];
  // The fields in locals: the stores of the loop could alias io for the compiler.
  const uint8_t *const src0 = io->src[0];
  const int sp = io->src_pitch[0];
  uint8_t *const rec0 = io->rec[0];
  const int rp = io->rec_pitch[0];
  int8_t *const modes0 = io->modes;
  const int ms = io->mode_stride;
  const int64_t lambda = io->lambda32;
  // Bit blk: the block's upper, left, upper-left and upper-right samples
  // exist. Blocks 0, 1, 4, 5 form the top row, 0, 2, 8, 10 the left
  // column; UpperRightAvailable4x4 by block: the top row's from the
  // neighbours, inside the macroblock those of blocks 2, 6, 8, 9, 10, 12
  // and 14 (the others' upper right lies outside or is coded later).
  const uint32_t up_mask = io->avail_up ? 0xFFFFu : 0xFFFFu & ~0x0033u;
  const uint32_t left_mask = io->avail_left ? 0xFFFFu : 0xFFFFu & ~0x0505u;
  const uint32_t upleft_mask = up_mask & left_mask & (io->avail_upleft ? 0xFFFFu : 0xFFFEu);
  const uint32_t upright_mask = up_mask & (0x5744u | (mb->intra_avail_b ? 0x0013u : 0u) | (intra_c ? 0x0020u : 0u));
  int64_t total = 24 * lambda;
  *cbp_luma = 0;
  for (int blk = 0; blk < 16; ++blk) {
    const int i8 = blk >> 2, i4 = blk & 3;
    const int bc = kLumaBlockCol[blk], br = kLumaBlockRow[blk];
    const int x = 4 * bc, y = 4 * br;
    const bool up = up_mask >> blk & 1, left = left_mask >> blk & 1, upleft = upleft_mask >> blk & 1;
    const bool upright = upright_mask >> blk & 1;
    // Predicted mode: the smaller of the left and upper modes, DC when one
    // of them lies outside the slice.
    int8_t *mode_at = modes0 + br * ms + bc;
    const int ma = left ? mode_at[-1] : -1, mb_ = up ? mode_at[-ms] : -1;
    const int predicted = (ma < 0 || mb_ < 0) ? 2 : (ma < mb_ ? ma : mb_);
    // Residuals of every mode whose samples exist, from the reconstruction
    // (the row above and the column left of the block, unfiltered).
    const uint8_t *orig = src0 + y * sp + x;
    uint8_t *dst = rec0 + y * rp + x;
    // The modes whose samples exist (bit m for mode m): DC always, 0, 3 and
    // 7 with the upper samples, 1 and 8 with the left ones, 4 to 6 with
    // all; with the upper-left sample every mode is available.
    const uint32_t modes = 0x004u | (up ? 0x089u : 0u) | (left ? 0x102u : 0u) | (upleft ? 0x070u : 0u);
    // All nine in one pass; those of missing modes are meaningless.
    // In mode order, the first strictly lowest cost wins. The modes other
    // than the predicted one all cost 4 lambda: the least of their keys
    // (halved SATD) x 16 + mode is their first lowest.
    int satd[9];
    uint32_t key;
    if (all9) {
      key = (up && left ? all9 : edge9)(orig, sp, dst, rp,
                                        (up ? kAvailUp : 0) | (upright ? kAvailUpRight : 0) | (left ? kAvailLeft : 0),
                                        (~modes & 0x1FFu) | 1u << predicted, pred9, satd);
    } else {
      key = ModeKeysByKernels(k, orig, sp, dst, rp, up, left, upleft, upright, br, modes, predicted, res, satd);
    }
    const int satd_predicted = satd[predicted];
    int best_mode = static_cast<int>(key & 15);
    int64_t best = key == UINT32_MAX ? INT64_MAX : 32 * static_cast<int64_t>(key >> 4) + 4 * lambda;
    if (modes >> predicted & 1) {
      const int64_t cost = 32 * static_cast<int64_t>((satd_predicted + 1) >> 1) + lambda;
      if (cost < best || (cost == best && predicted < best_mode)) {
        best = cost;
        best_mode = predicted;
      }
    }
    // Every block still to come costs at least lambda: a total that cannot
    // stay within the limit stops here.
    if (limit < total + best + (15 - blk) * lambda) return -1;
    const uint8_t *pred = pred9 + 16 * best_mode;
    int pp = 4;
    if (!all9) {
      pred = best_pred + 16 * y + x;
      pp = 16;
      k.CalcPrediction4x4Fct(orig, best_pred + 16 * y + x, res + 16 * best_mode, sp, 3 * sp);
    }
    total += best;
    *mode_at = static_cast<int8_t>(best_mode);
    mb->i4_rem[blk] = static_cast<int8_t>(best_mode == predicted ? -1 : best_mode < predicted ? best_mode : best_mode - 1);
    int32_t lev[16];
    int coded;
    if (k.CodeBlock4x4Fct)
      coded = k.CodeBlock4x4Fct(orig, sp, pred, pp, rows, lev, dst, rp);
    else
      coded = CodeBlockByKernels(k, orig, sp, pred, pp, rows, lev, dst, rp);
    if (coded) *cbp_luma |= 1 << i8;
    if (l) {
      // The levels (at most kCavlcMaxLevel) in 16 bits: the list from their scan bits.
      int16_t lev16[16];
      for (int r = 0; r < 16; r += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lev16 + r),
                         _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lev + r)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(lev + r + 4))));
      MakeCoeffList4x4(lev16, 0, l->luma_level[i8][i4], l->luma_run[i8][i4]);
    }
  }
  return total;
}

void SetModes(const intra_mb_io *io, int mode) {
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) io->modes[r * io->mode_stride + k] = static_cast<int8_t>(mode);
}

}  // namespace

bool ModeDecisionAndCost_Intra8x8(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *l, uint8_t rec[256],
                                  int64_t *best, int *cbp_luma) {
  const int qp = io->qp, per = qp / 6, rem = qp % 6;
  const int qshift = 16 + per;
  const int32_t *q8 = Scales(io).level_scale8[0][rem], *dq8 = Scales(io).inv_level_scale8[0][rem];
  int32_t round[64];
  for (int pos = 0; pos < 64; ++pos) round[pos] = io->offsets ? io->offsets->offset8[0][0][qp][pos] : (1 << qshift) / 3;
  uint8_t left_col[16];
  for (int y = 0; y < 16; ++y) left_col[y] = io->rec[0][y * io->rec_pitch[0] - 1];
  const IntraSources src{io->rec[0] - io->rec_pitch[0], left_col, rec, 16};
  const int64_t lambda = io->lambda32;
  int64_t total = 6 * lambda;
  int cbp = 0;
  uint32_t coded = 0;
  for (int b = 0; b < 4; ++b) {
    const int x = 8 * (b & 1), y = 8 * (b >> 1);
    const bool up = y == 8 || mb->intra_avail_b;
    const bool left = x == 8 || mb->intra_avail_a;
    const bool upleft = (x == 0 && y == 0) ? mb->intra_avail_d : x == 0 ? mb->intra_avail_a
                        : y == 0                 ? mb->intra_avail_b
                                                 : true;
    // Predicted mode from the 4x4 blocks left of the block's top row and
    // above its left column; DC when either lies outside the slice.
    int8_t *mode_at = io->modes + (y / 4) * io->mode_stride + x / 4;
    const int ma = left ? mode_at[-1] : -1, mb_ = up ? mode_at[-io->mode_stride] : -1;
    const int predicted = (ma < 0 || mb_ < 0) ? 2 : (ma < mb_ ? ma : mb_);
    const uint8_t *orig = io->src[0] + y * io->src_pitch[0] + x;
    uint8_t pred[64], best_pred[64];
    int best_mode = 2;
    int64_t best_cost = INT64_MAX;
    for (int mode = 0; mode < 9; ++mode) {
      const bool needs_up = mode == 0 || mode == 3 || mode == 7;
      const bool needs_left = mode == 1 || mode == 8;
      const bool needs_all = mode >= 4 && mode <= 6;
      if ((needs_up && !up) || (needs_left && !left) || (needs_all && !(up && left && upleft))) continue;
      LumaPredictionIntra_8x8(mb, io->fp, src, x, y, mode, pred);
      const int64_t cost = 32 * static_cast<int64_t>((io->satd8(orig, io->src_pitch[0], pred, 8) + 2) >> 2) +
                           lambda * (mode == predicted ? 1 : 4);
      if (cost < best_cost) {
        best_cost = cost;
        best_mode = mode;
        std::memcpy(best_pred, pred, sizeof pred);
      }
    }
    if (total + best_cost >= *best) return false;
    total += best_cost;
    mb->i8_mode[b] = static_cast<uint8_t>(best_mode);
    mb->i8_pred[b] = static_cast<uint8_t>(predicted);
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 2; ++k) mode_at[r * io->mode_stride + k] = static_cast<int8_t>(best_mode);
    int32_t coef[64];
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) coef[8 * r + k] = orig[r * io->src_pitch[0] + k] - best_pred[8 * r + k];
    DCT_8x8(coef);
    int cost = 0;
    uint8_t *dst = rec + 16 * y + x;
    if (QuantDequant_8x8_CAVLC(coef, q8, dq8, round, per, qshift, kCoeffCost8x8[1],
                               l->luma8_level[b], l->luma8_run[b], &cost)) {
      IdctAdd_8x8_dec_intra(coef, best_pred, dst, 16);
      cbp |= 1 << b;
      coded |= 1u << b;
    } else {
      for (int r = 0; r < 8; ++r) std::memcpy(dst + 16 * r, best_pred + 8 * r, 8);
    }
  }
  if (total > *best) return false;
  *best = total;
  mb->coded8x8 = coded;
  *cbp_luma = cbp;
  return true;
}

void EncodeMbIntra(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists, bool intra16) {
  // Intra 16x16 sets the cost to beat; Intra 4x4 and then Intra 8x8 give up
  // as soon as they cannot beat the best so far.
  uint8_t pred16[256];
  int mode16 = 2;
  int64_t best = intra16 ? ChooseIntra16x16(io, &mode16, pred16) : kIntraCostNone;
  mb->mb_type = kI16x16;
  mb->transform_8x8 = 0;
  int luma_cbp = 0;
  const int64_t cost4 = CodeIntra4x4(io, mb, lists, &luma_cbp, best);
  if (cost4 >= 0) {
    mb->mb_type = kI4x4;
    best = cost4;
  }
  if (io->intra8x8) {
    int8_t modes4[16];
    for (int r = 0; r < 4; ++r) std::memcpy(modes4 + 4 * r, io->modes + r * io->mode_stride, 4);
    uint8_t rec8[256];
    int cbp8 = 0;
    if (ModeDecisionAndCost_Intra8x8(io, mb, lists, rec8, &best, &cbp8)) {
      mb->mb_type = kI8x8;
      mb->transform_8x8 = 1;
      luma_cbp = cbp8;
      for (int r = 0; r < 16; ++r) std::memcpy(io->rec[0] + r * io->rec_pitch[0], rec8 + 16 * r, 16);
    } else {
      for (int r = 0; r < 4; ++r) std::memcpy(io->modes + r * io->mode_stride, modes4 + 4 * r, 4);
    }
  }
  if (mb->mb_type == kI16x16) {
    mb->i16mode = mode16;
    SetModes(io, 2);
    luma_cbp = CodeLuma16x16(io, pred16, lists) ? 15 : 0;
  }
  mb->cbp = luma_cbp | (CodeChromaIntra(io, mb, lists) << 4);
  mb->delta_quant = 0;
}

int64_t IntraCostBelow(const intra_mb_io *io, macroblock *mb, int64_t best, bool intra16) {
  int64_t found = -1;
  if (intra16) {
    int mode = 2;
    // Only whether some intra cost is below best counts: this one is. The
    // modes give up at best, which leaves a cost below it as it is.
    const int bound = best < kIntraCostNone ? static_cast<int>(best) : kIntraCostNone;
    const int64_t c16 = ChooseIntra16x16(io, &mode, nullptr, bound);
    if (c16 < best) return c16;
  }
  // Intra 4x4 codes block after block into its own picture of the
  // macroblock: the row above (with the four samples above-right) and the
  // left column are copied, the picture stays as it is.
  constexpr int kPitch = 32;
  // Only the row above and the left column are read before the blocks
  // write them; a missing row reads 128, a missing column is not read.
  uint8_t local[17 * kPitch];
  std::memset(local, 128, kPitch);
  uint8_t *origin = local + kPitch + 1;
  const uint8_t *rec = io->rec[0];
  const int rp = io->rec_pitch[0];
  if (io->avail_up) std::memcpy(origin - kPitch, rec - rp, 20);
  if (io->avail_upleft) origin[-kPitch - 1] = rec[-rp - 1];
  if (io->avail_left)
    for (int y = 0; y < 16; ++y) origin[y * kPitch - 1] = rec[y * rp - 1];
  intra_mb_io local_io = *io;
  local_io.rec[0] = origin;
  local_io.rec_pitch[0] = kPitch;
  int8_t modes[16];
  for (int r = 0; r < 4; ++r) std::memcpy(modes + 4 * r, io->modes + r * io->mode_stride, 4);
  cavlc_mb_lists scratch;
  int cbp = 0;
  const int64_t c4 = CodeIntra4x4(&local_io, mb, nullptr, &cbp, best);
  if (c4 >= 0) found = best = c4;
  if (io->intra8x8) {
    for (int r = 0; r < 4; ++r) std::memcpy(io->modes + r * io->mode_stride, modes + 4 * r, 4);
    uint8_t rec8[256];
    if (ModeDecisionAndCost_Intra8x8(io, mb, &scratch, rec8, &best, &cbp)) found = best;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(io->modes + r * io->mode_stride, modes + 4 * r, 4);
  return found;
}

void EncodeMbIntra16x16(const intra_mb_io *io, macroblock *mb, cavlc_mb_lists *lists) {
  uint8_t pred[256];
  int mode = 2;
  ChooseIntra16x16(io, &mode, pred);
  const bool ac = CodeLuma16x16(io, pred, lists);
  const int chroma = CodeChromaIntra(io, mb, lists);
  mb->i16mode = mode;
  mb->cbp = (ac ? 15 : 0) | (chroma << 4);
  mb->delta_quant = 0;
}

}  // namespace vexa
