#include "neighbour.h"

namespace vexa {

namespace neighbour_detail {
macroblock unavailable = [] {
  macroblock m{};
  m.slice_nr = 0xFFFFFFFFu;
  m.mb_type = kPSkip;
  m.mb_addr = -1;
  return m;
}();
}  // namespace neighbour_detail

namespace {

void Locate(const frameparam *fp, const macroblock *mb, int xN, int yN, int m, bool intra,
            pix_pos *pix) {
  pix->available = 0;
  int addr = -1, avail = 0;
  if (xN < 0 && yN < 0) {
    addr = mb->addr_d;
    avail = intra ? mb->intra_avail_d : mb->avail_d;
  } else if (xN < 0 && yN < m) {
    addr = mb->addr_a;
    avail = intra ? mb->intra_avail_a : mb->avail_a;
  } else if (xN < m && yN < 0) {
    addr = mb->addr_b;
    avail = intra ? mb->intra_avail_b : mb->avail_b;
  } else if (xN < m && yN < m) {
    addr = mb->mb_addr;
    avail = 1;
  } else if (yN < 0) {
    addr = mb->addr_c;
    avail = mb->avail_c && (!intra || !fp->constrained_intra_pred || IsIntraType(mb->mb_c->mb_type));
  }
  pix->mb_addr = addr;
  if (!avail) return;
  pix->available = 1;
  pix->x = (xN + m) % m;
  pix->y = (yN + m) % m;
  pix->pos_x = (addr % fp->mb_width) * m + pix->x;
  pix->pos_y = (addr / fp->mb_width) * m + pix->y;
}
}  // namespace

void SetEncoderMbNeighbours(macroblock *mbs, int w, bool cip, macroblock *mb) {
  // All read before the first store: mb lies in mbs, so a store to it
  // would have the compiler read the neighbours' fields again.
  const int addr = mb->mb_addr, x = mb->mb_x, y = mb->mb_y;
  const uint32_t slice = mb->slice_nr;
  bool a, b, c, d, ia, ib, id;
  if (x > 0 && y > 0 && x + 1 < w) {
    // Not on the picture's left, top or right edge: all four records
    // exist beside mb (the record at addr), so the tests need no branches.
    const macroblock *const left = mb - 1, *const up = mb - w;
    a = left->slice_nr == slice;
    b = up[0].slice_nr == slice;
    c = up[1].slice_nr == slice;
    d = up[-1].slice_nr == slice;
    ia = a & (!cip | IsIntraType(left->mb_type));
    ib = b & (!cip | IsIntraType(up[0].mb_type));
    id = d & (!cip | IsIntraType(up[-1].mb_type));
  } else {
    auto same = [&](int n) { return mbs[n].slice_nr == slice; };
    auto intra_ok = [&](int n) { return !cip || IsIntraType(mbs[n].mb_type); };
    a = x > 0 && same(addr - 1);
    b = y > 0 && same(addr - w);
    c = x + 1 < w && y > 0 && same(addr - w + 1);
    d = x > 0 && y > 0 && same(addr - w - 1);
    ia = a && intra_ok(addr - 1);
    ib = b && intra_ok(addr - w);
    id = d && intra_ok(addr - w - 1);
  }
  mb->addr_a = addr - 1;
  mb->addr_b = addr - w;
  mb->addr_c = addr - w + 1;
  mb->addr_d = addr - w - 1;
  SetAvailability(mb, a, b, c, d, ia, ib, id);
  mb->mb_c = c ? mb - w + 1 : nullptr;
}

void GetNeighbourBlock4x4(const frameparam *fp, const macroblock *mb, int xN, int yN, int luma,
                          pix_pos *pix) {
  Locate(fp, mb, xN, yN, luma ? 16 : fp->mb_size_c, false, pix);
}
void GetNeighbourBlock4x4_MbIntra(const frameparam *fp, const macroblock *mb, int xN, int yN,
                                  int luma, pix_pos *pix) {
  Locate(fp, mb, xN, yN, luma ? 16 : fp->mb_size_c, true, pix);
}

namespace {
void ToBlocks(pix_pos *pix) {
  if (!pix->available) return;
  pix->x /= 4;
  pix->y /= 4;
  pix->pos_x /= 4;
  pix->pos_y /= 4;
}
}  // namespace

void GetLuma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                         int dy, pix_pos *pix) {
  Locate(fp, mb, 4 * col + dx, 4 * row + dy, 16, false, pix);
  ToBlocks(pix);
}
void GetLuma4x4Neighbour_MbIntra(const frameparam *fp, const macroblock *mb, int col, int row,
                                 int dx, int dy, pix_pos *pix) {
  Locate(fp, mb, 4 * col + dx, 4 * row + dy, 16, true, pix);
  ToBlocks(pix);
}
void GetChroma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                           int dy, pix_pos *pix) {
  Locate(fp, mb, 4 * col + dx, 4 * row + dy, fp->mb_size_c, false, pix);
  ToBlocks(pix);
}

}  // namespace vexa
