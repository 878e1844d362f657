// Decoder motion compensation through the interpolation tables of mc.h.
#include "mc_dec.h"

#include <cstring>

#include "mc.h"

namespace vexa {

namespace {

// The same kPicBorder goes with luma and chroma planes alike, so it has to hold for both.
McPlane plane(const uint8_t *origin, int pitch, int w, int h) {
  return McPlane{origin, pitch, w, h, kPicBorder};
}

// The reference of a 4x4 block, or null when its index names no picture
// (the parser refuses such indexes; this keeps a stray one harmless).
const storable_picture *refOf(const frameparam *fp, int ref) {
  // The range test comes before the lookup, so a negative or too large index never touches list0.
  // A null slot within range is returned as it is, and the callers' one null test covers both
  // cases.
  return ref >= 0 && ref < kMaxRefFrames ? fp->list0[ref] : nullptr;
}

// Chroma of one block with the vector (mvx, mvy) from picture p.
void chromaBlock(const frameparam *fp, const storable_picture *p, int cx, int cy, int mvx, int mvy,
                 int w, int h, uint8_t *dstU, uint8_t *dstV, int dstStride) {
  McChromaBlock(fp->kernels.Mc, fp->chroma_format == 1,
                plane(p->u, p->pitch_c, p->width_c, p->height_c),
                plane(p->v, p->pitch_c, p->width_c, p->height_c), cx, cy, mvx, mvy, w, h, dstU,
                dstV, dstStride);
}

// Here shift only places the block, while chromaBlock takes the sample layout from
// fp->chroma_format, so the two must agree: 1 for 4:2:0, 0 for 4:4:4. With col 5 the block starts
// at chroma column 10 or 20.
void chromaDec(codec *c, uint8_t *dstU, uint8_t *dstV, int col, int row, int w, int h, int shift) {
  const frameparam *fp = &c->fp;
  const storable_picture *p = refOf(fp, fp->ref_idx[row][col]);
  if (!p) return;
  chromaBlock(fp, p, (4 * col) >> shift, (4 * row) >> shift, fp->mv[0][row][col],
              fp->mv[1][row][col], w, h, dstU, dstV, 16);
}

// Luma and chroma of the w x h luma partition at 4x4 offset (bx, by).
void part(codec *c, int bx, int by, int w, int h) {
  // One vector and one reference, those at the top-left 4x4 block, serve the whole partition, so
  // both maps must be filled in before this runs.
  frameparam *fp = &c->fp;
  const int col = fp->block_x + bx, row = fp->block_y + by;
  const storable_picture *p = refOf(fp, fp->ref_idx[row][col]);
  // Without a reference the prediction buffers keep whatever they held for this partition.
  if (!p) return;
  // The buffer has 16 samples a row, so one 4x4 row down is 4 * 16 = 64 bytes: offset (2, 2) lands
  // at 136, which is row 8, column 8.
  McLumaBlock(fp->kernels.Mc, plane(p->y, p->pitch, p->width, p->height), 4 * col, 4 * row,
              fp->mv[0][row][col], fp->mv[1][row][col], w, h, fp->pred_y + 64 * by + 4 * bx, 16);
  const int shift = fp->chroma_format == 1 ? 0 : 1;
  // The same place in chroma samples, still with rows of 16: offset (2, 2) gives 4 * 16 + 4 = 68
  // in 4:2:0 and 136 in 4:4:4.
  const int off = ((4 * by) >> shift) * 16 + ((4 * bx) >> shift);
  uint8_t *u = fp->pred_c[0] + off, *v = fp->pred_c[1] + off;
  if (shift)
    CompensateChroma420_dec(c, u, v, col, row, w >> 1, h >> 1);
  else
    CompensateChroma444_dec(c, u, v, col, row, w, h);
}

}  // namespace

void CompensateChroma420_dec(codec *c, uint8_t *dstU, uint8_t *dstV, int col, int row, int w, int h) {
  chromaDec(c, dstU, dstV, col, row, w, h, 1);
}
void CompensateChroma444_dec(codec *c, uint8_t *dstU, uint8_t *dstV, int col, int row, int w, int h) {
  chromaDec(c, dstU, dstV, col, row, w, h, 0);
}

void CompensateMb_16x16(codec *c, const macroblock *) { part(c, 0, 0, 16, 16); }
void CompensateMb_16x8(codec *c, const macroblock *) {
  part(c, 0, 0, 16, 8);
  // Offsets count 4x4 blocks, so 2 is 8 luma rows down, and the lower half reads its own map entry
  // there.
  part(c, 0, 2, 16, 8);
}
void CompensateMb_8x16(codec *c, const macroblock *) {
  part(c, 0, 0, 8, 16);
  part(c, 2, 0, 8, 16);
}

void CompensatePart8x8(codec *c, int bx, int by) { part(c, bx, by, 8, 8); }
void CompensatePart8x4(codec *c, int bx, int by) {
  part(c, bx, by, 8, 4);
  part(c, bx, by + 1, 8, 4);
}
void CompensatePart4x8(codec *c, int bx, int by) {
  part(c, bx, by, 4, 8);
  part(c, bx + 1, by, 4, 8);
}
void CompensatePart4x4(codec *c, int bx, int by) {
  // Each 4x4 block has its own vector; in 4:2:0 it brings a 2x2 chroma block.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) part(c, bx + i, by + j, 4, 4);
}

void CompensateMb_8x8(codec *c, const macroblock *mb) {
  // Quarters in raster order, matching the index into sub_type.
  static const int kOff[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int s = 0; s < 4; ++s) {
    const int bx = kOff[s][0], by = kOff[s][1];
    switch (mb->sub_type[s]) {
      case kSub8x8: CompensatePart8x8(c, bx, by); break;
      case kSub8x4: CompensatePart8x4(c, bx, by); break;
      case kSub4x8: CompensatePart4x8(c, bx, by); break;
      case kSub4x4:
      case 0: CompensatePart4x4(c, bx, by); break;
      default: return;
    }
  }
}

void CompensateMb_16x16_Skip(codec *c) {
  frameparam *fp = &c->fp;
  const int col = fp->block_x, row = fp->block_y;
  const storable_picture *p = refOf(fp, fp->ref_idx[row][col]);
  storable_picture *d = fp->dec_picture;
  // Nothing is written when either picture is absent.
  if (!p || !d) return;
  const int mvx = fp->mv[0][row][col], mvy = fp->mv[1][row][col];
  McLumaBlock(fp->kernels.Mc, plane(p->y, p->pitch, p->width, p->height), fp->pix_x, fp->pix_y, mvx,
              mvy, 16, 16, d->y + fp->pix_y * d->pitch + fp->pix_x, d->pitch);
  const int cs = fp->chroma_format == 1 ? 16 : 8;
  const int co = fp->pix_c_y * d->pitch_c + fp->pix_c_x;
  // Calls chromaBlock directly because chromaDec fixes the row stride at 16, while the picture has
  // its own pitch.
  chromaBlock(fp, p, fp->pix_c_x, fp->pix_c_y, mvx, mvy, cs, cs, d->u + co, d->v + co, d->pitch_c);
}

// The reference comes from the argument and the maps are not read. Nothing is interpolated or
// clamped, so the macroblock must lie inside both pictures.
void CompensateMb_Skip(codec *c, const macroblock *, int ref) {
  frameparam *fp = &c->fp;
  const storable_picture *p = refOf(fp, ref);
  storable_picture *d = fp->dec_picture;
  if (!p || !d) return;
  const int cs = fp->chroma_format == 1 ? 16 : 8;
  // Rows are copied one by one since the two pictures may differ in pitch.
  for (int y = 0; y < 16; ++y)
    std::memcpy(d->y + (fp->pix_y + y) * d->pitch + fp->pix_x,
                p->y + (fp->pix_y + y) * p->pitch + fp->pix_x, 16);
  for (int y = 0; y < cs; ++y) {
    std::memcpy(d->u + (fp->pix_c_y + y) * d->pitch_c + fp->pix_c_x,
                p->u + (fp->pix_c_y + y) * p->pitch_c + fp->pix_c_x, size_t(cs));
    std::memcpy(d->v + (fp->pix_c_y + y) * d->pitch_c + fp->pix_c_x,
                p->v + (fp->pix_c_y + y) * p->pitch_c + fp->pix_c_x, size_t(cs));
  }
}

}  // namespace vexa
