#include "deblock.h"

#include <cstdlib>

#include "cpu.h"
#include "deblock_tables.h"
#include "scan_tables.h"

namespace vexa {

namespace {

inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline uint8_t Clip1(int v) { return uint8_t(Clip3(0, 255, v)); }

// Filters one line of samples across an edge: p[-k * step] and q[k * step].
void FilterLine(uint8_t *q, int step, int bs, int alpha, int beta, int tc0, bool chroma) {
  uint8_t *p = q - step;
  const int p0 = p[0], p1 = p[-step], q0 = q[0], q1 = q[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  if (chroma) {
    if (bs < 4) {
      const int tc = tc0 + 1;
      const int d = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
      p[0] = Clip1(p0 + d);
      q[0] = Clip1(q0 - d);
    } else {
      p[0] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
      q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int p2 = p[-2 * step], q2 = q[2 * step];
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bs < 4) {
    const int tc = tc0 + (ap < beta) + (aq < beta);
    const int d = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    p[0] = Clip1(p0 + d);
    q[0] = Clip1(q0 - d);
    if (ap < beta) p[-step] = uint8_t(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
    if (aq < beta) q[step] = uint8_t(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
    return;
  }
  const int p3 = p[-3 * step], q3 = q[3 * step];
  const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (ap < beta && small) {
    p[0] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    p[-step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
    p[-2 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    p[0] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq < beta && small) {
    q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    q[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
    q[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// One edge of `lines` lines through FilterLine; group g covers lines
// g * per .. g * per + per - 1.
void Edge(uint8_t *pix, int across, int along, int alpha, int beta, const int8_t *tc0, int lines,
          int per, bool chroma, bool intra) {
  for (int k = 0; k < lines; ++k) {
    const int t = intra ? 0 : tc0[k / per];
    if (t < 0) continue;
    FilterLine(pix + k * along, across, intra ? 4 : 1, alpha, beta, t, chroma);
  }
}

// Bit 4*row+col: 4x4 luma block with coefficients; with the 8x8 transform
// the whole 8x8 block counts.
uint16_t NzMask(const frameparam *fp, const macroblock *mb) {
  const int32_t *nz = fp->nz_coeff + mb->mb_addr * fp->nz_per_mb;
  uint32_t m = 0;
  for (int i = 0; i < 16; ++i) m |= uint32_t(nz[i] != 0) << i;
  if (mb->transform_8x8) {
    uint32_t q = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
      const uint32_t bits = 0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8);
      if (m & bits) q |= bits;
    }
    m = q;
  }
  return uint16_t(m);
}

// bS 0..2 of the inter edge between p's block (pbx, pby) and q's (qbx, qby).
int InterStrength(const frameparam *fp, const macroblock *p, const macroblock *q, int pbx, int pby,
                  int qbx, int qby) {
  if (((p->nz_mask >> (pby * 4 + pbx)) & 1) || ((q->nz_mask >> (qby * 4 + qbx)) & 1)) return 2;
  const int px = p->mb_x * 4 + pbx, py = p->mb_y * 4 + pby;
  const int qx = q->mb_x * 4 + qbx, qy = q->mb_y * 4 + qby;
  if (fp->ref_pic[py][px] != fp->ref_pic[qy][qx]) return 1;
  if (std::abs(fp->mv[0][py][px] - fp->mv[0][qy][qx]) >= 4) return 1;
  if (std::abs(fp->mv[1][py][px] - fp->mv[1][qy][qx]) >= 4) return 1;
  return 0;
}

// Inner edges of one-partition macroblocks share their vector and reference.
bool OneMotion(const macroblock *mb) { return mb->mb_type == kPSkip || mb->mb_type == kP16x16; }

const DeblockKernels *KernelsFor(uint32_t caps) {
  static const DeblockKernels portable = [] {
    DeblockKernels t;
    InitDeblockKernels(0, &t);
    return t;
  }();
  static const DeblockKernels best = [] {
    DeblockKernels t;
    InitDeblockKernels(CPU_MMX | CPU_SSE | CPU_SSE2, &t);
    return t;
  }();
  constexpr uint32_t kSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
  return (caps & kSse2) == kSse2 ? &best : &portable;
}

}  // namespace

void DeblockLumaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, 1, stride, alpha, beta, tc0, 16, 4, false, false);
}
void DeblockLumaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, stride, 1, alpha, beta, tc0, 16, 4, false, false);
}
void DeblockLumaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, 1, stride, alpha, beta, tc0, 16, 4, false, true);
}
void DeblockLumaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, stride, 1, alpha, beta, tc0, 16, 4, false, true);
}
void DeblockChromaV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, 1, stride, alpha, beta, tc0, 8, 2, true, false);
}
void DeblockChromaH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, stride, 1, alpha, beta, tc0, 8, 2, true, false);
}
void DeblockChromaIntraV(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, 1, stride, alpha, beta, tc0, 8, 2, true, true);
}
void DeblockChromaIntraH(uint8_t *pix, int stride, int alpha, int beta, const int8_t *tc0) {
  Edge(pix, stride, 1, alpha, beta, tc0, 8, 2, true, true);
}

void InitDeblockKernels(uint32_t caps, DeblockKernels *t) {
  *t = DeblockKernels{DeblockLumaV,   DeblockLumaH,   DeblockLumaIntraV,   DeblockLumaIntraH,
                      DeblockChromaV, DeblockChromaH, DeblockChromaIntraV, DeblockChromaIntraH};
  constexpr uint32_t kSse2 = CPU_MMX | CPU_SSE | CPU_SSE2;
  if ((caps & kSse2) == kSse2)
    *t = DeblockKernels{DeblockLumaV_sse2,      DeblockLumaH_sse2,      DeblockLumaIntraV_sse2,
                        DeblockLumaIntraH_sse2, DeblockChromaV_sse2,    DeblockChromaH_sse2,
                        DeblockChromaIntraV_sse2, DeblockChromaIntraH_sse2};
}

void DeblockMb_dec(codec *c, macroblock *mb) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  // Kept for the right and lower neighbours even when this slice is unfiltered.
  mb->nz_mask = IsIntraType(mb->mb_type) ? 0xFFFF : NzMask(fp, mb);
  if (s->disable_deblocking_filter_idc == 1) return;
  const DeblockKernels *k = KernelsFor(fp->cpu_caps);
  const int w = fp->mb_width, x = fp->mb_x, y = fp->mb_y;
  // Neighbours decoded earlier in this picture (any slice).
  const macroblock *left = nullptr, *top = nullptr;
  if (x > 0) {
    const macroblock *m = c->mbs + ((y & 1) ? w : 0) + x - 1;
    if (m->mb_addr == mb->mb_addr - 1 && m->slice_nr != 0xFFFFFFFFu) left = m;
  }
  if (y > 0) {
    const macroblock *m = c->mbs + ((y & 1) ? 0 : w) + x;
    if (m->mb_addr == mb->mb_addr - w && m->slice_nr != 0xFFFFFFFFu) top = m;
  }
  if (s->disable_deblocking_filter_idc == 2) {
    if (left && left->slice_nr != mb->slice_nr) left = nullptr;
    if (top && top->slice_nr != mb->slice_nr) top = nullptr;
  }
  uint8_t *Y = c->fb.cur_y + fp->pix_y * fp->pitch + fp->pix_x;
  uint8_t *U = c->fb.cur_u + fp->pix_c_y * fp->pitch_c + fp->pix_c_x;
  uint8_t *V = c->fb.cur_v + fp->pix_c_y * fp->pitch_c + fp->pix_c_x;
  const bool q_intra = IsIntraType(mb->mb_type);
  // 4:4:4 chroma has an edge of 16 samples at every luma edge, inner ones
  // included (chroma keeps the 4x4 transform); 4:2:0 chroma edges of 8
  // samples follow luma edges 0 and 2.
  const bool c444 = fp->chroma_format == 1;
  for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal edges
    const macroblock *nb = dir == 0 ? left : top;
    for (int e = 0; e < 4; ++e) {
      if (e == 0 && !nb) continue;
      const bool luma_edge = !(e & 1) || !mb->transform_8x8;
      const bool chroma_edge = c444 || !(e & 1);
      if (!luma_edge && !chroma_edge) continue;
      const macroblock *p = e == 0 ? nb : mb;
      int bs[4];
      const bool intra = q_intra || IsIntraType(p->mb_type);
      bool any = false;
      if (intra) {
        for (int g = 0; g < 4; ++g) bs[g] = e == 0 ? 4 : 3;
        any = true;
      } else if (e > 0 && OneMotion(mb)) {
        // Bit b of `coded`: block b or the one before it across the edge has
        // coefficients.
        const uint32_t coded = mb->nz_mask | (uint32_t(mb->nz_mask) << (dir == 0 ? 1 : 4));
        const uint32_t edge = dir == 0 ? 0x1111u << e : 0xFu << (4 * e);
        if (!(coded & edge)) continue;
        for (int g = 0; g < 4; ++g) bs[g] = (coded >> (dir == 0 ? g * 4 + e : e * 4 + g)) & 1 ? 2 : 0;
        any = true;
      } else {
        for (int g = 0; g < 4; ++g) {
          const int qbx = dir == 0 ? e : g, qby = dir == 0 ? g : e;
          const int pbx = dir == 0 ? (e == 0 ? 3 : e - 1) : g, pby = dir == 0 ? g : (e == 0 ? 3 : e - 1);
          bs[g] = InterStrength(fp, p, mb, pbx, pby, qbx, qby);
          any |= bs[g] != 0;
        }
      }
      if (!any) continue;
      const bool strong = bs[0] == 4;
      // Luma
      const int qpav = (p->qp + mb->qp + 1) >> 1;
      const int ia = Clip3(0, 51, qpav + s->alpha_offset), ib = Clip3(0, 51, qpav + s->beta_offset);
      const int alpha = kDeblockAlpha[ia], beta = kDeblockBeta[ib];
      int8_t tc[4];
      if (luma_edge && alpha && beta) {
        for (int g = 0; g < 4; ++g) tc[g] = int8_t(bs[g] && !strong ? kDeblockTc0[ia][bs[g] - 1] : -1);
        uint8_t *q = dir == 0 ? Y + 4 * e : Y + 4 * e * fp->pitch;
        if (strong)
          (dir == 0 ? k->LumaIntraV : k->LumaIntraH)(q, fp->pitch, alpha, beta, tc);
        else
          (dir == 0 ? k->LumaV : k->LumaH)(q, fp->pitch, alpha, beta, tc);
      }
      if (!chroma_edge) continue;
      for (int comp = 0; comp < 2; ++comp) {
        auto qpc = [&](const macroblock *m) {
          return int(kChromaQp[Clip3(0, 51, m->qp + fp->chroma_qp_offset[comp])]);
        };
        const int cav = (qpc(p) + qpc(mb) + 1) >> 1;
        const int ca = Clip3(0, 51, cav + s->alpha_offset), cb = Clip3(0, 51, cav + s->beta_offset);
        const int calpha = kDeblockAlpha[ca], cbeta = kDeblockBeta[cb];
        if (!calpha || !cbeta) continue;
        for (int g = 0; g < 4; ++g) tc[g] = int8_t(bs[g] && !strong ? kDeblockTc0[ca][bs[g] - 1] : -1);
        uint8_t *P = comp ? V : U;
        const DeblockEdgeFn edge = strong ? (dir == 0 ? k->ChromaIntraV : k->ChromaIntraH)
                                          : (dir == 0 ? k->ChromaV : k->ChromaH);
        if (!c444) {
          edge(dir == 0 ? P + 2 * e : P + 2 * e * fp->pitch_c, fp->pitch_c, calpha, cbeta, tc);
          continue;
        }
        // Sixteen lines in two runs of the 8-line filter: line k takes the
        // strength of luma segment k / 4.
        uint8_t *q = dir == 0 ? P + 4 * e : P + 4 * e * fp->pitch_c;
        const int along = dir == 0 ? fp->pitch_c : 1;
        for (int half = 0; half < 2; ++half) {
          const int8_t t0 = tc[2 * half], t1 = tc[2 * half + 1];
          const int8_t tch[4] = {t0, t0, t1, t1};
          edge(q + 8 * half * along, fp->pitch_c, calpha, cbeta, tch);
        }
      }
    }
  }
}

}  // namespace vexa
