// Neighbouring macroblocks and 4x4 blocks of frame macroblocks (no MBAFF),
// with ordinary availability (same slice, inside the picture) and intra
// availability (constrained intra prediction drops non-intra neighbours).
#pragma once

#include <cstddef>
#include <cstring>

#include "codec.h"

namespace vexa {

namespace neighbour_detail {
extern macroblock unavailable;
}
// The record every unavailable neighbour points to.
inline macroblock *UnavailableMb() { return &neighbour_detail::unavailable; }

// The availability flags of mb's left, upper, upper-right and upper-left
// neighbours, and the intra ones (upper right has none).
inline void SetAvailability(macroblock *mb, bool a, bool b, bool c, bool d, bool ia, bool ib, bool id) {
  mb->avail_a = a;
  mb->avail_b = b;
  mb->avail_c = c;
  mb->avail_d = d;
  mb->intra_avail_a = ia;
  mb->intra_avail_b = ib;
  mb->intra_avail_d = id;
}

// Sets the left, upper, upper-right and upper-left neighbours of mb (the
// record of the current macroblock in the two-row ring) and their
// availability flags; first_mb is the first macroblock of mb's slice.
// Inline: the macroblock loops run it for every macroblock.
inline void CheckMbNeighborsNoMv(const frameparam *fp, macroblock *mb, int first_mb) {
  const int w = fp->mb_width, x = mb->mb_x, addr = mb->mb_addr, up = addr - w;
  // mb is the record at x in its row of the ring; the other row holds the
  // row above.
  macroblock *const same = mb;
  macroblock *const other = mb + ((mb->mb_y & 1) ? -w : w);
  if (x > 0 && x + 1 < w && up - 1 >= first_mb && !fp->constrained_intra_pred) {
    // Away from the picture's sides and the slice's start: all four there.
    mb->mb_a = same - 1;
    mb->mb_b = other;
    mb->mb_c = other + 1;
    mb->mb_d = other - 1;
    static_assert(offsetof(macroblock, intra_avail_d) == offsetof(macroblock, avail_b) + 6, "seven flags in a row");
    static constexpr uint8_t kAll[7] = {1, 1, 1, 1, 1, 1, 1};
    std::memcpy(&mb->avail_b, kAll, sizeof kAll);
    return;
  }
  // A slice decodes its macroblocks in order from its first one and ends at
  // the first that fails, so the neighbours in it are those at first_mb and
  // after (an address before the picture's row 0 is below first_mb too).
  const bool a = x > 0 && addr - 1 >= first_mb;
  const bool b = up >= first_mb;
  const bool c = x + 1 < w && up + 1 >= first_mb;
  const bool d = x > 0 && up - 1 >= first_mb;
  bool ia = a, ib = b, id = d;
  if (fp->constrained_intra_pred) {
    ia = a && IsIntraType(same[-1].mb_type);
    ib = b && IsIntraType(other[0].mb_type);
    id = d && IsIntraType(other[-1].mb_type);
  }
  macroblock *const none = UnavailableMb();
  mb->mb_a = a ? same - 1 : none;
  mb->mb_b = b ? other : none;
  mb->mb_c = c ? other + 1 : none;
  mb->mb_d = d ? other - 1 : none;
  SetAvailability(mb, a, b, c, d, ia, ib, id);
}

// The encoder's neighbours of mb, the record at `addr` (column x) of its
// picture-wide array, in the slice that starts at first_mb: slices are
// coded in order, so a neighbour is in mb's slice when its address is
// first_mb or after. With constrained intra prediction inter neighbours give
// intra prediction no samples. mb_c is null when unavailable. Always inline:
// it runs for every macroblock, and the compiler kept a call.
[[gnu::always_inline]] inline void SetEncoderMbNeighbours(macroblock *mb, int w, int addr, int x, int first_mb,
                                                          bool cip) {
  const int up = addr - w;
  mb->addr_a = addr - 1;
  mb->addr_b = up;
  mb->addr_c = up + 1;
  mb->addr_d = up - 1;
  auto intra = [&](const macroblock *n) { return !cip || IsIntraType(n->mb_type); };
  if (x > 0 && x + 1 < w && up - 1 >= first_mb) {
    // Away from the picture's sides and the slice's start: all four there.
    SetAvailability(mb, true, true, true, true, intra(mb - 1), intra(mb - w), intra(mb - w - 1));
    mb->mb_c = mb - w + 1;
    return;
  }
  const bool a = x > 0 && addr - 1 >= first_mb;
  const bool b = up >= first_mb;
  const bool c = x + 1 < w && up + 1 >= first_mb;
  const bool d = x > 0 && up - 1 >= first_mb;
  SetAvailability(mb, a, b, c, d, a && intra(mb - 1), b && intra(mb - w), d && intra(mb - w - 1));
  mb->mb_c = c ? mb - w + 1 : nullptr;
}

// xN, yN relative to the macroblock's upper-left sample, in samples of the
// plane (luma: 16, chroma: fp->mb_size_c per macroblock).
void GetNeighbourBlock4x4(const frameparam *fp, const macroblock *mb, int xN, int yN, int luma,
                          pix_pos *pix);
void GetNeighbourBlock4x4_MbIntra(const frameparam *fp, const macroblock *mb, int xN, int yN,
                                  int luma, pix_pos *pix);
// Neighbour of 4x4 block (column, row) at offset (dx, dy) samples, in 4x4 units.
void GetLuma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                         int dy, pix_pos *pix);
void GetLuma4x4Neighbour_MbIntra(const frameparam *fp, const macroblock *mb, int col, int row,
                                 int dx, int dy, pix_pos *pix);
void GetChroma4x4Neighbour(const frameparam *fp, const macroblock *mb, int col, int row, int dx,
                           int dy, pix_pos *pix);

}  // namespace vexa
