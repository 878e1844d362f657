/*
 * Finds which macroblock holds a sample given relative to the current one, and where that sample
 * lies in it and in the picture. Locate does the work; the public functions choose the macroblock
 * size and the plain or intra availability, and the 4x4 forms then turn samples into block units.
 */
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
  // When the neighbour is unavailable only available and mb_addr are set, so callers must test
  // available before reading the coordinates.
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
    // There is no separate intra flag for C: with constrained intra prediction its type decides,
    // read only once avail_c holds.
    avail = mb->avail_c && (!intra || !fp->constrained_intra_pred || IsIntraType(mb->mb_c->mb_type));
  }
  pix->mb_addr = addr;
  if (!avail) return;
  pix->available = 1;
  // Adding m first avoids a negative remainder: with m = 16, xN = -1 gives 15 and xN = 16 gives 0.
  pix->x = (xN + m) % m;
  pix->y = (yN + m) % m;
  pix->pos_x = (addr % fp->mb_width) * m + pix->x;
  pix->pos_y = (addr / fp->mb_width) * m + pix->y;
}
}  // namespace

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
  // Blocks become samples first: col 0 with dx -1 is x = -1, sample 15 of the left macroblock,
  // hence its block column 3.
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
