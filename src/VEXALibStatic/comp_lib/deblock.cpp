#include "deblock.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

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
  // Counts of 0..64 packed to bytes with saturation keep zero and non-zero apart.
  auto ld = [nz](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(nz + i)); };
  const __m128i b = _mm_packs_epi16(_mm_packs_epi32(ld(0), ld(4)), _mm_packs_epi32(ld(8), ld(12)));
  uint32_t m = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()))) & 0xFFFFu;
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

// The 4x4 bit matrix with bit 4 * row + column transposed.
inline uint32_t Transpose4x4(uint32_t x) {
  uint32_t t = (x ^ (x >> 3)) & 0x0A0Au;
  x ^= t ^ (t << 3);
  t = (x ^ (x >> 6)) & 0x00CCu;
  return x ^ t ^ (t << 6);
}

inline bool MotionDiffers(int32_t ra, int32_t rb, int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
  return ra != rb || uint32_t(xa - xb + 3) > 6u || uint32_t(ya - yb + 3) > 6u;
}

// Segments whose two blocks differ in reference picture or by a vector of 4
// quarter samples or more, bit 4 * edge + segment: across the vertical edges
// (*vert; segment = block row) and the horizontal ones (*horz; segment =
// block column). The picture maps hold the neighbours' blocks beside the
// macroblock, and their border keeps the reads inside.
void MotionEdges(const frameparam *fp, const macroblock *mb, bool one_motion, uint32_t *vert, uint32_t *horz) {
  const int bx = 4 * mb->mb_x, by = 4 * mb->mb_y;
  uint32_t v = 0, h = 0;
  const int32_t *r0 = fp->ref_pic[by - 1] + bx, *x0 = fp->mv[0][by - 1] + bx, *y0 = fp->mv[1][by - 1] + bx;
  for (int g = 0; g < 4; ++g) {
    const int32_t *r = fp->ref_pic[by + g] + bx, *x = fp->mv[0][by + g] + bx, *y = fp->mv[1][by + g] + bx;
    const int edges = one_motion ? 1 : 4;
    for (int e = 0; e < edges; ++e)
      v |= uint32_t(MotionDiffers(r[e - 1], r[e], x[e - 1], x[e], y[e - 1], y[e])) << (4 * e + g);
    if (g == 0 || !one_motion)
      for (int i = 0; i < 4; ++i)
        h |= uint32_t(MotionDiffers(r0[i], r[i], x0[i], x[i], y0[i], y[i])) << (4 * g + i);
    r0 = r;
    x0 = x;
    y0 = y;
  }
  *vert = v;
  *horz = h;
}

// One edge: its segments of bS 2 and bS 1 (bit = segment), or intra (bS 4
// on a macroblock edge, 3 inside).
struct EdgeStrength {
  uint8_t bs2, bs1, intra;
};

// Edge thresholds of one plane for an average QP.
struct EdgeLimits {
  int alpha, beta;
  const uint8_t *tc0;  // by bS - 1
};
inline EdgeLimits Limits(int qpav, const slice_t *s) {
  const int ia = Clip3(0, 51, qpav + s->alpha_offset), ib = Clip3(0, 51, qpav + s->beta_offset);
  return EdgeLimits{kDeblockAlpha[ia], kDeblockBeta[ib], kDeblockTc0[ia]};
}

// Bytes 0xFF where the nibble has its bits.
constexpr uint32_t kNibbleBytes[16] = {
    0x00000000u, 0x000000FFu, 0x0000FF00u, 0x0000FFFFu, 0x00FF0000u, 0x00FF00FFu, 0x00FFFF00u, 0x00FFFFFFu,
    0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FFFFu, 0xFFFF0000u, 0xFFFF00FFu, 0xFFFFFF00u, 0xFFFFFFFFu};

// tc0 of the four segments, -1 where bS is 0 (a non-intra edge or an inner one).
inline void SegmentTc(const EdgeLimits &l, const EdgeStrength &b, int8_t tc[4]) {
  const uint32_t rep = 0x01010101u;
  const uint32_t w = b.intra ? l.tc0[2] * rep
                             : (kNibbleBytes[b.bs2] & (l.tc0[1] * rep)) | (kNibbleBytes[b.bs1] & (l.tc0[0] * rep)) |
                                   kNibbleBytes[15 & ~(b.bs2 | b.bs1)];
  for (int g = 0; g < 4; ++g) tc[g] = int8_t(uint8_t(w >> (8 * g)));
}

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
  const bool q_intra = IsIntraType(mb->mb_type);
  // Kept for the right and lower neighbours even when this slice is unfiltered.
  mb->nz_mask = q_intra ? 0xFFFF : NzMask(fp, mb);
  if (s->disable_deblocking_filter_idc == 1) return;
  const DeblockKernels *k = KernelsFor(fp->cpu_caps);
  const int w = fp->mb_width, x = fp->mb_x, y = fp->mb_y;
  // Neighbours decoded earlier in this picture (any slice).
  const macroblock *nb[2] = {nullptr, nullptr};  // left, top
  if (x > 0) {
    const macroblock *m = c->mbs + ((y & 1) ? w : 0) + x - 1;
    if (m->mb_addr == mb->mb_addr - 1 && m->slice_nr != 0xFFFFFFFFu) nb[0] = m;
  }
  if (y > 0) {
    const macroblock *m = c->mbs + ((y & 1) ? 0 : w) + x;
    if (m->mb_addr == mb->mb_addr - w && m->slice_nr != 0xFFFFFFFFu) nb[1] = m;
  }
  if (s->disable_deblocking_filter_idc == 2) {
    if (nb[0] && nb[0]->slice_nr != mb->slice_nr) nb[0] = nullptr;
    if (nb[1] && nb[1]->slice_nr != mb->slice_nr) nb[1] = nullptr;
  }
  // Strengths of every edge ([direction][edge]); bit e of `active`: edge e
  // filters. Bit 4 * edge + segment of `coded`: a block on either side has
  // coefficients.
  EdgeStrength bs[2][4] = {};
  unsigned active[2] = {0, 0};
  if (q_intra) {
    for (int dir = 0; dir < 2; ++dir) {
      for (int e = 0; e < 4; ++e) bs[dir][e].intra = 1;
      active[dir] = nb[dir] ? 0xF : 0xE;
    }
  } else {
    uint32_t motion[2];
    MotionEdges(fp, mb, mb->mb_type == kPSkip || mb->mb_type == kP16x16, &motion[0], &motion[1]);
    const uint32_t nz = mb->nz_mask, nzt = Transpose4x4(nz);
    uint32_t coded[2] = {nzt | ((nzt << 4) & 0xFFF0u), nz | ((nz << 4) & 0xFFF0u)};
    if (nb[0]) coded[0] |= Transpose4x4(nb[0]->nz_mask) >> 12;
    if (nb[1]) coded[1] |= uint32_t(nb[1]->nz_mask) >> 12;
    for (int dir = 0; dir < 2; ++dir)
      for (int e = nb[dir] ? 0 : 1; e < 4; ++e) {
        EdgeStrength &b = bs[dir][e];
        if (e == 0 && IsIntraType(nb[dir]->mb_type)) {
          b.intra = 1;
        } else {
          b.bs2 = uint8_t((coded[dir] >> (4 * e)) & 15);
          b.bs1 = uint8_t((motion[dir] >> (4 * e)) & 15 & ~b.bs2);
          if (!(b.bs2 | b.bs1)) continue;
        }
        active[dir] |= 1u << e;
      }
  }
  if (!(active[0] | active[1])) return;
  // Luma: the macroblock with itself inside, with its neighbour on edge 0.
  const EdgeLimits inner = Limits(mb->qp, s);
  uint8_t *Y = c->fb.cur_y + fp->pix_y * fp->pitch + fp->pix_x;
  const int pitch = fp->pitch;
  const unsigned luma_edges = mb->transform_8x8 ? 0x5u : 0xFu;
  for (int dir = 0; dir < 2; ++dir) {
    const EdgeLimits outer = nb[dir] ? Limits((nb[dir]->qp + mb->qp + 1) >> 1, s) : inner;
    for (unsigned m = active[dir] & luma_edges; m; m &= m - 1) {
      const int e = __builtin_ctz(m);
      const EdgeLimits &l = e == 0 ? outer : inner;
      if (!l.alpha || !l.beta) continue;
      uint8_t *q = dir == 0 ? Y + 4 * e : Y + 4 * e * pitch;
      if (e == 0 && bs[dir][0].intra) {
        (dir == 0 ? k->LumaIntraV : k->LumaIntraH)(q, pitch, l.alpha, l.beta, nullptr);
        continue;
      }
      int8_t tc[4];
      SegmentTc(l, bs[dir][e], tc);
      (dir == 0 ? k->LumaV : k->LumaH)(q, pitch, l.alpha, l.beta, tc);
    }
  }
  // Chroma, U then V: 4:2:0 edges of 8 samples follow luma edges 0 and 2;
  // 4:4:4 has an edge of 16 samples at every luma edge (chroma keeps the 4x4
  // transform).
  const bool c444 = fp->chroma_format == 1;
  const unsigned chroma_edges = c444 ? 0xFu : 0x5u;
  const int cpitch = fp->pitch_c;
  for (int comp = 0; comp < 2; ++comp) {
    const int off = fp->chroma_qp_offset[comp];
    auto qpc = [off](const macroblock *m) { return int(kChromaQp[Clip3(0, 51, m->qp + off)]); };
    const int qc = qpc(mb);
    const EdgeLimits inner_c = Limits(qc, s);
    uint8_t *P = (comp ? c->fb.cur_v : c->fb.cur_u) + fp->pix_c_y * cpitch + fp->pix_c_x;
    for (int dir = 0; dir < 2; ++dir) {
      const EdgeLimits outer_c = nb[dir] ? Limits((qpc(nb[dir]) + qc + 1) >> 1, s) : inner_c;
      for (unsigned m = active[dir] & chroma_edges; m; m &= m - 1) {
        const int e = __builtin_ctz(m);
        const EdgeLimits &l = e == 0 ? outer_c : inner_c;
        if (!l.alpha || !l.beta) continue;
        const bool strong = e == 0 && bs[dir][0].intra;
        const DeblockEdgeFn edge = strong ? (dir == 0 ? k->ChromaIntraV : k->ChromaIntraH)
                                          : (dir == 0 ? k->ChromaV : k->ChromaH);
        int8_t tc[4] = {-1, -1, -1, -1};
        if (!strong) SegmentTc(l, bs[dir][e], tc);
        if (!c444) {
          edge(dir == 0 ? P + 2 * e : P + 2 * e * cpitch, cpitch, l.alpha, l.beta, tc);
          continue;
        }
        // Sixteen lines in two runs of the 8-line filter: line k takes the
        // strength of luma segment k / 4.
        uint8_t *q = dir == 0 ? P + 4 * e : P + 4 * e * cpitch;
        const int along = dir == 0 ? cpitch : 1;
        for (int half = 0; half < 2; ++half) {
          const int8_t t0 = tc[2 * half], t1 = tc[2 * half + 1];
          const int8_t tch[4] = {t0, t0, t1, t1};
          edge(q + 8 * half * along, cpitch, l.alpha, l.beta, tch);
        }
      }
    }
  }
}

}  // namespace vexa
