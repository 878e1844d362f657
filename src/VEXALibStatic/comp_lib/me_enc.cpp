#include "me_enc.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "codec.h"

namespace vexa {

namespace {

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Costs of the integer vectors already tried by Try (the predictors and the
// pattern steps at the window's edges, which revisit points); a vector's
// cost never changes within the integer search, so a hit gives the same
// decisions as computing it again. Direct-mapped and small (a search tries
// few such points): a collision only costs a recomputation.
struct CostMemo {
  static constexpr int kSlots = 16;
  // Window vectors stay within +-2,112 quarter samples, so each has a key
  // of its own and none has the all-ones key of an empty slot.
  uint32_t key[kSlots];
  int cost[kSlots];
  void Clear() { std::memset(key, 0xff, sizeof key); }
  static uint32_t Key(int vx, int vy) {
    return (static_cast<uint32_t>(vx + 0x8000) << 16) | static_cast<uint32_t>(vy + 0x8000);
  }
  static int Slot(uint32_t k) { return static_cast<int>((k * 0x9E3779B1u) >> 28); }
  template <typename F>
  int Get(int vx, int vy, F compute) {
    const uint32_t k = Key(vx, vy);
    const int i = Slot(k);
    if (key[i] != k) {
      key[i] = k;
      cost[i] = compute();
    }
    return cost[i];
  }
};

// Bits of the vector difference components the search meets, by the
// difference plus kMvdReach: the window keeps vectors that close to the
// predictor.
constexpr int kMvdReach = 8192;
struct MvdBitsTable {
  uint8_t bits[2 * kMvdReach + 1];
};
constexpr MvdBitsTable MakeMvdBitsTable() {
  MvdBitsTable t{};
  for (int d = -kMvdReach; d <= kMvdReach; ++d) t.bits[d + kMvdReach] = static_cast<uint8_t>(MvdBits(d));
  return t;
}
constexpr MvdBitsTable kMvdBits = MakeMvdBitsTable();

// The integer search's pattern, in samples (in quarter samples four times
// these; moving a vector by four quarter samples moves its nearest full
// sample by one).
constexpr int8_t kPattern[16][2] = {{0, -1}, {0, 1},  {-1, 0}, {1, 0},  {-1, -1}, {1, -1}, {1, 1},  {-1, 1},
                                    {0, -2}, {0, 2},  {-2, 0}, {2, 0},  {2, 1},   {-2, 1}, {2, -1}, {-2, -1}};

// f(k) for k = 0..N-1 in order, k a constant of each call.
template <typename F, int... K>
inline __attribute__((always_inline)) void ForEachIndexOf(F &&f, std::integer_sequence<int, K...>) {
  (f(std::integral_constant<int, K>()), ...);
}
template <int N, typename F>
inline __attribute__((always_inline)) void ForEachIndex(F &&f) {
  ForEachIndexOf(f, std::make_integer_sequence<int, N>());
}

// The sub-sample steps in quarter samples: half-sample round; quarter ring,
// whose first four points are the quarter cross.
constexpr int8_t kHalf[4][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}};
constexpr int8_t kQuarterRing[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

constexpr bool IsHalfStep(int dx, int dy) {
  return (dx == 0 && (dy == 2 || dy == -2)) || (dy == 0 && (dx == 2 || dx == -2));
}

// By ring point r: the cross points (bits) around it that are the ring's
// centre or another ring point.
constexpr unsigned CrossRepeats(int r) {
  unsigned m = 0;
  for (int k = 0; k < 4; ++k) {
    const int x = kQuarterRing[r][0] + kQuarterRing[k][0], y = kQuarterRing[r][1] + kQuarterRing[k][1];
    if (x >= -1 && x <= 1 && y >= -1 && y <= 1) m |= 1u << k;
  }
  return m;
}
constexpr unsigned kCrossRepeats[8] = {CrossRepeats(0), CrossRepeats(1), CrossRepeats(2), CrossRepeats(3),
                                       CrossRepeats(4), CrossRepeats(5), CrossRepeats(6), CrossRepeats(7)};

// Pattern points in the pattern's order; a last group of two or three
// repeats its last point up to four.
struct PatternPoints {
  int n;
  uint8_t k[19];
};

// after[0]: all sixteen; after[w + 1]: those a step around pattern point w
// of the step before does not share with that step (its points and centre).
struct FreshTable {
  PatternPoints after[17];
};

constexpr bool InStep(int x, int y) {
  if (x == 0 && y == 0) return true;
  for (const auto &o : kPattern)
    if (o[0] == x && o[1] == y) return true;
  return false;
}

constexpr FreshTable MakeFreshTable() {
  FreshTable t{};
  for (int w = -1; w < 16; ++w) {
    PatternPoints &p = t.after[w + 1];
    for (int k = 0; k < 16; ++k)
      if (w < 0 || !InStep(kPattern[w][0] + kPattern[k][0], kPattern[w][1] + kPattern[k][1]))
        p.k[p.n++] = static_cast<uint8_t>(k);
    for (int j = p.n; j < 19 && p.n > 0; ++j) p.k[j] = p.k[p.n - 1];
  }
  return t;
}

constexpr FreshTable kFreshPoints = MakeFreshTable();

// The planes a sub-sample vector reads, by its fractions (index
// (vy & 3) * 4 + (vx & 3)), as GetRefPix chooses them: plane a (0 full, 1 h,
// 2 v, 3 c) alone at whole and half positions, averaged with plane b at
// quarter ones; da and db step from the vector's full sample by 0, 1, a row
// or a row and 1 (codes 0-3).
struct QuarterPlanes {
  uint8_t pa, da, pb, db;
};

constexpr QuarterPlanes QuarterOf(int fx, int fy) {
  const int f = ((fx & fy & 1) && ((fx >> 1) != (fy >> 1))) ? 1 : 0;
  const int ya = fy + 1 - f, yb = fy + f, xb = fx + 1;
  return {static_cast<uint8_t>(2 * ((ya >> 1) & 1) + (fx >> 1)), static_cast<uint8_t>(2 * (ya >> 2)),
          static_cast<uint8_t>(2 * ((yb >> 1) & 1) + ((xb >> 1) & 1)), static_cast<uint8_t>(2 * (yb >> 2) + (xb >> 2))};
}

constexpr QuarterPlanes kQuarterPlanes[16] = {
    QuarterOf(0, 0), QuarterOf(1, 0), QuarterOf(2, 0), QuarterOf(3, 0), QuarterOf(0, 1), QuarterOf(1, 1),
    QuarterOf(2, 1), QuarterOf(3, 1), QuarterOf(0, 2), QuarterOf(1, 2), QuarterOf(2, 2), QuarterOf(3, 2),
    QuarterOf(0, 3), QuarterOf(1, 3), QuarterOf(2, 3), QuarterOf(3, 3)};

// The search's inputs by value: a local copy stays in registers or the
// frame across the kernel calls, where the references would be read again.
struct Searcher {
  const uint8_t *src;
  int sp;
  const uint8_t *pl[4];  // the block's position in the four planes (full, h, v, c)
  int pitch;
  int lambda32;
  const uint8_t *xrow, *yrow;  // the bit table at the predictor's components: bits by vector component
  int xmin, xmax, ymin, ymax;
  int bw, bh, block_type;
  bool t8;
  BlockSadFn sad;
  BlockSadX4Fn sad4;
  BlockSadGridFn grid;  // 8x8 blocks, where the kernel exists; else null
  BlockSatdFn satd;
  BlockSatdAvgFn satd_avg;  // null where the distortion needs the block itself
  const MbKernels *kernels;
  const McKernels *mc;
  int bx, by;  // best vector
  int best;
  CostMemo memo;
  SatdQuadMemo *quads;  // null unless the memo serves this search
  int quad;
  uint32_t quad_key0;  // the memo's key of the zero vector in this reference
  bool offsets_set = false;
  int last_win = -1;  // the point the last step inside the window moved to, else -1
  int offset[16];  // of the pattern's points from the centre in the full-sample plane
  // With the quarter memo: the source prepared for the SATD kernels of
  // prepared sources, 16x16 by quarter or 8x8 (the block's own). Outside
  // the searcher, whose address then never reaches a kernel.
  const SatdSource *srcp;
  SatdQuadPreFn quad_pre;
  SatdAvgQuadPreFn quad_avg_pre;
  SatdPreFn satd_pre;
  SatdAvgPreFn satd_avg_pre;

  // The integer search's inputs; SetUpRest gives the others after it.
  inline __attribute__((always_inline)) Searcher(const me_ctx &c, const me_ref &r, const me_data *d)
      : src(c.src), sp(c.src_pitch), pitch(r.pitch), lambda32(c.lambda32),
        xrow(kMvdBits.bits + (kMvdReach - d->pmvx)), yrow(kMvdBits.bits + (kMvdReach - d->pmvy)),
        xmin(c.xmin), xmax(c.xmax), ymin(c.ymin), ymax(c.ymax),
        sad(c.sxd->BlockSadFct[d->block_type]), sad4(c.sxd->BlockSadX4Fct[d->block_type]),
        grid(d->block_type == BLOCK_8x8 ? c.sxd->BlockSadGrid8x8Fct : nullptr), bx(0), by(0), best(0) {
    pl[0] = r.planes[0] + (static_cast<intptr_t>(c.y) * r.pitch + c.x);
  }

  // The inputs of the whole-sample result (sub = false) or the sub-sample
  // steps.
  inline __attribute__((always_inline)) void SetUpRest(const me_ctx &c, const me_ref &r, const me_data *d,
                                                       bool sub, SatdSource *prepared) {
    block_type = d->block_type;
    t8 = c.transform8x8 != 0;
    satd = c.sxd->BlockSatdFct[d->block_type];
    kernels = c.kernels;
    if (!sub) return;
    bw = d->bw;
    bh = d->bh;
    satd_avg = c.transform8x8 ? nullptr : c.sxd->BlockSatdAvgFct[d->block_type];
    mc = c.mc;
    const BlockSxdKernels &k = *c.sxd;
    quads = c.quads && !c.transform8x8 && k.SatdPrepare16x16Fct && k.SatdQuadPre16x16Fct &&
                    k.SatdAvgQuadPre16x16Fct && k.SatdPrepare8x8Fct && k.SatdPre8x8Fct && k.SatdAvgPre8x8Fct &&
                    (d->block_type == BLOCK_16x16 ? c.quad < 0 : d->block_type == BLOCK_8x8 && c.quad >= 0 && c.quad < 4)
                ? c.quads
                : nullptr;
    quad = c.quad;
    if (quads) {
      quad_pre = k.SatdQuadPre16x16Fct;
      quad_avg_pre = k.SatdAvgQuadPre16x16Fct;
      satd_pre = k.SatdPre8x8Fct;
      satd_avg_pre = k.SatdAvgPre8x8Fct;
      (quad < 0 ? k.SatdPrepare16x16Fct : k.SatdPrepare8x8Fct)(src, sp, prepared);
      srcp = prepared;
    }
    quad_key0 = SatdQuadMemo::Key(c.ref, 0, 0);
    // The sub-sample steps need the half-sample planes.
    const intptr_t at = static_cast<intptr_t>(c.y) * r.pitch + c.x;
    pl[1] = r.planes[1] + at;
    pl[2] = r.planes[2] + at;
    pl[3] = r.planes[3] + at;
  }

  int MvCost(int vx, int vy) const {
    return lambda32 * (xrow[vx] + yrow[vy]);
  }

  // Integer-sample cost: the vector is read at its nearest full sample.
  int IntCost(int vx, int vy) const {
    const uint8_t *p = pl[0] + ((vy + 2) >> 2) * pitch + ((vx + 2) >> 2);
    return 32 * static_cast<int>(sad(src, sp, p, pitch)) + MvCost(vx, vy);
  }

  // Tries (vx, vy) clamped into the window; takes it when strictly cheaper.
  inline __attribute__((always_inline)) void Try(int vx, int vy) {
    vx = Clamp(vx, xmin, xmax);
    vy = Clamp(vy, ymin, ymax);
    if (vx == bx && vy == by) return;
    const int cost = memo.Get(vx, vy, [&] { return IntCost(vx, vy); });
    if (cost < best) {
      best = cost;
      bx = vx;
      by = vy;
    }
  }

  // One step of the 16-point pattern around the best vector; false when it
  // stays. Inside the window no point needs clamping and none is the centre
  // or another point; the vector bits and the sample positions repeat along
  // rows and columns. After a step inside the window only the points new to
  // this one are measured and compared: the others were that step's points
  // or its centre, none cheaper than where it moved, so none can win. The
  // points are measured without the memo (a point met before only costs a
  // measurement again, cheaper than looking every point up).
  inline __attribute__((always_inline)) bool PatternStep() {
    const int cx = bx, cy = by;
    if (cx - 8 < xmin || cx + 8 > xmax || cy - 8 < ymin || cy + 8 > ymax) {
      last_win = -1;
      for (const auto &o : kPattern) Try(cx + 4 * o[0], cy + 4 * o[1]);
      return bx != cx || by != cy;
    }
    int xbits[5], ybits[5];
    for (int k = 0; k < 5; ++k) {
      xbits[k] = lambda32 * xrow[cx + 4 * (k - 2)];
      ybits[k] = lambda32 * yrow[cy + 4 * (k - 2)];
    }
    // Measured four to a kernel call, then taken in the pattern's order,
    // as one at a time.
    const uint8_t *centre = pl[0] + ((cy + 2) >> 2) * pitch + ((cx + 2) >> 2);
    int win = -1;
    if (last_win < 0 && grid) {
      // All sixteen from one grid of the 5x5 offsets around the centre.
      uint32_t sads[40];
      grid(src, sp, centre, pitch, sads);
      ForEachIndex<16>([&](auto k) __attribute__((always_inline)) {
        const int cost = 32 * static_cast<int>(sads[8 * (kPattern[k][1] + 2) + kPattern[k][0] + 2]) +
                         xbits[kPattern[k][0] + 2] + ybits[kPattern[k][1] + 2];
        if (cost < best) {
          best = cost;
          win = k;
        }
      });
    } else if (last_win < 0) {
      // All sixteen, unrolled: positions and bits fixed per point.
      const uint8_t *ptr[16];
      uint32_t sads[16];
      const intptr_t row = pitch;
      ForEachIndex<16>([&](auto k) __attribute__((always_inline)) { ptr[k] = centre + kPattern[k][1] * row + kPattern[k][0]; });
      for (int m = 0; m < 16; m += 4) sad4(src, sp, ptr + m, pitch, sads + m);
      ForEachIndex<16>([&](auto k) __attribute__((always_inline)) {
        const int cost = 32 * static_cast<int>(sads[k]) + xbits[kPattern[k][0] + 2] + ybits[kPattern[k][1] + 2];
        if (cost < best) {
          best = cost;
          win = k;
        }
      });
    } else {
      if (!offsets_set) {
        for (int k = 0; k < 16; ++k) offset[k] = kPattern[k][1] * pitch + kPattern[k][0];
        offsets_set = true;
      }
      const PatternPoints &pts = kFreshPoints.after[last_win + 1];
      const int n = pts.n;
      int cost[16];
      for (int m = 0; m < n; m += 4) {
        uint32_t sads[4];
        if (n - m == 1) {
          sads[0] = sad(src, sp, centre + offset[pts.k[m]], pitch);
        } else {
          const uint8_t *ptr[4] = {centre + offset[pts.k[m]], centre + offset[pts.k[m + 1]],
                                   centre + offset[pts.k[m + 2]], centre + offset[pts.k[m + 3]]};
          sad4(src, sp, ptr, pitch, sads);
        }
        for (int j = 0; j < 4 && m + j < n; ++j) {
          const int k = pts.k[m + j];
          cost[m + j] = 32 * static_cast<int>(sads[j]) + xbits[kPattern[k][0] + 2] + ybits[kPattern[k][1] + 2];
        }
      }
      for (int j = 0; j < n; ++j)
        if (cost[j] < best) {
          best = cost[j];
          win = pts.k[j];
        }
    }
    last_win = win;
    if (win < 0) return false;
    bx = cx + 4 * kPattern[win][0];
    by = cy + 4 * kPattern[win][1];
    return true;
  }

  // The distortion of the sub-sample steps: SATD, or with the 8x8
  // transform for inter macroblocks the 8x8-transform distortion.
  int Distortion(const uint8_t *p, int stride) const {
    return t8 ? DistortionTrafo8x8[block_type](kernels, src, static_cast<unsigned>(sp), p, static_cast<unsigned>(stride))
              : satd(src, sp, p, stride);
  }

  const uint8_t *Prediction(int vx, int vy, uint8_t *scratch, int *stride) const {
    *stride = 16;
    return GetRefPix(mc, pl, pitch, scratch, stride, vx, vy, bw, bh);
  }

  // How SubCost measures: kAnyWay decides at each point; the others are
  // what Way() finds for the search, the decisions made once.
  enum SubWay { kAnyWay, kQuad16, kQuad8, kSatdAvg };
  int Way() const {
    if (quads) return quad < 0 ? kQuad16 : satd_avg ? kQuad8 : kAnyWay;
    return satd_avg ? kSatdAvg : kAnyWay;
  }

  // Cost at a sub-sample vector. delta holds the steps 0, 1, pitch and
  // pitch + 1 of the plane table.
  template <int kWay = kAnyWay>
  inline __attribute__((always_inline)) int SubCost(int vx, int vy, const intptr_t delta[4],
                                                    uint8_t *scratch) const {
    if (kWay == kSatdAvg) {
      const QuarterPlanes q = kQuarterPlanes[(vy & 3) * 4 + (vx & 3)];
      const intptr_t pos = static_cast<intptr_t>(vy >> 2) * pitch + (vx >> 2);
      const uint8_t *a = pl[q.pa] + pos + delta[q.da];
      const int dist = !((vx | vy) & 1) ? satd(src, sp, a, pitch) : satd_avg(src, sp, a, pl[q.pb] + pos + delta[q.db], pitch);
      return 32 * dist + MvCost(vx, vy);
    }
    // Key(ref, vx, vy): its fields do not overlap, so adding the vector to
    // the zero vector's key sets them.
    uint32_t key = 0;
    int slot = 0;
    if (kWay == kQuad16 || kWay == kQuad8 || (kWay == kAnyWay && quads)) {
      key = quad_key0 + (static_cast<uint32_t>(vx) << 13) + static_cast<uint32_t>(vy);
      slot = SatdQuadMemo::Slot(key);
      // An 8x8 search reads its quarter of a 16x16 measurement before it
      // locates the planes.
      if ((kWay == kQuad8 || (kWay == kAnyWay && quad >= 0)) && quads->key[slot] == key)
        return 32 * quads->satd[slot][quad] + MvCost(vx, vy);
    }
    const QuarterPlanes q = kQuarterPlanes[(vy & 3) * 4 + (vx & 3)];
    const intptr_t pos = static_cast<intptr_t>(vy >> 2) * pitch + (vx >> 2);
    const uint8_t *a = pl[q.pa] + pos + delta[q.da];
    if (kWay == kQuad16 || (kWay == kAnyWay && quads && quad < 0)) {
      // 16x16: measured by quarter, kept for the 8x8 searches.
      int *sq = quads->satd[slot];
      if (!((vx | vy) & 1))
        quad_pre(srcp, a, pitch, sq);
      else
        quad_avg_pre(srcp, a, pl[q.pb] + pos + delta[q.db], pitch, sq);
      quads->key[slot] = key;
      return 32 * (sq[0] + sq[1] + sq[2] + sq[3]) + MvCost(vx, vy);
    }
    // An 8x8 search with the memo measures its prepared source.
    const bool pre = kWay == kQuad8 || (kWay == kAnyWay && quads);
    int dist;
    if (!((vx | vy) & 1)) {
      dist = pre ? satd_pre(srcp, a, pitch) : Distortion(a, pitch);
    } else {
      const uint8_t *b = pl[q.pb] + pos + delta[q.db];
      if (pre) {
        dist = satd_avg_pre(srcp, a, b, pitch);
      } else if (satd_avg) {
        // The two planes fed to the SATD directly.
        dist = satd_avg(src, sp, a, b, pitch);
      } else {
        mc->GetPixelAvg[bw >> 3](scratch, 16, a, pitch, b, pitch, bh);
        dist = Distortion(scratch, 16);
      }
    }
    return 32 * dist + MvCost(vx, vy);
  }

  // The result at (vx, vy): cost is its cost in the distortion of the
  // steps; with the 8x8 transform that is cost8 and cost4 is measured anew.
  void Finish(me_data *d, int vx, int vy, int cost, uint8_t *scratch) const {
    d->mvx = vx;
    d->mvy = vy;
    d->mv_cost = MvCost(vx, vy);
    d->cost4 = cost;
    d->cost8 = kNoCost8;
    if (t8) {
      int stride;
      const uint8_t *p = Prediction(vx, vy, scratch, &stride);
      d->cost8 = cost;
      d->cost4 = 32 * satd(src, sp, p, stride) + d->mv_cost;
    }
  }
};

}  // namespace

void SatdQuadMemo::Clear() { std::memset(key, 0xff, sizeof key); }

me_window MeWindowOf(int column, int row, int mb_w, int mb_h) {
  const int left = Clamp(-8 - 16 * column, -512, 512), right = Clamp(16 * (mb_w - column) - 8, -512, 512);
  const int up = Clamp(-8 - 16 * row, -512, 512), down = Clamp(16 * (mb_h - row) - 8, -512, 512);
  // The vertical vector range of the levels used is [-2048, 2047] quarter
  // samples.
  return me_window{4 * left - 64, 4 * right + 64, std::max(4 * up - 64, -2048), std::min(4 * down + 64, 2047)};
}

void MeWindow(int column, int row, int mb_w, int mb_h, int px, int py, me_ctx *ctx) {
  MeWindowFor(MeWindowOf(column, row, mb_w, mb_h), px, py, ctx);
}

void MeSearch(const me_ctx &ctx, const me_ref &ref, const me_candidate cand[3], me_data *d, int bound) {
  Searcher s(ctx, ref, d);
  s.memo.Clear();
  const int pixels = d->bw * d->bh;
  const int thr1 = ctx.lambda32 + 32 * pixels, thr2 = 2 * ctx.lambda32 + 64 * pixels;
  s.bx = Clamp(d->pmvx, ctx.xmin, ctx.xmax);
  s.by = Clamp(d->pmvy, ctx.ymin, ctx.ymax);
  s.best = std::min(s.memo.Get(s.bx, s.by, [&] { return s.IntCost(s.bx, s.by); }), 99999999);
  if (s.best >= thr1) {
    // The tests read the sums of the components, not the vectors: A is left
    // out when its difference from the predictor sums to 0, the zero vector
    // when the best's components sum to 0, and such a best gets the cross
    // instead of the pattern steps.
    if (cand[0].avail && (cand[0].mvx - d->pmvx) + (cand[0].mvy - d->pmvy) != 0) s.Try(cand[0].mvx, cand[0].mvy);
    for (int k = 1; k < 3; ++k)
      if (cand[k].avail) s.Try(cand[k].mvx, cand[k].mvy);
    if (s.bx + s.by != 0) s.Try(0, 0);
    if (s.bx + s.by == 0) {
      static const int8_t kCross[4][2] = {{0, -4}, {0, 4}, {-4, 0}, {4, 0}};
      const int cx = s.bx, cy = s.by;
      for (const auto &o : kCross) {
        const int vx = cx + o[0], vy = cy + o[1];
        if (vx < ctx.xmin || vx > ctx.xmax || vy < ctx.ymin || vy > ctx.ymax) continue;
        s.Try(vx, vy);
      }
    }
    if (s.bx + s.by != 0 && ctx.search_range > 0)
      for (int step = 0; step < ctx.search_range; ++step)
        if (!s.PatternStep()) break;
  }
  uint8_t scratch[16 * 16];
  SatdSource prepared;
  s.SetUpRest(ctx, ref, d, ctx.subpel != 0, &prepared);
  if (!ctx.subpel) {
    // Whole samples: truncated toward zero, kept inside the window.
    auto whole = [](int v, int lo, int hi) {
      v = v / 4 * 4;
      if (v > hi) v = (hi >= 0 ? hi / 4 : -((-hi + 3) / 4)) * 4;
      if (v < lo) v = (lo <= 0 ? -(-lo / 4) : (lo + 3) / 4) * 4;
      return v;
    };
    s.bx = whole(s.bx, ctx.xmin, ctx.xmax);
    s.by = whole(s.by, ctx.ymin, ctx.ymax);
    const uint8_t *p = s.pl[0] + (s.by >> 2) * s.pitch + (s.bx >> 2);
    d->mvx = s.bx;
    d->mvy = s.by;
    d->mv_cost = s.MvCost(s.bx, s.by);
    d->cost4 = 32 * s.satd(s.src, s.sp, p, s.pitch) + d->mv_cost;
    d->cost8 = s.t8 ? 32 * s.Distortion(p, s.pitch) + d->mv_cost : kNoCost8;
    return;
  }
  // Sub-sample refinement on the transform-domain distortion: two
  // half-sample rounds, then a quarter-sample ring and cross. A point costed
  // before is never cheaper than the best so far, so leaving it out changes
  // nothing. Inside the window the steps know which points they repeat: the
  // second half round the start; the ring none (it lies off the points
  // costed so far); the cross its ring's centre and neighbours, and going
  // on straight perhaps a half-sample point. Near the window's edges, where
  // clamped points may fall together, a grid of the 13x13 points around the
  // start (the steps never reach further; clamped points stay between the
  // start and the point) holds what was costed.
  const intptr_t delta[4] = {0, 1, s.pitch, s.pitch + 1};
  int bx = s.bx, by = s.by;
  const int sx = bx, sy = by;
  const int cost0 = s.SubCost(bx, by, delta, scratch);
  int best = std::min(cost0, 268435456);
  if (bound != INT32_MAX && static_cast<int64_t>(s.best) * 7 / 8 > bound) {
    s.Finish(d, bx, by, best, scratch);
    return;
  }
  const int xmin = s.xmin, xmax = s.xmax, ymin = s.ymin, ymax = s.ymax;
  constexpr int kReach = 6, kRow = 16;
  if (sx - kReach >= xmin && sx + kReach <= xmax && sy - kReach >= ymin && sy + kReach <= ymax) {
    // The best so far in locals of the inlined steps only, so that the
    // kernel calls cannot reach them and they need no reloading.
    int b = best, x = bx, y = by;
    // The steps in one copy for each way of measuring, its decisions made
    // once for the search.
    auto steps = [&](auto way) __attribute__((always_inline)) {
      auto try_at = [&](int vx, int vy) __attribute__((always_inline)) {
        const int cost = s.SubCost<decltype(way)::value>(vx, vy, delta, scratch);
        if (cost >= b) return false;
        b = cost;
        x = vx;
        y = vy;
        return true;
      };
      int h1 = -1;
      {
        const int cx = x, cy = y;
        ForEachIndex<4>([&](auto k) __attribute__((always_inline)) {
          if (try_at(cx + kHalf[k][0], cy + kHalf[k][1])) h1 = k;
        });
      }
      bool go = true;
      if (h1 >= 0) {
        const int cx = x, cy = y, back = h1 ^ 1;
        ForEachIndex<4>([&](auto k) __attribute__((always_inline)) {
          if (k != back) try_at(cx + kHalf[k][0], cy + kHalf[k][1]);
        });
      } else if (b <= thr2) {
        go = false;
      }
      if (go) {
        const int cx = x, cy = y;
        int r = -1;
        ForEachIndex<8>([&](auto k) __attribute__((always_inline)) {
          if (try_at(cx + kQuarterRing[k][0], cy + kQuarterRing[k][1])) r = k;
        });
        if (r >= 0 && b > thr2) {
          // Costed half-sample points: the start, its round and the second
          // round around the first one's winner.
          auto half_costed = [&](int dx, int dy) {
            return (dx == 0 && dy == 0) || IsHalfStep(dx, dy) ||
                   (h1 >= 0 && IsHalfStep(dx - kHalf[h1][0], dy - kHalf[h1][1]));
          };
          const int ex = x, ey = y;
          const unsigned skip = kCrossRepeats[r];
          ForEachIndex<4>([&](auto k) __attribute__((always_inline)) {
            const int vx = ex + kQuarterRing[k][0], vy = ey + kQuarterRing[k][1];
            if ((skip >> k) & 1) return;
            if (k == r && half_costed(vx - sx, vy - sy)) return;
            try_at(vx, vy);
          });
        }
      }
    };
    switch (s.Way()) {
      case Searcher::kQuad16: steps(std::integral_constant<int, Searcher::kQuad16>()); break;
      case Searcher::kQuad8: steps(std::integral_constant<int, Searcher::kQuad8>()); break;
      case Searcher::kSatdAvg: steps(std::integral_constant<int, Searcher::kSatdAvg>()); break;
      default: steps(std::integral_constant<int, Searcher::kAnyWay>()); break;
    }
    best = b;
    bx = x;
    by = y;
  } else {
    auto take = [&](int vx, int vy, int cost) __attribute__((always_inline)) {
      if (cost >= best) return false;
      best = cost;
      bx = vx;
      by = vy;
      return true;
    };
    const int ox = sx - kReach, oy = sy - kReach;
    uint64_t seen[4] = {0, 0, 0, 0};
    int grid[(2 * kReach + 1) * kRow];
    constexpr int kStart = kReach * kRow + kReach;
    seen[kStart >> 6] = uint64_t{1} << (kStart & 63);
    grid[kStart] = cost0;
    auto refine = [&](const int8_t (*pts)[2], int n) {
      const int cx = bx, cy = by;
      bool moved = false;
      for (int k = 0; k < n; ++k) {
        const int vx = Clamp(cx + pts[k][0], xmin, xmax), vy = Clamp(cy + pts[k][1], ymin, ymax);
        const int i = (vy - oy) * kRow + (vx - ox);
        uint64_t &word = seen[i >> 6];
        const uint64_t bit = uint64_t{1} << (i & 63);
        if (!(word & bit)) {
          word |= bit;
          grid[i] = s.SubCost(vx, vy, delta, scratch);
        }
        moved |= take(vx, vy, grid[i]);
      }
      return moved;
    };
    bool go = true;
    if (refine(kHalf, 4)) {
      refine(kHalf, 4);
    } else if (best <= thr2) {
      go = false;
    }
    if (go && refine(kQuarterRing, 8) && best > thr2) refine(kQuarterRing, 4);
  }
  s.Finish(d, bx, by, best, scratch);
}

const uint8_t *FetchLumaOther(const McKernels *mc, const me_ref &ref, int x, int y, int mvx, int mvy,
                              int bw, int bh, uint8_t *scratch, int *stride) {
  const int ix = x + (mvx >> 2), iy = y + (mvy >> 2);
  if (ref.half && ix - 1 >= -kPicBorder && iy - 1 >= -kPicBorder && ix + bw + 1 <= ref.width + kPicBorder &&
      iy + bh + 1 <= ref.height + kPicBorder) {
    const uint8_t *pl[4];
    for (int k = 0; k < 4; ++k) pl[k] = ref.planes[k] + y * ref.pitch + x;
    *stride = 16;
    return GetRefPix(mc, pl, ref.pitch, scratch, stride, mvx, mvy, bw, bh);
  }
  McLumaBlock(mc->block, ref.luma, x, y, mvx, mvy, bw, bh, scratch, 16);
  *stride = 16;
  return scratch;
}

}  // namespace vexa
