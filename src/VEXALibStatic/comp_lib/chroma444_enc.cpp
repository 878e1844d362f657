#include "chroma444_enc.h"

#include <cstdlib>
#include <cstring>

#include "intra_enc.h"
#include "q_matrix.h"
#include "transform_core.h"

namespace vexa {

void TransformChroma_YUV444(const MbKernels &k, const uint8_t *src, int src_pitch, const uint8_t *pred,
                            const chroma444_quant &q, chroma444_levels *l) {
  const int per = q.qpc / 6, shift = 15 + per;
  const Quant4x4Rows rows{q.mf, q.ls, q.offsets, (1 << shift) / q.fraction, shift, per, kCavlcMaxLevel};
  // The DC coefficients in the macroblock layout the DC slot reads.
  int16_t dcs[256] = {};
  l->any_ac = false;
  for (int b = 0; b < 16; ++b) {
    const int r = b >> 2, c = b & 3;
    int32_t w[16], lev[16];
    k.Fdct4x4I32Fct(src + 4 * r * src_pitch + 4 * c, src_pitch, pred + 64 * r + 4 * c, 16, w);
    dcs[kMbBlockOffset[r][c]] = static_cast<int16_t>(w[0]);
    l->any_ac |= k.QuantDequant4x4I32Fct(w, rows, 1, lev, l->d[b]) != 0;
    for (int i = 0; i < 16; ++i) l->ac[b][i] = static_cast<int16_t>(lev[i]);
  }
  int16_t dch[16];
  k.DctDcChromaFct(dcs, dch);
  // DC as Intra 16x16 luma: twice the offset of position 0, one more shift,
  // the flat scale whatever the list.
  const int dshift = 16 + per;
  const int64_t doff = q.offsets ? 2 * static_cast<int64_t>(q.offsets[0]) : 2 * static_cast<int64_t>((1 << shift) / q.fraction);
  const int64_t dc_mf = FlatScaleTables().level_scale4[0][q.qpc % 6][0];
  l->any_dc = false;
  for (int i = 0; i < 16; ++i) {
    const int m = static_cast<int>((static_cast<int64_t>(std::abs(dch[i])) * dc_mf + doff) >> dshift);
    l->dc[i] = static_cast<int16_t>(ClampLevel(dch[i] < 0 ? -m : m));
    l->any_dc |= l->dc[i] != 0;
  }
}

void ReconstructChroma_YUV444(const MbKernels &k, const chroma444_levels &l, const chroma444_quant &q, int pattern,
                              int comp, const uint8_t *pred, uint8_t *rec, int rec_pitch, cavlc_mb_lists *lists) {
  const int per = q.qpc / 6;
  if (pattern) MakeCoeffList4x4(l.dc, 0, lists->chroma_dc_level[comp], lists->chroma_dc_run[comp]);
  int32_t dcl[16], dcr[16];
  for (int i = 0; i < 16; ++i) dcl[i] = pattern ? l.dc[i] : 0;
  vexa_detail::Hadamard4x4(dcl, dcr);
  const int64_t ls = FlatScaleTables().inv_level_scale4[0][q.qpc % 6][0];
  for (int b = 0; b < 16; ++b) {
    const int r = b >> 2, c = b & 3;
    // Lists by 8x8 quadrant and 4x4 block, as the writer takes them.
    const int g = 4 * comp + (r >> 1) * 2 + (c >> 1), i4 = (r & 1) * 2 + (c & 1);
    int32_t d[16];
    if (pattern == 2) {
      MakeCoeffList4x4(l.ac[b], 1, lists->chroma_ac_level[g][i4], lists->chroma_ac_run[g][i4]);
      std::memcpy(d, l.d[b], sizeof d);
    } else {
      std::memset(d, 0, sizeof d);
    }
    // The DC scaling of H.264 8.5.10 with flat weights, as for Intra 16x16 luma.
    d[0] = static_cast<int32_t>(per >= 6 ? dcr[b] * ls * (int64_t{1} << (per - 6))
                                         : (dcr[b] * ls + (int64_t{1} << (5 - per))) >> (6 - per));
    k.IdctAdd4x4I32Fct(d, pred + 64 * r + 4 * c, rec + 4 * r * rec_pitch + 4 * c, 16, rec_pitch);
  }
}

}  // namespace vexa
