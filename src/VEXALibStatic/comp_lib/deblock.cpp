#include "deblock.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cpu.h"
#include "deblock_tables.h"
#include "kernel_gates.h"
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
[[gnu::always_inline]] inline uint16_t NzMask(const frameparam *fp, const macroblock *mb) {
  const int32_t *nz = fp->nz_coeff + (mb->mb_addr & ~fp->nz_ring_off) * fp->nz_per_mb;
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

// Lanes whose two blocks differ in reference picture or by a vector of 4
// quarter samples or more (the wrapped difference leaves -3..3).
inline __m128i MotionDiffers(__m128i ra, __m128i rb, __m128i xa, __m128i xb, __m128i ya, __m128i yb) {
  const __m128i three = _mm_set1_epi32(3), minus3 = _mm_set1_epi32(-3);
  const __m128i dx = _mm_sub_epi32(xa, xb), dy = _mm_sub_epi32(ya, yb);
  const __m128i far = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(dx, three), _mm_cmplt_epi32(dx, minus3)),
                                   _mm_or_si128(_mm_cmpgt_epi32(dy, three), _mm_cmplt_epi32(dy, minus3)));
  return _mm_or_si128(far, _mm_andnot_si128(_mm_cmpeq_epi32(ra, rb), _mm_set1_epi32(-1)));
}
inline __m128i Load4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline unsigned LaneBits(__m128i m) { return unsigned(_mm_movemask_ps(_mm_castsi128_ps(m))); }

// Bit e of a nibble to bit 4 * e.
constexpr uint16_t kSpreadNibble[16] = {0x0000, 0x0001, 0x0010, 0x0011, 0x0100, 0x0101, 0x0110, 0x0111,
                                        0x1000, 0x1001, 0x1010, 0x1011, 0x1100, 0x1101, 0x1110, 0x1111};

// Segments whose two blocks differ in reference picture or by a vector of 4
// quarter samples or more, bit 4 * edge + segment: across the vertical edges
// (*vert; segment = block row) and the horizontal ones (*horz; segment =
// block column). The picture maps hold the neighbours' blocks beside the
// macroblock, and their border keeps the reads inside.
void MotionEdges(const frameparam *fp, const macroblock *mb, uint32_t *vert, uint32_t *horz) {
  const int bx = 4 * mb->mb_x, by = 4 * mb->mb_y;
  const __m128i three = _mm_set1_epi16(3), zero = _mm_setzero_si128();
  // Lanes of 4 or more: the differences saturated to 16 bits keep -3..3 and
  // leave everything else outside.
  auto far = [three, zero](__m128i d) { return _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_subs_epi16(zero, d)), three); };
  uint32_t v = 0, h = 0;
  __m128i ru = Load4(fp->ref_pic[by - 1] + bx), xu = Load4(fp->mv[0][by - 1] + bx),
          yu = Load4(fp->mv[1][by - 1] + bx);  // the row above
  for (int g = 0; g < 4; ++g) {
    const int32_t *r = fp->ref_pic[by + g] + bx, *x = fp->mv[0][by + g] + bx, *y = fp->mv[1][by + g] + bx;
    const __m128i rc = Load4(r), xc = Load4(x), yc = Load4(y);
    // Bytes: x and y to the left (vertical edges), then x and y to the row
    // above (horizontal ones); references alike.
    const __m128i dl = _mm_packs_epi32(_mm_sub_epi32(Load4(x - 1), xc), _mm_sub_epi32(Load4(y - 1), yc));
    const __m128i du = _mm_packs_epi32(_mm_sub_epi32(xu, xc), _mm_sub_epi32(yu, yc));
    const uint32_t f = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(far(dl), far(du))));
    const __m128i same = _mm_packs_epi32(_mm_cmpeq_epi32(Load4(r - 1), rc), _mm_cmpeq_epi32(ru, rc));
    const uint32_t d = ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(same, zero)));
    v |= uint32_t(kSpreadNibble[(f | (f >> 4) | d) & 15u]) << g;
    h |= (((f >> 8) | (f >> 12) | (d >> 4)) & 15u) << (4 * g);
    ru = rc;
    xu = xc;
    yu = yc;
  }
  *vert = v;
  *horz = h;
}

// Column 3 of a 4x4 bit matrix (bit 4 * row + 3) as bits 0..3: the blocks
// of a left neighbour along the edge. The product's terms never overlap.
inline uint32_t RightColumn(uint32_t m) { return ((((m >> 3) & 0x1111u) * 0x1248u) >> 12) & 0xFu; }

// The segments of edge 0 in direction dir (bits 0..3) whose blocks differ
// in motion, for a macroblock of one motion and an inter neighbour n there.
// A neighbour with one motion too is compared once; else every block of the
// neighbour along the edge is read.
[[gnu::always_inline]] inline uint32_t OwnEdgeMotion(const frameparam *fp, const macroblock *mb, const macroblock *n,
                                                     int dir) {
  const int bx = 4 * mb->mb_x, by = 4 * mb->mb_y;
  const int32_t *const *ref = fp->ref_pic, *const *mvx = fp->mv[0], *const *mvy = fp->mv[1];
  const int32_t *const rq = ref[by] + bx, *const xq = mvx[by] + bx, *const yq = mvy[by] + bx;
  // The neighbour's block touching block 0 of the edge.
  const int32_t *const rp = dir == 0 ? rq - 1 : ref[by - 1] + bx, *const xp = dir == 0 ? xq - 1 : mvx[by - 1] + bx,
                       *const yp = dir == 0 ? yq - 1 : mvy[by - 1] + bx;
  if (n->mb_type == kPSkip || n->mb_type == kP16x16) {
    // Wrapped differences of -3..3 keep the edge off, as in MotionDiffers.
    const bool far = rp[0] != rq[0] || uint32_t(xp[0]) - uint32_t(xq[0]) + 3u > 6u ||
                     uint32_t(yp[0]) - uint32_t(yq[0]) + 3u > 6u;
    return far ? 0xFu : 0u;
  }
  const __m128i r = _mm_set1_epi32(rq[0]), x = _mm_set1_epi32(xq[0]), y = _mm_set1_epi32(yq[0]);
  if (dir == 0) {
    auto column = [by, bx](const int32_t *const *a) {
      return _mm_setr_epi32(a[by][bx - 1], a[by + 1][bx - 1], a[by + 2][bx - 1], a[by + 3][bx - 1]);
    };
    return LaneBits(MotionDiffers(column(ref), r, column(mvx), x, column(mvy), y));
  }
  return LaneBits(MotionDiffers(Load4(rp), r, Load4(xp), x, Load4(yp), y));
}

// The segments of the macroblock's edges whose blocks differ in motion, as
// in MotionEdges; with one motion only its own edges beside inter
// neighbours can differ.
[[gnu::always_inline]] inline void MbMotionEdges(const frameparam *fp, const macroblock *mb,
                                                 const macroblock *const nb[2], uint32_t moved[2]) {
  moved[0] = moved[1] = 0;
  if (mb->mb_type == kPSkip || mb->mb_type == kP16x16) {
    for (int dir = 0; dir < 2; ++dir)
      if (nb[dir] && !IsIntraType(nb[dir]->mb_type)) moved[dir] = OwnEdgeMotion(fp, mb, nb[dir], dir);
  } else {
    MotionEdges(fp, mb, &moved[0], &moved[1]);
  }
}

// The macroblock's own edges (edge 0 of each direction) when it has one
// motion and no coefficients: then its inner edges have bS 0. Bits as in
// FilterMb.
void OuterEdgesOnly(const frameparam *fp, const macroblock *mb, const macroblock *const nb[2], uint32_t bs2[2],
                    uint32_t bs1[2], unsigned intra[2], unsigned active[2]) {
  for (int dir = 0; dir < 2; ++dir) {
    const macroblock *n = nb[dir];
    if (!n) continue;
    if (IsIntraType(n->mb_type)) {
      intra[dir] = active[dir] = 1;
      continue;
    }
    const uint32_t coded = dir == 0 ? RightColumn(n->nz_mask) : uint32_t(n->nz_mask) >> 12;
    const uint32_t motion = OwnEdgeMotion(fp, mb, n, dir);
    bs2[dir] = coded;
    bs1[dir] = motion & ~coded;
    active[dir] = (coded | motion) != 0;
  }
}

// Edge thresholds of one plane for an average QP; tc0 by bS - 1 repeated in
// the four bytes of a word (one byte per segment), `on` when alpha and beta
// both let the edge filter.
struct EdgeLimits {
  uint8_t alpha, beta;
  bool on;
  uint32_t tc0[3];
};
inline EdgeLimits Limits(int qpav, const slice_t *s) {
  const int ia = Clip3(0, 51, qpav + s->alpha_offset), ib = Clip3(0, 51, qpav + s->beta_offset);
  const uint32_t rep = 0x01010101u;
  return EdgeLimits{kDeblockAlpha[ia],
                    kDeblockBeta[ib],
                    kDeblockAlpha[ia] != 0 && kDeblockBeta[ib] != 0,
                    {kDeblockTc0[ia][0] * rep, kDeblockTc0[ia][1] * rep, kDeblockTc0[ia][2] * rep}};
}

// The thresholds of every QP for the slice's offsets and the chroma QP of
// every luma QP, made again only when the offsets change (per thread:
// decoders may run side by side). Zero-initialized, with no constructor, so
// that reaching it takes no guard.
struct LimitTable {
  bool filled;
  int alpha_offset, beta_offset;
  int chroma_offset[2];
  EdgeLimits by_qp[52];
  uint8_t chroma_qp[2][52];
};
[[gnu::noinline]] void FillLimits(LimitTable &t, const slice_t *s, const frameparam *fp) {
  if (!t.filled || t.alpha_offset != s->alpha_offset || t.beta_offset != s->beta_offset) {
    for (int qp = 0; qp < 52; ++qp) t.by_qp[qp] = Limits(qp, s);
    t.alpha_offset = s->alpha_offset;
    t.beta_offset = s->beta_offset;
  }
  for (int comp = 0; comp < 2; ++comp)
    if (!t.filled || t.chroma_offset[comp] != fp->chroma_qp_offset[comp]) {
      const int off = fp->chroma_qp_offset[comp];
      for (int qp = 0; qp < 52; ++qp) t.chroma_qp[comp][qp] = kChromaQp[Clip3(0, 51, qp + off)];
      t.chroma_offset[comp] = off;
    }
  t.filled = true;
}
inline const LimitTable &LimitsOfSlice(const slice_t *s, const frameparam *fp) {
  thread_local LimitTable t;
  // Nothing changed (nearly always): one test.
  if (!t.filled || ((t.alpha_offset ^ s->alpha_offset) | (t.beta_offset ^ s->beta_offset) |
                    (t.chroma_offset[0] ^ fp->chroma_qp_offset[0]) | (t.chroma_offset[1] ^ fp->chroma_qp_offset[1])))
    FillLimits(t, s, fp);
  return t;
}

// Bytes 0xFF where the nibble has its bits.
constexpr uint32_t kNibbleBytes[16] = {
    0x00000000u, 0x000000FFu, 0x0000FF00u, 0x0000FFFFu, 0x00FF0000u, 0x00FF00FFu, 0x00FFFF00u, 0x00FFFFFFu,
    0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FFFFu, 0xFFFF0000u, 0xFFFF00FFu, 0xFFFFFF00u, 0xFFFFFFFFu};

// The segments of an edge by strength, bytes 0xFF in segment order: bS 2,
// bS 1 and bS 0; an intra edge inside a macroblock (bS 3) has all four.
struct Segments {
  uint32_t bs2, bs1, off;
  bool intra;
};
inline Segments SegmentsOf(bool intra, uint32_t bs2, uint32_t bs1) {
  return Segments{kNibbleBytes[bs2], kNibbleBytes[bs1], kNibbleBytes[15 & ~(bs2 | bs1)], intra};
}
// tc0 of the four segments, -1 where bS is 0.
inline uint32_t SegmentTc(const EdgeLimits &l, const Segments &g) {
  return g.intra ? l.tc0[2] : (g.bs2 & l.tc0[1]) | (g.bs1 & l.tc0[0]) | g.off;
}

const DeblockKernels *KernelsFor(uint32_t caps) {
  static const DeblockKernels portable = [] {
    DeblockKernels t;
    InitDeblockKernels(0, &t);
    return t;
  }();
  static const DeblockKernels sse2 = [] {
    DeblockKernels t;
    InitDeblockKernels(vexa_gate::kSse2, &t);
    return t;
  }();
  if (!vexa_gate::Has(caps, vexa_gate::kSse2)) return &portable;
  if (vexa_gate::Has(caps, vexa_gate::kSse41) && CpuAvx2Allowed()) {
    // Filled the first time AVX2 may run.
    static const DeblockKernels avx2 = [] {
      DeblockKernels t;
      InitDeblockKernels(vexa_gate::kSse41, &t);
      return t;
    }();
    return &avx2;
  }
  return &sse2;
}

// 4:2:0 chroma edge ec of both planes with thresholds l[1] (Cb) and l[2]
// (Cr); tc0 from tc(thresholds) unless strong (bS 4).
template <class Tc>
inline void ChromaEdge420(DeblockChromaEdges &ce, int ec, const EdgeLimits *const *l, bool strong, Tc tc) {
  for (int comp = 0; comp < 2; ++comp) {
    if (comp == 1 && l[2] == l[1]) {  // Cr with the thresholds of Cb
      ce.alpha[ec][1] = ce.alpha[ec][0];
      ce.beta[ec][1] = ce.beta[ec][0];
      std::memcpy(ce.tc0[ec][1], ce.tc0[ec][0], 4);
      break;
    }
    const EdgeLimits &lc = *l[1 + comp];
    uint32_t tw = 0xFFFFFFFFu;
    if (lc.on) {
      ce.mask |= 1u << ec;
      ce.alpha[ec][comp] = lc.alpha;
      ce.beta[ec][comp] = lc.beta;
      if (!strong) tw = tc(lc);
    } else {
      ce.alpha[ec][comp] = ce.beta[ec][comp] = 0;
    }
    std::memcpy(ce.tc0[ec][comp], &tw, 4);
  }
  ce.strong |= unsigned(strong) << ec;
}

// Bytes 0xFF where m has its bits: bits 0-15 to lo, 16-31 to hi (byte i
// for bit i).
inline void BitBytes(uint32_t m, __m128i &lo, __m128i &hi) {
  const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  __m128i v = _mm_cvtsi32_si128(int(m));
  v = _mm_unpacklo_epi8(v, v);
  v = _mm_unpacklo_epi16(v, v);  // byte k of m in bytes 4k..4k+3
  lo = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi32(v, 0x50), bit), bit);
  hi = _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi32(v, 0xFA), bit), bit);
}
// tc0 bytes: t2 where coded (bS 2), else t1 where moved (bS 1), else -1.
inline __m128i TcBytes(__m128i coded, __m128i moved, __m128i t1, __m128i t2) {
  const __m128i x = _mm_or_si128(_mm_and_si128(moved, t1), _mm_andnot_si128(moved, _mm_set1_epi8(-1)));
  return _mm_or_si128(_mm_and_si128(coded, t2), _mm_andnot_si128(coded, x));
}
inline __m128i Words(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return _mm_setr_epi32(int(a), int(b), int(c), int(d));
}

// An intra macroblock in 4:2:0: every edge filters, bS 4 on its own edges
// (where the neighbour is there, with the thresholds in outer[dir]) and 3
// inside (thresholds in inner). Both directions share the inner edges'
// thresholds; only edge 0 differs.
inline void FilterIntraMb420(const DeblockKernels *k, uint8_t *Y, int pitch, uint8_t *const P[2], int cpitch,
                             unsigned luma_edges, const EdgeLimits *const inner[3],
                             const EdgeLimits *const *const outer[2]) {
  const EdgeLimits &il = *inner[0], &ib = *inner[1], &ir = *inner[2];
  DeblockLumaEdges le;
  const unsigned luma_inner = il.on ? luma_edges & ~1u : 0u;
  for (int e = 1; e < 4; ++e) {
    le.alpha[e] = il.alpha;
    le.beta[e] = il.beta;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(le.tc0), Words(~0u, il.tc0[2], il.tc0[2], il.tc0[2]));
  DeblockChromaEdges ce;
  const unsigned chroma_inner = (ib.on | ir.on) ? 2u : 0u;
  ce.alpha[1][0] = ib.alpha;
  ce.alpha[1][1] = ir.alpha;
  ce.beta[1][0] = ib.beta;
  ce.beta[1][1] = ir.beta;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ce.tc0), Words(~0u, ~0u, ib.tc0[2], ir.tc0[2]));
  for (int dir = 0; dir < 2; ++dir) {
    le.mask = luma_inner;
    le.strong = 0;
    ce.mask = chroma_inner;
    ce.strong = 0;
    if (const EdgeLimits *const *o = outer[dir]) {
      le.mask |= o[0]->on ? 1u : 0u;
      le.strong = 1;
      le.alpha[0] = o[0]->alpha;
      le.beta[0] = o[0]->beta;
      ce.mask |= (o[1]->on | o[2]->on) ? 1u : 0u;
      ce.strong = 1;
      ce.alpha[0][0] = o[1]->alpha;
      ce.alpha[0][1] = o[2]->alpha;
      ce.beta[0][0] = o[1]->beta;
      ce.beta[0][1] = o[2]->beta;
    }
    if (le.mask) (dir == 0 ? k->LumaMbV : k->LumaMbH)(Y, pitch, le);
    if (ce.mask) (dir == 0 ? k->ChromaMbV : k->ChromaMbH)(P[0], P[1], cpitch, ce);
  }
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

void DeblockLumaMbV(uint8_t *pix, int stride, const DeblockLumaEdges &d) {
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    ((d.strong >> e) & 1 ? DeblockLumaIntraV : DeblockLumaV)(pix + 4 * e, stride, d.alpha[e], d.beta[e], d.tc0[e]);
  }
}
void DeblockLumaMbH(uint8_t *pix, int stride, const DeblockLumaEdges &d) {
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    ((d.strong >> e) & 1 ? DeblockLumaIntraH : DeblockLumaH)(pix + 4 * e * stride, stride, d.alpha[e], d.beta[e],
                                                             d.tc0[e]);
  }
}
void DeblockChromaMbV(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &d) {
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    for (int p = 0; p < 2; ++p)
      ((d.strong >> e) & 1 ? DeblockChromaIntraV : DeblockChromaV)((p ? cr : cb) + 4 * e, stride, d.alpha[e][p],
                                                                   d.beta[e][p], d.tc0[e][p]);
  }
}
void DeblockChromaMbH(uint8_t *cb, uint8_t *cr, int stride, const DeblockChromaEdges &d) {
  for (unsigned m = d.mask; m; m &= m - 1) {
    const int e = __builtin_ctz(m);
    for (int p = 0; p < 2; ++p)
      ((d.strong >> e) & 1 ? DeblockChromaIntraH : DeblockChromaH)((p ? cr : cb) + 4 * e * stride, stride,
                                                                   d.alpha[e][p], d.beta[e][p], d.tc0[e][p]);
  }
}

namespace {

// Edge 0 of each direction of a skipped or 16x16 macroblock without
// coefficients (its inner edges have bS 0), where every neighbour there is
// intra or has one motion: per direction the segments of bS 2 (bits 0-3)
// and of bS 1 (bits 4-7), or 0x100 beside an intra neighbour (bS 4); 0
// leaves the edge alone. False for a neighbour of several motions.
[[gnu::always_inline]] inline bool OwnEdgeStrengths(const frameparam *fp, const macroblock *mb,
                                                    const macroblock *const nb[2], uint32_t bs[2]) {
  const int bx = 4 * mb->mb_x, by = 4 * mb->mb_y;
  const int32_t *const *ref = fp->ref_pic, *const *mvx = fp->mv[0], *const *mvy = fp->mv[1];
  const int32_t *const rq = ref[by] + bx, *const xq = mvx[by] + bx, *const yq = mvy[by] + bx;
  // The neighbour's blocks along the edge with coefficients, and the block
  // touching block 0 (all of them have its motion).
  auto edge = [rq, xq, yq](const macroblock *n, uint32_t coded, const int32_t *rp, const int32_t *xp,
                           const int32_t *yp, uint32_t *out) __attribute__((always_inline)) {
    if (n->mb_type > kP16x16) {
      if (!IsIntraType(n->mb_type)) return false;
      *out = 0x100u;
      return true;
    }
    // Wrapped differences of -3..3 keep the edge off, as in MotionDiffers.
    const bool far = (rp[0] != rq[0]) | (uint32_t(xp[0]) - uint32_t(xq[0]) + 3u > 6u) |
                     (uint32_t(yp[0]) - uint32_t(yq[0]) + 3u > 6u);
    *out = coded | (far ? (~coded & 0xFu) << 4 : 0u);
    return true;
  };
  bs[0] = bs[1] = 0;
  if (const macroblock *n = nb[0])
    if (!edge(n, RightColumn(n->nz_mask), rq - 1, xq - 1, yq - 1, &bs[0])) return false;
  if (const macroblock *n = nb[1])
    if (!edge(n, uint32_t(n->nz_mask) >> 12, ref[by - 1] + bx, mvx[by - 1] + bx, mvy[by - 1] + bx, &bs[1]))
      return false;
  return true;
}

// An intra macroblock in 4:2:0 with the neighbours nb[] that filter with it.
[[gnu::noinline]] void FilterIntra420(codec *c, const macroblock *mb, const macroblock *const nb[2]);

// Filters the edges of OwnEdgeStrengths (bs[]) in 4:2:0.
[[gnu::noinline]] void FilterOwnEdges420(codec *c, const macroblock *mb, const macroblock *const nb[2],
                                         const uint32_t bs[2]);

// An inter macroblock in 4:2:0 past the quiet ones: nz as in nz_mask, nb[]
// the neighbours that filter with it.
[[gnu::noinline]] void FilterInter420(codec *c, const macroblock *mb, const uint32_t nz,
                                      const macroblock *const nb[2]);

// Everything past the quiet macroblocks in 4:4:4: nz as in nz_mask, nb[]
// the neighbours that filter with it.
[[gnu::noinline]] void FilterMb(codec *c, macroblock *mb, const uint32_t nz, const macroblock *const nb[2]);

// One macroblock of DeblockMb_dec; Raster: the records lie in raster order
// (the upper neighbour a row before), else in the two-row ring.
template <bool Raster>
[[gnu::always_inline]] inline void DeblockMbIn(codec *c, macroblock *mb) {
  const frameparam *fp = &c->fp;
  const uint32_t type = mb->mb_type;
  // Kept for the right and lower neighbours even when this slice is unfiltered.
  // A skipped macroblock has no coefficients: its counts are all 0.
  const uint32_t nz = IsIntraType(type) ? 0xFFFFu : type == kPSkip ? 0u : NzMask(fp, mb);
  mb->nz_mask = uint16_t(nz);
  const int idc = c->slice.disable_deblocking_filter_idc;
  if (idc == 1) return;
  const int w = fp->mb_width, x = mb->mb_x, y = mb->mb_y, addr = mb->mb_addr;
  const uint32_t slice_nr = mb->slice_nr;
  // Neighbours decoded earlier in this picture (any slice, or this one alone
  // with idc 2). The record sits at its place in the two-row ring or the
  // raster array (a record replaced by the unavailable one has position 0, 0
  // and no neighbours): the left one just before it, the upper one a row away.
  const macroblock *nb[2] = {nullptr, nullptr};  // left, top
  if (x > 0) {
    const macroblock *m = mb - 1;
    if (m->mb_addr == addr - 1 && m->slice_nr != 0xFFFFFFFFu && (idc != 2 || m->slice_nr == slice_nr)) nb[0] = m;
  }
  if (y > 0) {
    const macroblock *m = Raster || (y & 1) ? mb - w : mb + w;
    if (m->mb_addr == addr - w && m->slice_nr != 0xFFFFFFFFu && (idc != 2 || m->slice_nr == slice_nr)) nb[1] = m;
  }
  // Still pictures and pans: most macroblocks stop here, and most of the
  // others filter only their own edges.
  if (IsIntraType(type) && fp->chroma_format != 1) {
    FilterIntra420(c, mb, nb);
    return;
  }
  if (nz == 0 && type <= kP16x16) {
    uint32_t bs[2];
    if (OwnEdgeStrengths(fp, mb, nb, bs)) {
      if (!(bs[0] | bs[1])) return;
      if (fp->chroma_format != 1) {
        FilterOwnEdges420(c, mb, nb, bs);
        return;
      }
    }
  }
  if (fp->chroma_format != 1)
    FilterInter420(c, mb, nz, nb);
  else
    FilterMb(c, mb, nz, nb);
}

}  // namespace

void DeblockMb_dec(codec *c, macroblock *mb) { DeblockMbIn<false>(c, mb); }

void DeblockRasterMbs(codec *c, macroblock *mbs, int count) {
  for (int i = 0; i < count; ++i) DeblockMbIn<true>(c, mbs + i);
}

namespace {

// The QP of a macroblock's chroma plane comp.
inline int ChromaQp(const LimitTable &table, const frameparam *fp, const macroblock *m, int comp) {
  return unsigned(m->qp) < 52u ? int(table.chroma_qp[comp][m->qp])
                               : int(kChromaQp[Clip3(0, 51, m->qp + fp->chroma_qp_offset[comp])]);
}
// The thresholds of an average QP; one outside the table (never from a
// sound stream) takes the direct form in `spare`.
inline const EdgeLimits *LimitsOf(const LimitTable &table, const slice_t *s, int qpav, EdgeLimits &spare) {
  if (unsigned(qpav) < 52u) return &table.by_qp[qpav];
  spare = Limits(qpav, s);
  return &spare;
}

// The kernels and the macroblock's samples in the picture being decoded.
struct MbSamples {
  const DeblockKernels *k;
  uint8_t *Y;
  uint8_t *P[2];
  int pitch, cpitch;
};
inline MbSamples SamplesOf(codec *c, const macroblock *mb) {
  frameparam *fp = &c->fp;
  MbSamples m;
  m.k = fp->deblock_kernels ? fp->deblock_kernels : (fp->deblock_kernels = KernelsFor(fp->cpu_caps));
  const int x = mb->mb_x, y = mb->mb_y, cs = fp->mb_size_c;
  m.pitch = fp->pitch;
  m.cpitch = fp->pitch_c;
  m.Y = c->fb.cur_y + 16 * y * m.pitch + 16 * x;
  m.P[0] = c->fb.cur_u + cs * y * m.cpitch + cs * x;
  m.P[1] = c->fb.cur_v + cs * y * m.cpitch + cs * x;
  return m;
}

void FilterIntra420(codec *c, const macroblock *mb, const macroblock *const nb[2]) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  const LimitTable &table = LimitsOfSlice(s, fp);
  const bool same_chroma = fp->chroma_qp_offset[0] == fp->chroma_qp_offset[1];
  const int qp[3] = {mb->qp, ChromaQp(table, fp, mb, 0), same_chroma ? -1 : ChromaQp(table, fp, mb, 1)};
  EdgeLimits spare[3][3];
  const EdgeLimits *in[3], *outer_of[2][3];
  in[0] = LimitsOf(table, s, qp[0], spare[2][0]);
  in[1] = LimitsOf(table, s, qp[1], spare[2][1]);
  in[2] = same_chroma ? in[1] : LimitsOf(table, s, qp[2], spare[2][2]);
  const EdgeLimits *const *outer[2] = {nullptr, nullptr};
  for (int dir = 0; dir < 2; ++dir)
    if (const macroblock *n = nb[dir]) {
      if (n->qp == qp[0]) {  // the same chroma QPs too
        outer[dir] = in;
        continue;
      }
      const EdgeLimits **o = outer_of[dir];
      o[0] = LimitsOf(table, s, (n->qp + qp[0] + 1) >> 1, spare[dir][0]);
      o[1] = LimitsOf(table, s, (ChromaQp(table, fp, n, 0) + qp[1] + 1) >> 1, spare[dir][1]);
      o[2] = same_chroma ? o[1] : LimitsOf(table, s, (ChromaQp(table, fp, n, 1) + qp[2] + 1) >> 1, spare[dir][2]);
      outer[dir] = o;
    }
  const MbSamples m = SamplesOf(c, mb);
  FilterIntraMb420(m.k, m.Y, m.pitch, m.P, m.cpitch, mb->transform_8x8 ? 0x5u : 0xFu, in, outer);
}

// The edges of an inter macroblock in 4:2:0. Per direction, bit 4 * edge +
// segment: the segments of bS 2 (coded) and those whose blocks differ in
// motion (moved; bS 1 unless coded); bit dir of strong: edge 0 beside an
// intra neighbour (bS 4).
[[gnu::always_inline]] inline void FilterEdges420(codec *c, const macroblock *mb, const macroblock *const nb[2],
                                                 const uint32_t coded[2], const uint32_t moved[2],
                                                 unsigned strong) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  const LimitTable &table = LimitsOfSlice(s, fp);
  const bool same_chroma = fp->chroma_qp_offset[0] == fp->chroma_qp_offset[1];
  const int qp = mb->qp, qpc0 = ChromaQp(table, fp, mb, 0), qpc1 = same_chroma ? qpc0 : ChromaQp(table, fp, mb, 1);
  EdgeLimits spare_in[3];
  const EdgeLimits *l[3];
  l[0] = LimitsOf(table, s, qp, spare_in[0]);
  l[1] = LimitsOf(table, s, qpc0, spare_in[1]);
  l[2] = same_chroma ? l[1] : LimitsOf(table, s, qpc1, spare_in[2]);
  const MbSamples m = SamplesOf(c, mb);
  const DeblockKernels *k = m.k;
  // The inner edges' thresholds serve both directions; edge 0 is set per
  // direction. Chroma edges 0 and 1 follow luma edges 0 and 2; a plane whose
  // alpha or beta is 0 keeps its samples.
  DeblockLumaEdges le;
  for (int e = 1; e < 4; ++e) {
    le.alpha[e] = l[0]->alpha;
    le.beta[e] = l[0]->beta;
  }
  DeblockChromaEdges ce;
  ce.alpha[1][0] = l[1]->alpha;
  ce.alpha[1][1] = l[2]->alpha;
  ce.beta[1][0] = l[1]->beta;
  ce.beta[1][1] = l[2]->beta;
  const unsigned luma_inner = l[0]->on ? 0xEu : 0u, chroma_inner = (l[1]->on | l[2]->on) ? 2u : 0u;
  const __m128i luma1 = _mm_set1_epi32(int(l[0]->tc0[0])), luma2 = _mm_set1_epi32(int(l[0]->tc0[1]));
  // Lane 0 of a from the low lane of b.
  auto lane0 = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(a), _mm_castsi128_ps(b)));
  };
  for (int dir = 0; dir < 2; ++dir) {
    const uint32_t cd = coded[dir], mv = moved[dir];
    const unsigned st = (strong >> dir) & 1u;
    if (!(cd | mv | st)) continue;
    // Edge 0 with the neighbour's QPs averaged in (a neighbour of the same
    // QP has the same chroma QPs).
    EdgeLimits spare[3];
    const EdgeLimits *o[3] = {l[0], l[1], l[2]};
    const macroblock *n = nb[dir];
    if ((((cd | mv) & 15u) || st) && n->qp != qp) {
      o[0] = LimitsOf(table, s, (n->qp + qp + 1) >> 1, spare[0]);
      o[1] = LimitsOf(table, s, (ChromaQp(table, fp, n, 0) + qpc0 + 1) >> 1, spare[1]);
      o[2] = same_chroma ? o[1] : LimitsOf(table, s, (ChromaQp(table, fp, n, 1) + qpc1 + 1) >> 1, spare[2]);
    }
    __m128i bc, bm;
    BitBytes(cd | mv << 16, bc, bm);
    // Bit e: edge e filters somewhere.
    const unsigned act =
        (unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_or_si128(bc, bm), _mm_setzero_si128())))) ^
         15u) |
        st;
    le.mask = act & ((o[0]->on ? 1u : 0u) | luma_inner);
    le.strong = st;
    if (le.mask) {
      le.alpha[0] = o[0]->alpha;
      le.beta[0] = o[0]->beta;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(le.tc0),
                       TcBytes(bc, bm, lane0(luma1, _mm_cvtsi32_si128(int(o[0]->tc0[0]))),
                               lane0(luma2, _mm_cvtsi32_si128(int(o[0]->tc0[1])))));
      (dir == 0 ? k->LumaMbV : k->LumaMbH)(m.Y, m.pitch, le);
    }
    ce.mask = (act & ((o[1]->on | o[2]->on) ? 1u : 0u)) | ((act >> 1) & chroma_inner);
    ce.strong = st;
    if (ce.mask) {
      ce.alpha[0][0] = o[1]->alpha;
      ce.alpha[0][1] = o[2]->alpha;
      ce.beta[0][0] = o[1]->beta;
      ce.beta[0][1] = o[2]->beta;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(ce.tc0),
                       TcBytes(_mm_shuffle_epi32(bc, 0xA0), _mm_shuffle_epi32(bm, 0xA0),
                               Words(o[1]->tc0[0], o[2]->tc0[0], l[1]->tc0[0], l[2]->tc0[0]),
                               Words(o[1]->tc0[1], o[2]->tc0[1], l[1]->tc0[1], l[2]->tc0[1])));
      (dir == 0 ? k->ChromaMbV : k->ChromaMbH)(m.P[0], m.P[1], m.cpitch, ce);
    }
  }
}

void FilterOwnEdges420(codec *c, const macroblock *mb, const macroblock *const nb[2], const uint32_t bs[2]) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  const LimitTable &table = LimitsOfSlice(s, fp);
  const bool same_chroma = fp->chroma_qp_offset[0] == fp->chroma_qp_offset[1];
  const int qp = mb->qp, qpc0 = ChromaQp(table, fp, mb, 0), qpc1 = same_chroma ? qpc0 : ChromaQp(table, fp, mb, 1);
  const MbSamples m = SamplesOf(c, mb);
  const DeblockKernels *k = m.k;
  for (int dir = 0; dir < 2; ++dir) {
    const uint32_t b = bs[dir];
    if (!b) continue;
    const macroblock *n = nb[dir];
    EdgeLimits spare[3];
    const EdgeLimits *l[3];
    const bool same_qp = n->qp == qp;  // the same chroma QPs too
    l[0] = LimitsOf(table, s, same_qp ? qp : (n->qp + qp + 1) >> 1, spare[0]);
    l[1] = LimitsOf(table, s, same_qp ? qpc0 : (ChromaQp(table, fp, n, 0) + qpc0 + 1) >> 1, spare[1]);
    l[2] = same_chroma ? l[1]
                       : LimitsOf(table, s, same_qp ? qpc1 : (ChromaQp(table, fp, n, 1) + qpc1 + 1) >> 1, spare[2]);
    // Segment bytes of bS 2 and bS 1 (none beside an intra neighbour).
    const uint32_t coded = kNibbleBytes[b & 15u], moved = kNibbleBytes[(b >> 4) & 15u], off = ~(coded | moved);
    auto tc = [coded, moved, off](const EdgeLimits &e) { return (coded & e.tc0[1]) | (moved & e.tc0[0]) | off; };
    const unsigned strong = b >> 8;
    if (l[0]->on) {
      DeblockLumaEdges le;
      le.mask = 1;
      le.strong = strong;
      le.alpha[0] = l[0]->alpha;
      le.beta[0] = l[0]->beta;
      const uint32_t tw = tc(*l[0]);
      std::memcpy(le.tc0[0], &tw, 4);
      (dir == 0 ? k->LumaMbV : k->LumaMbH)(m.Y, m.pitch, le);
    }
    // A plane whose alpha or beta is 0 keeps its samples.
    if (l[1]->on | l[2]->on) {
      DeblockChromaEdges ce;
      ce.mask = 1;
      ce.strong = strong;
      ce.alpha[0][0] = l[1]->alpha;
      ce.alpha[0][1] = l[2]->alpha;
      ce.beta[0][0] = l[1]->beta;
      ce.beta[0][1] = l[2]->beta;
      const uint32_t t0 = tc(*l[1]), t1 = same_chroma ? t0 : tc(*l[2]);
      std::memcpy(ce.tc0[0][0], &t0, 4);
      std::memcpy(ce.tc0[0][1], &t1, 4);
      (dir == 0 ? k->ChromaMbV : k->ChromaMbH)(m.P[0], m.P[1], m.cpitch, ce);
    }
  }
}

void FilterInter420(codec *c, const macroblock *mb, const uint32_t nz, const macroblock *const nb[2]) {
  const frameparam *fp = &c->fp;
  uint32_t moved[2];
  MbMotionEdges(fp, mb, nb, moved);
  const uint32_t nzt = Transpose4x4(nz);
  uint32_t coded[2] = {nzt | ((nzt << 4) & 0xFFF0u), nz | ((nz << 4) & 0xFFF0u)};
  // The 8x8 transform leaves edges 1 and 3 alone (chroma follows 0 and 2).
  const uint32_t edges = mb->transform_8x8 ? 0x0F0Fu : 0xFFFFu;
  unsigned strong = 0;
  for (int dir = 0; dir < 2; ++dir) {
    const macroblock *n = nb[dir];
    if (n && !IsIntraType(n->mb_type)) {
      coded[dir] |= dir == 0 ? RightColumn(n->nz_mask) : uint32_t(n->nz_mask) >> 12;
    } else {
      coded[dir] &= ~0xFu;
      moved[dir] &= ~0xFu;
      strong |= unsigned(n != nullptr) << dir;
    }
    coded[dir] &= edges;
    moved[dir] &= edges;
  }
  if (!(coded[0] | coded[1] | moved[0] | moved[1] | strong)) return;
  FilterEdges420(c, mb, nb, coded, moved, strong);
}

void FilterMb(codec *c, macroblock *mb, const uint32_t nz, const macroblock *const nb[2]) {
  frameparam *fp = &c->fp;
  const slice_t *s = &c->slice;
  const bool q_intra = IsIntraType(mb->mb_type);
  // Per direction, bit 4 * edge + segment: bS 2 (`bs2`) and bS 1 (`bs1`)
  // segments; bit e of `intra`: an intra edge (bS 4 on edge 0, else 3); bit
  // e of `active`: the edge filters.
  uint32_t bs2[2] = {0, 0}, bs1[2] = {0, 0};
  unsigned intra[2] = {0, 0}, active[2] = {0, 0};
  if (q_intra) {
    for (int dir = 0; dir < 2; ++dir) intra[dir] = active[dir] = nb[dir] ? 0xFu : 0xEu;
  } else if (nz == 0 && (mb->mb_type == kPSkip || mb->mb_type == kP16x16)) {
    OuterEdgesOnly(fp, mb, nb, bs2, bs1, intra, active);
  } else {
    uint32_t motion[2];
    MbMotionEdges(fp, mb, nb, motion);
    const uint32_t nzt = Transpose4x4(nz);
    bs2[0] = nzt | ((nzt << 4) & 0xFFF0u);
    bs2[1] = nz | ((nz << 4) & 0xFFF0u);
    for (int dir = 0; dir < 2; ++dir) {
      if (const macroblock *n = nb[dir]) {
        if (IsIntraType(n->mb_type)) {
          intra[dir] = 1;
          bs2[dir] &= ~0xFu;
          motion[dir] &= ~0xFu;
        } else {
          bs2[dir] |= dir == 0 ? Transpose4x4(n->nz_mask) >> 12 : uint32_t(n->nz_mask) >> 12;
        }
      } else {
        bs2[dir] &= ~0xFu;
        motion[dir] &= ~0xFu;
      }
      bs1[dir] = motion[dir] & ~bs2[dir];
      const uint32_t any = bs2[dir] | bs1[dir];
      active[dir] = intra[dir];
      uint32_t t = any | (any >> 1);
      t = (t | (t >> 2)) & 0x1111u;  // bit 4 * e: a segment of edge e filters
      active[dir] |= (t | (t >> 3) | (t >> 6) | (t >> 9)) & 0xFu;
    }
  }
  if (!(active[0] | active[1])) return;
  const MbSamples m = SamplesOf(c, mb);
  const DeblockKernels *k = m.k;
  const LimitTable &table = LimitsOfSlice(s, fp);
  auto limits = [&table, s](int qpav, EdgeLimits &spare) { return LimitsOf(table, s, qpav, spare); };
  auto segments = [&](int dir, int e) {
    return SegmentsOf((intra[dir] >> e) & 1, (bs2[dir] >> (4 * e)) & 15, (bs1[dir] >> (4 * e)) & 15);
  };
  auto qpc = [&table, fp](const macroblock *n, int comp) { return ChromaQp(table, fp, n, comp); };
  // Luma, Cb and Cr: the macroblock with itself inside, with its neighbour
  // on edge 0 (the average QP); thresholds only where an edge needs them.
  // Equal chroma offsets give both planes the same QP and thresholds.
  const bool same_chroma = fp->chroma_qp_offset[0] == fp->chroma_qp_offset[1];
  const int qpc0 = qpc(mb, 0);
  const int qp[3] = {mb->qp, qpc0, same_chroma ? qpc0 : qpc(mb, 1)};
  // 4:2:0 chroma edges of 8 samples follow luma edges 0 and 2, both planes in
  // one call; 4:4:4 has an edge of 16 samples at every luma edge (chroma
  // keeps the 4x4 transform).
  const bool c444 = fp->chroma_format == 1;
  EdgeLimits spare_inner[3];
  const EdgeLimits *inner[3] = {};
  if ((active[0] | active[1]) & ~1u)
    for (int p = 0; p < 3; ++p) inner[p] = p == 2 && same_chroma ? inner[1] : limits(qp[p], spare_inner[p]);
  const unsigned luma_edges = mb->transform_8x8 ? 0x5u : 0xFu;
  const int pitch = m.pitch, cpitch = m.cpitch;
  uint8_t *const Y = m.Y;
  uint8_t *const *const P = m.P;
  // Edge 0's thresholds of a direction, from the QPs averaged with the neighbour's.
  auto outerLimits = [&](int dir, EdgeLimits spare[3], const EdgeLimits *outer[3]) __attribute__((always_inline)) {
    const macroblock *n = nb[dir];
    outer[0] = limits(n ? (n->qp + qp[0] + 1) >> 1 : qp[0], spare[0]);
    outer[1] = limits(n ? (qpc(n, 0) + qp[1] + 1) >> 1 : qp[1], spare[1]);
    outer[2] = same_chroma ? outer[1] : limits(n ? (qpc(n, 1) + qp[2] + 1) >> 1 : qp[2], spare[2]);
  };
  // With only the macroblock's own edges filtering (the common case) the
  // edge loop folds to edge 0.
  auto directions = [&](auto own_only) {
    for (int dir = 0; dir < 2; ++dir) {
      const unsigned act = own_only ? active[dir] & 1u : active[dir];
      if (!act) continue;
      EdgeLimits spare_outer[3];
      const EdgeLimits *outer[3] = {};
      if (act & 1) outerLimits(dir, spare_outer, outer);
      DeblockLumaEdges le;
      le.mask = le.strong = 0;
      DeblockChromaEdges ce;
      ce.mask = ce.strong = 0;
      for (unsigned m = act; m; m &= m - 1) {
        const int e = own_only ? 0 : __builtin_ctz(m);
        const EdgeLimits *const *l = e == 0 ? outer : inner;
        const Segments g = segments(dir, e);
        const bool strong = e == 0 && g.intra;
        if (((luma_edges >> e) & 1) && l[0]->on) {
          le.mask |= 1u << e;
          le.alpha[e] = l[0]->alpha;
          le.beta[e] = l[0]->beta;
          le.strong |= strong;
          const uint32_t tw = strong ? 0xFFFFFFFFu : SegmentTc(*l[0], g);
          std::memcpy(le.tc0[e], &tw, 4);
        }
        if (c444) {
          for (int comp = 0; comp < 2; ++comp) {
            const EdgeLimits &lc = *l[1 + comp];
            if (!lc.on) continue;
            const DeblockEdgeFn edge = strong ? (dir == 0 ? k->ChromaIntraV : k->ChromaIntraH)
                                              : (dir == 0 ? k->ChromaV : k->ChromaH);
            const uint32_t tw = strong ? 0xFFFFFFFFu : SegmentTc(lc, g);
            int8_t tc[4];
            std::memcpy(tc, &tw, 4);
            // Sixteen lines in two runs of the 8-line filter: line k takes the
            // strength of luma segment k / 4.
            uint8_t *q = dir == 0 ? P[comp] + 4 * e : P[comp] + 4 * e * cpitch;
            const int along = dir == 0 ? cpitch : 1;
            for (int half = 0; half < 2; ++half) {
              const int8_t t0 = tc[2 * half], t1 = tc[2 * half + 1];
              const int8_t tch[4] = {t0, t0, t1, t1};
              edge(q + 8 * half * along, cpitch, lc.alpha, lc.beta, tch);
            }
          }
        } else if (!(e & 1)) {
          ChromaEdge420(ce, e >> 1, l, strong, [&g](const EdgeLimits &lc) { return SegmentTc(lc, g); });
        }
      }
      if (le.mask) (dir == 0 ? k->LumaMbV : k->LumaMbH)(Y, pitch, le);
      if (ce.mask) (dir == 0 ? k->ChromaMbV : k->ChromaMbH)(P[0], P[1], cpitch, ce);
    }
  };
  if ((active[0] | active[1]) & ~1u)
    directions(std::false_type{});
  else
    directions(std::true_type{});
}

}  // namespace
}  // namespace vexa
