#include "me_enc.h"

#include <algorithm>
#include <cstring>

#include "codec.h"

namespace vexa {

namespace {

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Costs of the vectors already tried in one phase of a search. The pattern
// steps and the sub-sample rings revisit many points; a vector's cost never
// changes within a phase, so a hit gives the same decisions as computing it
// again. Direct-mapped: a collision only costs a recomputation.
struct CostMemo {
  static constexpr int kSlots = 64;
  // Window vectors stay within +-2,112 quarter samples, so each has a key
  // of its own and none has the all-ones key of an empty slot.
  uint32_t key[kSlots];
  int cost[kSlots];
  void Clear() { std::memset(key, 0xff, sizeof key); }
  static uint32_t Key(int vx, int vy) {
    return (static_cast<uint32_t>(vx + 0x8000) << 16) | static_cast<uint32_t>(vy + 0x8000);
  }
  static int Slot(uint32_t k) { return static_cast<int>((k * 0x9E3779B1u) >> 26); }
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

struct Searcher {
  const me_ctx &c;
  const me_ref &r;
  me_data *d;
  BlockSadFn sad;
  BlockSatdFn satd;
  int bx, by;  // best vector
  int best;
  CostMemo memo;

  int MvCost(int vx, int vy) const { return c.lambda32 * (MvdBits(vx - d->pmvx) + MvdBits(vy - d->pmvy)); }

  // Integer-sample cost: the vector is read at its nearest full sample.
  int IntCost(int vx, int vy) const {
    const uint8_t *p = r.planes[0] + (c.y + ((vy + 2) >> 2)) * r.pitch + c.x + ((vx + 2) >> 2);
    return 32 * static_cast<int>(sad(c.src, c.src_pitch, p, r.pitch)) + MvCost(vx, vy);
  }

  // Tries (vx, vy) clamped into the window; takes it when strictly cheaper.
  bool Try(int vx, int vy) {
    vx = Clamp(vx, c.xmin, c.xmax);
    vy = Clamp(vy, c.ymin, c.ymax);
    if (vx == bx && vy == by) return false;
    const int cost = memo.Get(vx, vy, [&] { return IntCost(vx, vy); });
    if (cost < best) {
      best = cost;
      bx = vx;
      by = vy;
      return true;
    }
    return false;
  }

  // The block's position in the four planes (full, h, v, c samples).
  const uint8_t *pl[4];
  void SetBlock() {
    for (int k = 0; k < 4; ++k) pl[k] = r.planes[k] + c.y * r.pitch + c.x;
  }

  // The distortion of the sub-sample steps: SATD, or with the 8x8
  // transform for inter macroblocks the 8x8-transform distortion.
  int Distortion(const uint8_t *p, int stride) const {
    return c.transform8x8 ? DistortionTrafo8x8[d->block_type](c.kernels, c.src, static_cast<unsigned>(c.src_pitch), p,
                                                             static_cast<unsigned>(stride))
                          : satd(c.src, c.src_pitch, p, stride);
  }

  const uint8_t *Prediction(int vx, int vy, uint8_t *scratch, int *stride) const {
    *stride = 16;
    return GetRefPix(c.mc, pl, r.pitch, scratch, stride, vx, vy, d->bw, d->bh);
  }

  int SubCost(int vx, int vy, uint8_t *scratch) const {
    int stride;
    const uint8_t *p = Prediction(vx, vy, scratch, &stride);
    return 32 * Distortion(p, stride) + MvCost(vx, vy);
  }

  // The result at (vx, vy): cost is its cost in the distortion of the
  // steps; with the 8x8 transform that is cost8 and cost4 is measured anew.
  void Finish(int vx, int vy, int cost, uint8_t *scratch) {
    d->mvx = vx;
    d->mvy = vy;
    d->mv_cost = MvCost(vx, vy);
    d->cost4 = cost;
    d->cost8 = kNoCost8;
    if (c.transform8x8) {
      int stride;
      const uint8_t *p = Prediction(vx, vy, scratch, &stride);
      d->cost8 = cost;
      d->cost4 = 32 * satd(c.src, c.src_pitch, p, stride) + d->mv_cost;
    }
  }
};

}  // namespace

void MeWindow(int column, int row, int mb_w, int mb_h, int px, int py, me_ctx *ctx) {
  const int left = Clamp(-8 - 16 * column, -512, 512), right = Clamp(16 * (mb_w - column) - 8, -512, 512);
  const int up = Clamp(-8 - 16 * row, -512, 512), down = Clamp(16 * (mb_h - row) - 8, -512, 512);
  // The vertical vector range of the levels used is [-2048, 2047] quarter
  // samples, and differences from the predictor must stay as codable as
  // the decoder accepts them.
  ctx->xmin = std::max(4 * left - 64, px - 8192);
  ctx->xmax = std::min(4 * right + 64, px + 8191);
  ctx->ymin = std::max({4 * up - 64, -2048, py - 2048});
  ctx->ymax = std::min({4 * down + 64, 2047, py + 2047});
  // Stored vectors keep to the same ranges, so the predictor never empties
  // the window; it lacks the zero vector only for a predictor at -2048.
  if (ctx->xmin > ctx->xmax) ctx->xmin = ctx->xmax = Clamp(0, px - 8192, px + 8191);
  if (ctx->ymin > ctx->ymax) ctx->ymin = ctx->ymax = Clamp(0, py - 2048, py + 2047);
}

void MeSearch(const me_ctx &ctx, const me_ref &ref, const me_candidate cand[3], me_data *d, int bound) {
  Searcher s{ctx, ref, d, ctx.sxd->BlockSadFct[d->block_type], ctx.sxd->BlockSatdFct[d->block_type], 0, 0, 0, {}, {}};
  s.memo.Clear();
  const int pixels = d->bw * d->bh;
  const int thr1 = ctx.lambda32 + 32 * pixels, thr2 = 2 * ctx.lambda32 + 64 * pixels;
  s.bx = Clamp(d->pmvx, ctx.xmin, ctx.xmax);
  s.by = Clamp(d->pmvy, ctx.ymin, ctx.ymax);
  s.best = std::min(s.memo.Get(s.bx, s.by, [&] { return s.IntCost(s.bx, s.by); }), 99999999);
  if (s.best >= thr1) {
    for (int k = 0; k < 3; ++k)
      if (cand[k].avail) s.Try(cand[k].mvx, cand[k].mvy);
    s.Try(0, 0);
    if (s.bx == 0 && s.by == 0) {
      static const int8_t kCross[4][2] = {{0, -4}, {0, 4}, {-4, 0}, {4, 0}};
      const int cx = s.bx, cy = s.by;
      for (const auto &o : kCross) {
        const int vx = cx + o[0], vy = cy + o[1];
        if (vx < ctx.xmin || vx > ctx.xmax || vy < ctx.ymin || vy > ctx.ymax) continue;
        s.Try(vx, vy);
      }
    }
    if ((s.bx != 0 || s.by != 0) && ctx.search_range > 0) {
      static const int8_t kPattern[16][2] = {{0, -4}, {0, 4},  {-4, 0}, {4, 0},  {-4, -4}, {4, -4}, {4, 4},  {-4, 4},
                                             {0, -8}, {0, 8},  {-8, 0}, {8, 0},  {8, 4},   {-8, 4}, {8, -4}, {-8, -4}};
      for (int step = 0; step < ctx.search_range; ++step) {
        const int cx = s.bx, cy = s.by;
        for (const auto &o : kPattern) s.Try(cx + o[0], cy + o[1]);
        if (s.bx == cx && s.by == cy) break;
      }
    }
  }
  uint8_t scratch[16 * 16];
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
    const uint8_t *p = ref.planes[0] + (ctx.y + (s.by >> 2)) * ref.pitch + ctx.x + (s.bx >> 2);
    d->mvx = s.bx;
    d->mvy = s.by;
    d->mv_cost = s.MvCost(s.bx, s.by);
    d->cost4 = 32 * s.satd(ctx.src, ctx.src_pitch, p, ref.pitch) + d->mv_cost;
    d->cost8 = ctx.transform8x8 ? 32 * s.Distortion(p, ref.pitch) + d->mv_cost : kNoCost8;
    return;
  }
  // Sub-sample refinement on the transform-domain distortion.
  int bx = s.bx, by = s.by;
  s.memo.Clear();  // from here on the costs are transform-domain ones
  s.SetBlock();
  auto sub_cost = [&](int vx, int vy) { return s.memo.Get(vx, vy, [&] { return s.SubCost(vx, vy, scratch); }); };
  int best = std::min(sub_cost(bx, by), 268435456);
  if (bound != INT32_MAX && static_cast<int64_t>(s.best) * 7 / 8 > bound) {
    s.Finish(bx, by, best, scratch);
    return;
  }
  auto refine = [&](const int8_t (*pts)[2], int n, int cx, int cy) {
    bool moved = false;
    for (int k = 0; k < n; ++k) {
      const int vx = Clamp(cx + pts[k][0], ctx.xmin, ctx.xmax), vy = Clamp(cy + pts[k][1], ctx.ymin, ctx.ymax);
      if (vx == bx && vy == by) continue;
      const int cost = sub_cost(vx, vy);
      if (cost < best) {
        best = cost;
        bx = vx;
        by = vy;
        moved = true;
      }
    }
    return moved;
  };
  static const int8_t kHalf[4][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}};
  static const int8_t kQuarterCross[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  static const int8_t kQuarterRing[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  bool go = true;
  if (refine(kHalf, 4, bx, by)) {
    refine(kHalf, 4, bx, by);
  } else if (best <= thr2) {
    go = false;
  }
  if (go && refine(kQuarterRing, 8, bx, by) && best > thr2) refine(kQuarterCross, 4, bx, by);
  s.Finish(bx, by, best, scratch);
}

const uint8_t *FetchLuma(const McKernels *mc, const me_ref &ref, int x, int y, int mvx, int mvy,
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
