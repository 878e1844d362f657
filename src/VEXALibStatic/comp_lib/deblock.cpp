#include "deblock.h"

#include <cstdlib>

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

struct MbInfo {
  const macroblock *mb;
  int addr;
};

// Whether the 4x4 luma block (bx, by) of a macroblock carries coefficients;
// with the 8x8 transform the whole 8x8 block counts.
bool Coded(const frameparam *fp, const macroblock *mb, int bx, int by) {
  const int32_t *nz = fp->nz_coeff + mb->mb_addr * fp->nz_per_mb;
  if (mb->transform_8x8) {
    const int x0 = bx & ~1, y0 = by & ~1;
    return nz[y0 * 4 + x0] || nz[y0 * 4 + x0 + 1] || nz[(y0 + 1) * 4 + x0] || nz[(y0 + 1) * 4 + x0 + 1];
  }
  return nz[by * 4 + bx] != 0;
}

int Strength(const codec *c, const macroblock *p, const macroblock *q, int pbx, int pby, int qbx,
             int qby, bool mb_edge) {
  const frameparam *fp = &c->fp;
  if (IsIntraType(p->mb_type) || IsIntraType(q->mb_type)) return mb_edge ? 4 : 3;
  if (Coded(fp, p, pbx, pby) || Coded(fp, q, qbx, qby)) return 2;
  const int px = p->mb_x * 4 + pbx, py = p->mb_y * 4 + pby;
  const int qx = q->mb_x * 4 + qbx, qy = q->mb_y * 4 + qby;
  if (fp->ref_pic[py][px] != fp->ref_pic[qy][qx]) return 1;
  if (std::abs(fp->mv[0][py][px] - fp->mv[0][qy][qx]) >= 4) return 1;
  if (std::abs(fp->mv[1][py][px] - fp->mv[1][qy][qx]) >= 4) return 1;
  return 0;
}

}  // namespace

void DeblockMb_dec(codec *c, macroblock *mb) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  if (s->disable_deblocking_filter_idc == 1) return;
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
  for (int dir = 0; dir < 2; ++dir) {  // 0 vertical edges, 1 horizontal edges
    const macroblock *nb = dir == 0 ? left : top;
    for (int e = 0; e < 4; ++e) {
      if (e == 0 && !nb) continue;
      if (e > 0 && mb->transform_8x8 && (e & 1)) continue;
      const macroblock *p = e == 0 ? nb : mb;
      int bs[4];
      bool any = false;
      for (int k = 0; k < 4; ++k) {
        int qbx = dir == 0 ? e : k, qby = dir == 0 ? k : e;
        int pbx = dir == 0 ? (e == 0 ? 3 : e - 1) : k, pby = dir == 0 ? k : (e == 0 ? 3 : e - 1);
        bs[k] = Strength(c, p, mb, pbx, pby, qbx, qby, e == 0);
        any |= bs[k] != 0;
      }
      if (!any) continue;
      // Luma
      const int qpav = (p->qp + mb->qp + 1) >> 1;
      const int ia = Clip3(0, 51, qpav + s->alpha_offset), ib = Clip3(0, 51, qpav + s->beta_offset);
      const int alpha = kDeblockAlpha[ia], beta = kDeblockBeta[ib];
      for (int k = 0; k < 16; ++k) {
        const int b = bs[k >> 2];
        if (!b) continue;
        uint8_t *q = dir == 0 ? Y + k * fp->pitch + 4 * e : Y + 4 * e * fp->pitch + k;
        FilterLine(q, dir == 0 ? 1 : fp->pitch, b, alpha, beta, b < 4 ? kDeblockTc0[ia][b - 1] : 0, false);
      }
      // Chroma edges 0 and 4 (4:2:0) follow luma edges 0 and 8.
      if (e & 1) continue;
      for (int comp = 0; comp < 2; ++comp) {
        auto qpc = [&](const macroblock *m) {
          return int(kChromaQp[Clip3(0, 51, m->qp + fp->chroma_qp_offset[comp])]);
        };
        const int cav = (qpc(p) + qpc(mb) + 1) >> 1;
        const int ca = Clip3(0, 51, cav + s->alpha_offset), cb = Clip3(0, 51, cav + s->beta_offset);
        const int calpha = kDeblockAlpha[ca], cbeta = kDeblockBeta[cb];
        uint8_t *P = comp ? V : U;
        for (int k = 0; k < 8; ++k) {
          const int b = bs[k >> 1];
          if (!b) continue;
          uint8_t *q = dir == 0 ? P + k * fp->pitch_c + 2 * e : P + 2 * e * fp->pitch_c + k;
          FilterLine(q, dir == 0 ? 1 : fp->pitch_c, b, calpha, cbeta,
                     b < 4 ? kDeblockTc0[ca][b - 1] : 0, true);
        }
      }
    }
  }
}

}  // namespace vexa
