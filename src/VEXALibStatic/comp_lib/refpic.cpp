/*
 * Manages the records of the decoded picture buffer: picks one for each new picture, fills records
 * for missing frame numbers, applies memory-management operations and pads the plane borders. A
 * record is taken with used_for_ref at 0 and becomes a reference once ExtendPictureFrom has padded
 * it. InitOutputPicture and InsertNonExistingFrame both get their record from ChooseRecord, which
 * reads fp->frame_num, active_sps and last_picture, so these must be current before either call.
 * Plane memory has to be allocated before InitDpb derives the sample origins from it.
 */
#include "refpic.h"

#include <cstring>

namespace vexa {

void EmptyPicture(storable_picture *p) {
  p->poc = kNoPoc;
  p->frame_num = kNoPoc;
  p->used_for_ref = 0;
  p->fresh = 1;
  p->long_term = 0;
  p->long_term_frame_idx = -1;
}

void InitDpb(codec *c, int) {
  frameparam *fp = &c->fp;
  for (int i = 0; i < kMaxDpb; ++i) {
    storable_picture *p = &c->dpb[i];
    EmptyPicture(p);
    if (i >= c->dpb_size) continue;
    p->width = fp->width;
    p->height = fp->height;
    p->width_c = fp->width_c;
    p->height_c = fp->height_c;
    p->pitch = fp->pitch;
    p->pitch_c = fp->pitch_c;
    // The origins point at the first picture sample, kPicBorder rows and columns inside the
    // allocation, so negative offsets down to the border width stay within it.
    p->y = p->alloc_y + kPicBorder * fp->pitch + kPicBorder;
    p->u = p->alloc_u + kPicBorder * fp->pitch_c + kPicBorder;
    p->v = p->alloc_v + kPicBorder * fp->pitch_c + kPicBorder;
  }
  for (auto &e : fp->list0) e = nullptr;
  fp->list0_size = 0;
}

namespace {
// Maps frame numbers above the current one to before it, so that age can be compared across the
// wrap. With max_frame_num 16 and cur 2, frame 14 becomes -2 and counts as older than frame 1.
int FrameNumWrap(const storable_picture *p, int cur, int max_frame_num) {
  return p->frame_num > cur ? p->frame_num - max_frame_num : p->frame_num;
}
}  // namespace

namespace {
// Prefers a free record other than last_picture, because that one is still the source for
// concealment and for filling frame gaps; it is taken when no other record is free. If all are
// references, one is evicted. The contents are left as they were, so the caller has to set every
// field.
storable_picture *ChooseRecord(frameparam *fp, codec *c) {
  const int max_fn = 1 << (fp->active_sps->log2_max_frame_num_minus4 + 4);
  storable_picture *pick = nullptr;
  for (int i = 0; i < c->dpb_size && !pick; ++i)
    if (!c->dpb[i].used_for_ref && &c->dpb[i] != fp->last_picture) pick = &c->dpb[i];
  for (int i = 0; i < c->dpb_size && !pick; ++i)
    if (!c->dpb[i].used_for_ref) pick = &c->dpb[i];
  // Sliding window: the short-term frame with the smallest FrameNumWrap;
  // long-term frames stay until a memory-management operation frees them.
  for (int pass = 0; pass < 2 && !pick; ++pass)
    for (int i = 0; i < c->dpb_size; ++i) {
      storable_picture *p = &c->dpb[i];
      // The second pass runs only if the first found nothing, that is when every record is
      // long-term; then one of those has to go.
      if (pass == 0 && p->long_term) continue;
      if (!pick || FrameNumWrap(p, fp->frame_num, max_fn) < FrameNumWrap(pick, fp->frame_num, max_fn))
        pick = p;
    }
  return pick;
}
}  // namespace

void InsertNonExistingFrame(int frame_num, codec *c) {
  frameparam *fp = &c->fp;
  storable_picture *p = ChooseRecord(fp, c);
  p->frame_num = frame_num;
  p->poc = kNoPoc;
  p->used_for_ref = 1;
  p->long_term = 0;
  p->long_term_frame_idx = -1;
  p->fresh = 1;
  // Whole allocations are copied, borders included. If the chosen record is last_picture itself,
  // its samples already are the wanted ones and neither branch runs.
  if (fp->last_picture && fp->last_picture != p) {
    std::memcpy(p->alloc_y, fp->last_picture->alloc_y, size_t(fp->size_y));
    std::memcpy(p->alloc_u, fp->last_picture->alloc_u, size_t(fp->size_c));
    std::memcpy(p->alloc_v, fp->last_picture->alloc_v, size_t(fp->size_c));
  } else if (!fp->last_picture) {
    std::memset(p->alloc_y, 222, size_t(fp->size_y));
    std::memset(p->alloc_u, 126, size_t(fp->size_c));
    std::memset(p->alloc_v, 129, size_t(fp->size_c));
  }
  // The copied source may be a non-reference picture whose border was never
  // padded; references always have theirs.
  ExtendPicture(&c->cp, p);
}

void InitOutputPicture(frameparam *fp, framebuffer *fb, codec *c) {
  if (fp->idr_flag)
    for (int i = 0; i < c->dpb_size; ++i) EmptyPicture(&c->dpb[i]);
  storable_picture *pick = ChooseRecord(fp, c);
  pick->poc = fp->poc;
  pick->frame_num = fp->frame_num;
  // Not a reference while it is being decoded; ExtendPictureFrom sets the flag when the picture is
  // padded.
  pick->used_for_ref = 0;
  pick->long_term = 0;
  pick->long_term_frame_idx = -1;
  pick->fresh = 1;
  // Macroblocks that no slice covers show the previous picture: copied in
  // macroblock by macroblock when a slice starts past them or the picture
  // ends (ConcealBelow), never for a picture that its slices cover.
  fp->conceal_src = fp->last_picture && fp->last_picture != pick ? fp->last_picture : nullptr;
  std::memset(fp->mb_done, 0, size_t(fp->pic_size_in_mbs));
  fp->conceal_scan = 0;
  fp->dec_picture = pick;
  fb->cur_y = pick->y;
  fb->cur_u = pick->u;
  fb->cur_v = pick->v;
}

void MMCO_Process(codec *c, storable_picture *cur) {
  frameparam *fp = &c->fp;
  if (fp->idr_flag) {
    // An IDR picture may become long-term frame 0; no other index exists then.
    fp->max_long_term_idx = fp->long_term_reference_flag ? 1 : 0;
    if (fp->long_term_reference_flag) {
      cur->long_term = 1;
      cur->long_term_frame_idx = 0;
    }
  }
  const int max = 1 << (fp->active_sps->log2_max_frame_num_minus4 + 4);
  for (int k = 0; k < fp->mmco.count; ++k) {
    const int op = fp->mmco.op[k], a1 = fp->mmco.arg1[k], a2 = fp->mmco.arg2[k];
    // The operand is a distance back from the current frame_num, brought into 0..max-1 to match
    // the stored numbers: frame_num 1 with a1 = 3 gives -3, then 13 for max 16.
    int pic_num = fp->frame_num - (a1 + 1);
    while (pic_num < 0) pic_num += max;
    auto short_term = [&](int fn) -> storable_picture * {
      for (int i = 0; i < c->dpb_size; ++i) {
        storable_picture *p = &c->dpb[i];
        if (p != cur && p->used_for_ref && !p->long_term && p->frame_num == fn) return p;
      }
      return nullptr;
    };
    auto drop_long_term = [&](int idx) {
      for (int i = 0; i < c->dpb_size; ++i) {
        storable_picture *p = &c->dpb[i];
        if (p->used_for_ref && p->long_term && p->long_term_frame_idx == idx && p != cur) EmptyPicture(p);
      }
    };
    switch (op) {
      case 1:
        if (storable_picture *p = short_term(pic_num)) p->used_for_ref = 0;
        break;
      case 2:
        drop_long_term(a1);
        break;
      case 3:
        if (a2 >= fp->max_long_term_idx) break;  // no such index: ignored
        // The index is released first, so that no two records hold the same long-term index.
        drop_long_term(a2);
        if (storable_picture *p = short_term(pic_num)) {
          p->long_term = 1;
          p->long_term_frame_idx = a2;
        }
        break;
      case 4:
        // a1 is a count, not an index: indexes 0..a1-1 stay valid, and 0 drops every long-term
        // picture.
        fp->max_long_term_idx = a1;
        for (int i = 0; i < c->dpb_size; ++i) {
          storable_picture *p = &c->dpb[i];
          if (p->long_term && p->long_term_frame_idx >= a1) EmptyPicture(p);
        }
        break;
      case 5:
        for (int i = 0; i < c->dpb_size; ++i)
          if (&c->dpb[i] != cur) EmptyPicture(&c->dpb[i]);
        // The current picture survives as if it were the first after a reset, with number and
        // order count 0.
        cur->frame_num = 0;
        cur->poc = 0;
        fp->max_long_term_idx = 0;
        break;
      case 6:
        if (a2 >= fp->max_long_term_idx) break;
        drop_long_term(a2);
        cur->long_term = 1;
        cur->long_term_frame_idx = a2;
        break;
      case 33:
        break;
      default:
        StoreErrorIntern(__FILE__, __LINE__, "Unknown MMC-Operation!", -1);
        break;
    }
  }
  // Clears the list so that a second call does not apply the operations again.
  fp->mmco.count = 0;
}

namespace {
// Covers rows y0 up to but not including y1; equal bounds pad nothing.
void PadSides(uint8_t *origin, int w, int pitch, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    uint8_t *r = origin + y * pitch;
    std::memset(r - kPicBorder, r[0], kPicBorder);
    std::memset(r + w, r[w - 1], kPicBorder);
  }
}

void PadAboveBelow(uint8_t *origin, int w, int h, int pitch) {
  uint8_t *first = origin - kPicBorder;
  uint8_t *last = origin + (h - 1) * pitch - kPicBorder;
  for (int i = 1; i <= kPicBorder; ++i) {
    // Copies rows at their padded width, which also fills the corners. The left and right borders
    // of the first and last row must therefore be done before this.
    std::memcpy(first - i * pitch, first, size_t(w + 2 * kPicBorder));
    std::memcpy(last + i * pitch, last, size_t(w + 2 * kPicBorder));
  }
}

int Clamp(int v, int hi) { return v < hi ? v : hi; }
}  // namespace

void ExtendPicture(codingparam *, storable_picture *p) { ExtendPictureFrom(p, 0, 0); }

void ExtendMbRows(storable_picture *p, int r0, int r1, int mb_size_c) {
  const int y0 = Clamp(16 * r0, p->height), y1 = Clamp(16 * (r1 + 1), p->height);
  const int c0 = Clamp(mb_size_c * r0, p->height_c), c1 = Clamp(mb_size_c * (r1 + 1), p->height_c);
  PadSides(p->y, p->width, p->pitch, y0, y1);
  PadSides(p->u, p->width_c, p->pitch_c, c0, c1);
  PadSides(p->v, p->width_c, p->pitch_c, c0, c1);
}

void ExtendPictureFrom(storable_picture *p, int from, int mb_size_c) {
  PadSides(p->y, p->width, p->pitch, Clamp(16 * from, p->height), p->height);
  PadSides(p->u, p->width_c, p->pitch_c, Clamp(mb_size_c * from, p->height_c), p->height_c);
  PadSides(p->v, p->width_c, p->pitch_c, Clamp(mb_size_c * from, p->height_c), p->height_c);
  PadAboveBelow(p->y, p->width, p->height, p->pitch);
  PadAboveBelow(p->u, p->width_c, p->height_c, p->pitch_c);
  PadAboveBelow(p->v, p->width_c, p->height_c, p->pitch_c);
  p->used_for_ref = 1;
}

}  // namespace vexa
