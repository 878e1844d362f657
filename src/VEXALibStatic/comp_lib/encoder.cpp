#include "encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "bitstream_enc.h"
#include "cabac_mb_enc.h"
#include "cavlc_enc.h"
#include "codec.h"
#include "cpu.h"
#include "deblock.h"
#include "frame_enc.h"
#include "inter_enc.h"
#include "intra_enc.h"
#include "kernels.h"
#include "mb_write_enc.h"
#include "mb_write_p_enc.h"
#include "mc.h"
#include "memory.h"
#include "neighbour.h"
#include "refpic.h"
#include "nalu_enc.h"
#include "parset.h"
#include "parset_enc.h"
#include "q_matrix.h"
#include "qmatrix_file.h"
#include "scan_tables.h"
#include "slice_enc.h"

namespace vexa {

namespace {

// FilterFrame's intermediate starts at its row -11.
constexpr int kFilterTmpAbove = 11;

// A padded plane with a border of kPicBorder samples on every side, carved
// from the encoder's arena (both passes).
struct Plane {
  int pitch = 0;
  uint8_t *origin = nullptr;
  int Carve(vexa_memhandle_struct *mh, int w, int h) {
    pitch = w + 2 * kPicBorder;
    uint8_t *p = nullptr;
    const int r = GetMem1D_byte(mh, &p, static_cast<size_t>(pitch) * (h + 2 * kPicBorder));
    origin = p ? p + kPicBorder * pitch + kPicBorder : nullptr;
    return r;
  }
};

// A buffer carved from the encoder's arena (null and empty in the counting
// pass and before it).
template <typename T>
struct ArenaArray {
  T *p = nullptr;
  size_t n = 0;
  int Carve(vexa_memhandle_struct *mh, size_t count) {
    const int r = GetMem1D_byte(mh, reinterpret_cast<uint8_t **>(&p), count * sizeof(T));
    n = p ? count : 0;
    return r;
  }
  T *data() const { return p; }
  size_t size() const { return n; }
  T &operator[](size_t i) const { return p[i]; }
  T *begin() const { return p; }
  T *end() const { return p + n; }
};

// A picture-sized map of 4x4 blocks with a border of one block.
struct BlockMap {
  ArenaArray<int32_t> mem;
  ArenaArray<int32_t *> rows;
  int32_t **origin = nullptr;
  int Carve(vexa_memhandle_struct *mh, int w4, int h4) {
    int r = mem.Carve(mh, static_cast<size_t>(w4 + 2) * (h4 + 2));
    r |= rows.Carve(mh, static_cast<size_t>(h4 + 2));
    if (mem.data() && rows.data()) {
      for (int y = 0; y < h4 + 2; ++y) rows[static_cast<size_t>(y)] = mem.data() + static_cast<size_t>(y) * (w4 + 2) + 1;
      origin = rows.data() + 1;
    }
    return r;
  }
};

// A stored reference picture: padded planes and, with sub-sample search,
// the three half-sample planes.
struct RefSlot {
  Plane plane[3];
  Plane half[3];
  int used = 0;
  int frame_num = 0;
  enc_ref_view view{};
};

}  // namespace

// Everything behind a handle, in one allocation of its own. The first word
// is the address of the codec record, as callers that look behind the handle
// expect. Every picture-sized buffer lives in a second block (`buffers`),
// sized by a counting pass and carved by a second pass of the same set-up.
struct EncoderHandle {
  codec *c = nullptr;
  void *block = nullptr;              // the allocation the handle was carved from
  void *buffers = nullptr;
  uint32_t buffers_size = 0;
  codec record;
  init_encode_params params;
  enc_gop_t gop;
  enc_picture_control pc;
  BlockSxdKernels sxd;
  MbKernels kernels;
  CabacWriter cabac;                  // the CABAC coder of the slice being written
  CabacWriter cabac_saved;            // and its state before the current macroblock
  // Scaling lists: the matrices written into the parameter sets and the
  // quantiser scales of the weights a decoder derives from them.
  bool scaling = false;
  vexa_scaling_matrices matrices{};
  quant_scale_tables scales{};
  // Rounding offsets of every quantiser: the offset file's matrices or the
  // default ones, and their tables for the slice type they were last built
  // for (-1: none yet).
  qoffset_file_t offset_file{};
  quant_offset_tables offsets{};
  int offsets_slice_type = -1;
  uint64_t luma_unclamped = 0;  // of the offsets in force (InterLumaUnclampedQps)
  int width = 0, height = 0;          // input
  int padded_w = 0, padded_h = 0;
  // Chroma planes are the luma size shifted right by this: 1 in 4:2:0, 0 in 4:4:4.
  int cshift = 1;
  int Dim(int plane, int luma) const { return plane ? luma >> cshift : luma; }
  size_t PictureBytes() const {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(Dim(1, width)) * Dim(1, height);
  }
  int mb_w = 0, mb_h = 0, mb_count = 0;
  ArenaArray<uint8_t> au, ps;         // access unit, parameter-set scratch
  Plane in[3], rec[3];
  // The picture being coded: in, or planes of the caller's picture.
  struct {
    int pitch;
    const uint8_t *origin;
  } src[3]{};
  ArenaArray<int32_t> nz;
  ArenaArray<macroblock> mbs;         // every macroblock of the picture
  ArenaArray<macroblock> ring;        // two rows and the guard record, for the loop filter
  ArenaArray<int32_t> nal_sizes;
  ArenaArray<uint8_t> output;         // cropped reconstruction
  cavlc_mb_lists lists;
  ArenaArray<int8_t> modes;           // Intra 4x4 modes, border of one block
  int mode_stride = 0;
  int32_t slice_nr = 0;
  int32_t picture_qp = 26;
  // P pictures
  int analysis_level = 1, search_range = 16, subpel = 0, intra16_in_p = 1;
  int skip_refresh_threshold = 0, skip_refresh_max_qp_drop = 0;
  McKernels mck{};
  RefSlot refs[kMaxRefFrames];
  int num_ref_slots = 1;
  int next_ref_id = 0;
  ArenaArray<int16_t> filter_tmp;     // intermediate of the half-sample filter (FilterFrame's rows from -11)
  BlockMap ref_idx, ref_pic, mv[2];
  int32_t **mv_rows[2] = {nullptr, nullptr};
  ArenaArray<uint16_t> skip_count;
  ArenaArray<uint8_t> qp_drop;
  // Their values before the picture being coded (see Encode).
  ArenaArray<uint16_t> skip_count_before;
  ArenaArray<uint8_t> qp_drop_before;
  enc_inter_env env{};
};

namespace {

// The reference slots in use by this handle.
struct SlotRange {
  RefSlot *b, *e;
  RefSlot *begin() const { return b; }
  RefSlot *end() const { return e; }
};
SlotRange Slots(EncoderHandle *h) { return SlotRange{h->refs, h->refs + h->num_ref_slots}; }

// Coefficient counts kept per macroblock: 4 block columns by 4 luma rows and
// 2 (4:2:0) or 8 (4:4:4) chroma rows.
int NzPerMb(const EncoderHandle *h) { return 4 * (4 + (h->cshift ? 2 : 8)); }

// The same requests in both passes; 0, or kArenaShort.
int SetupCodecBuffers(EncoderHandle *h, vexa_memhandle_struct *mh) {
  const int pw = h->padded_w, ph = h->padded_h;
  int r = 0;
  // What every picture touches comes first and what most pictures leave
  // alone last (the access unit beyond its first bytes, the parameter-set
  // scratch, the padded input of pictures of whole macroblocks): the 2 MB
  // pages of that tail are mostly never faulted in.
  for (int k = 0; k < 3; ++k) r |= h->rec[k].Carve(mh, h->Dim(k, pw), h->Dim(k, ph));
  r |= h->modes.Carve(mh, static_cast<size_t>(h->mode_stride) * (4 * h->mb_h + 2));
  r |= h->nz.Carve(mh, static_cast<size_t>(h->mb_count) * NzPerMb(h));
  r |= h->mbs.Carve(mh, static_cast<size_t>(h->mb_count));
  r |= h->ring.Carve(mh, static_cast<size_t>(2 * h->mb_w + 1));
  r |= h->nal_sizes.Carve(mh, kMaxNalUnits + 1);
  r |= h->output.Carve(mh, h->PictureBytes());
  // P pictures: the references (with half-sample planes for the sub-sample
  // search), the motion maps and the skip history.
  for (int i = 0; i < h->num_ref_slots; ++i) {
    RefSlot &ref = h->refs[i];
    for (int k = 0; k < 3; ++k) r |= ref.plane[k].Carve(mh, h->Dim(k, pw), h->Dim(k, ph));
    if (h->subpel)
      for (Plane &hp : ref.half) r |= hp.Carve(mh, pw, ph);
  }
  if (h->subpel) r |= h->filter_tmp.Carve(mh, static_cast<size_t>(pw + 2 * kPicBorder) * kFilterFrameTmpRows);
  const int w4 = 4 * h->mb_w, h4 = 4 * h->mb_h;
  r |= h->ref_idx.Carve(mh, w4, h4);
  r |= h->ref_pic.Carve(mh, w4, h4);
  r |= h->mv[0].Carve(mh, w4, h4);
  r |= h->mv[1].Carve(mh, w4, h4);
  r |= h->skip_count.Carve(mh, static_cast<size_t>(h->mb_count));
  r |= h->qp_drop.Carve(mh, static_cast<size_t>(h->mb_count));
  r |= h->skip_count_before.Carve(mh, static_cast<size_t>(h->mb_count));
  r |= h->qp_drop_before.Carve(mh, static_cast<size_t>(h->mb_count));
  r |= h->au.Carve(mh, static_cast<size_t>(AU_Capacity(pw, ph, h->cshift ? 0 : 1)));
  r |= h->ps.Carve(mh, static_cast<size_t>(3) * pw * ph);
  for (int k = 0; k < 3; ++k) r |= h->in[k].Carve(mh, h->Dim(k, pw), h->Dim(k, ph));
  return r ? kArenaShort : 0;
}

// Counting pass, one zeroed block, carving pass. The block is nearly all
// touched every picture (planes, references, half-sample planes), so it
// takes 2 MB pages where the system gives them: fewer page faults on the
// first pictures and fewer page walks in the search.
bool AllocateCodecBuffers(EncoderHandle *h) {
  vexa_memhandle_struct mh{};
  ArenaBeginCount(&mh);
  if (SetupCodecBuffers(h, &mh)) return false;
  h->buffers = ArenaAllocateCountedLarge(&mh, &h->buffers_size);
  if (!h->buffers || SetupCodecBuffers(h, &mh) != 0) return false;
  // The first picture writes the access unit and the parameter sets from
  // their first bytes: their pages are faulted in here, at set-up, rather
  // than inside the first Encode (the block is zeroed, so are they).
  h->au[0] = 0;
  h->ps[0] = 0;
  return true;
}

void FreeHandle(EncoderHandle *h) {
  ArenaFreeLarge(h->buffers, h->buffers_size);  // ExitCodec: every buffer at once
  void *block = h->block;
  h->~EncoderHandle();
  std::free(block);
}

void FillInput(EncoderHandle *h, const uint8_t *picture) {
  const int cw = h->Dim(1, h->width), ch = h->Dim(1, h->height);
  const uint8_t *src[3] = {picture, picture + h->width * h->height, picture + h->width * h->height + cw * ch};
  // A picture of whole macroblocks needs no padding: its planes are read
  // where they are (no kernel reads a source block beyond its samples).
  const bool whole = h->width == h->padded_w && h->height == h->padded_h;
  for (int p = 0; p < 3; ++p) {
    const int w = h->Dim(p, h->width), hh = h->Dim(p, h->height);
    if (whole) {
      h->src[p].pitch = w;
      h->src[p].origin = src[p];
      continue;
    }
    const int pw = h->Dim(p, h->padded_w), ph = h->Dim(p, h->padded_h);
    Plane &pl = h->in[p];
    for (int y = 0; y < ph; ++y) {
      const uint8_t *row = src[p] + std::min(y, hh - 1) * w;
      uint8_t *dst = pl.origin + y * pl.pitch;
      std::memcpy(dst, row, static_cast<size_t>(w));
      // The padding repeats the last column (and row): cheap to code.
      for (int x = w; x < pw; ++x) dst[x] = row[w - 1];
    }
    h->src[p].pitch = pl.pitch;
    h->src[p].origin = pl.origin;
  }
}

// The parts of an intra macroblock's inputs that are the same for every
// macroblock of the picture (P pictures take them as their template).
void SetIntraIoShared(EncoderHandle *h, intra_mb_io *io) {
  frameparam *fp = &h->c->fp;
  io->qp = h->picture_qp;
  io->chroma444 = fp->chroma_format == 1;
  io->chroma_qp_index_offset = fp->active_pps->chroma_qp_index_offset;
  io->sad16 = h->sxd.BlockSadFct[BLOCK_16x16];
  io->sad8 = h->sxd.BlockSadFct[BLOCK_8x8];
  io->satd16 = h->sxd.BlockSatdFct[BLOCK_16x16];
  io->satd4 = h->sxd.BlockSatdFct[BLOCK_4x4];
  io->satd8 = h->kernels.Satd8x8Fct;
  io->kernels = &h->kernels;
  io->intra8x8 = h->params.intra_8x8 != 0;
  io->lambda32 = kLambda32[h->picture_qp];
  io->mode_stride = h->mode_stride;
  io->fp = fp;
  io->scales = h->scaling ? &h->scales : nullptr;
  io->offsets = &h->offsets;
}

// Clearing a macroblock record 16 bytes at a time, unrolled (the compiler
// makes each step one vector store): its string instructions for records of
// this size are slow to start.
static_assert(sizeof(macroblock) % 16 == 0, "records are whole 16-byte words");
inline void ClearRecord(macroblock *mb) {
  char *p = reinterpret_cast<char *>(mb);
  const unsigned char zero[16] = {};
#pragma GCC unroll 32
  for (size_t i = 0; i < sizeof *mb; i += 16) std::memcpy(p + i, zero, 16);
}

// Clears the record of macroblock `addr` and sets its place, slice, first
// type and neighbours. In an I slice every neighbour of the slice is intra,
// so constrained intra prediction changes nothing there. Always inline: a
// call of its own cost more than its work.
[[gnu::always_inline]] inline macroblock *StartMb(EncoderHandle *h, int addr, uint32_t type) {
  frameparam *fp = &h->c->fp;
  const int w = h->mb_w;
  // Mostly the macroblock after the last one: no division.
  int x = fp->mb_x + 1, y = fp->mb_y;
  if (x >= w) {
    x = 0;
    ++y;
  }
  if (x < 0 || y * w + x != addr) {
    x = addr % w;
    y = addr / w;
  }
  macroblock *mb = &h->mbs[static_cast<size_t>(addr)];
  ClearRecord(mb);
  mb->mb_addr = addr;
  mb->mb_x = x;
  mb->mb_y = y;
  mb->slice_nr = static_cast<uint32_t>(h->slice_nr);
  mb->mb_type = type;
  SetEncoderMbNeighbours(mb, w, addr, x, h->c->slice.first_mb_in_slice, fp->constrained_intra_pred != 0);
  fp->mb_x = x;
  fp->mb_y = y;
  return mb;
}

// Codes macroblock `addr` of a P slice into the open slice.
void CodeInterMb(EncoderHandle *h, int addr) {
  macroblock *mb = StartMb(h, addr, kP16x16);
  EncodeMbInter(&h->env, mb, &h->lists);
}

// Codes macroblock `addr` into the open slice and its reconstruction.
void CodeIntraMb(EncoderHandle *h, int addr) {
  macroblock *mb = StartMb(h, addr, kI16x16);
  const int x = mb->mb_x, y = mb->mb_y;
  mb->qp = h->picture_qp;
  mb->pred_class = 0;

  intra_mb_io io{};
  for (int p = 0; p < 3; ++p) {
    const int s = h->Dim(p, 16);
    io.src[p] = h->src[p].origin + y * s * h->src[p].pitch + x * s;
    io.src_pitch[p] = h->src[p].pitch;
    io.rec[p] = h->rec[p].origin + y * s * h->rec[p].pitch + x * s;
    io.rec_pitch[p] = h->rec[p].pitch;
  }
  io.avail_left = mb->avail_a;
  io.avail_up = mb->avail_b;
  io.avail_upleft = mb->avail_d;
  SetIntraIoShared(h, &io);
  io.modes = h->modes.data() + (4 * y + 1) * h->mode_stride + 4 * x + 1;
  EncodeMbIntra(&io, mb, &h->lists, true);
}

void DeblockPicture(EncoderHandle *h, int idc) {
  codec *c = h->c;
  frameparam *fp = &c->fp;
  c->slice.disable_deblocking_filter_idc = idc;
  c->slice.alpha_offset = 0;
  c->slice.beta_offset = 0;
  fp->chroma_qp_offset[0] = fp->active_pps->chroma_qp_index_offset;
  fp->chroma_qp_offset[1] = fp->active_pps->second_chroma_qp_index_offset;
  c->fb.cur_y = h->rec[0].origin;
  c->fb.cur_u = h->rec[1].origin;
  c->fb.cur_v = h->rec[2].origin;
  fp->pitch = h->rec[0].pitch;
  fp->pitch_c = h->rec[1].pitch;
  c->mbs = h->ring.data() + 1;
  // The records of the picture are in raster order: the filter reads the
  // neighbours there, and sets only their nz_mask.
  DeblockRasterMbs(c, h->mbs.data(), h->mb_count);
  // The picture's last macroblock stays the current one.
  const int x = (h->mb_count - 1) % h->mb_w, y = (h->mb_count - 1) / h->mb_w;
  fp->mb_x = x;
  fp->mb_y = y;
  fp->pix_x = 16 * x;
  fp->pix_y = 16 * y;
  fp->pix_c_x = fp->mb_size_c * x;
  fp->pix_c_y = fp->mb_size_c * y;
}

void CropReconstruction(EncoderHandle *h) {
  uint8_t *out = h->output.data();
  for (int p = 0; p < 3; ++p) {
    const int w = h->Dim(p, h->width), hh = h->Dim(p, h->height);
    for (int y = 0; y < hh; ++y, out += w) std::memcpy(out, h->rec[p].origin + y * h->rec[p].pitch, static_cast<size_t>(w));
  }
}


int FrameNumWrap(int frame_num, int current) { return frame_num > current ? frame_num - 256 : frame_num; }

// Hierarchical P: entry j - 1 of list 0 is the reference whose frame_num is
// the current one less j x (distance + 1), each reached by a reordering
// command. Returns the entries found (0 leaves the plain list to the caller).
int InitRefPicListHierP(EncoderHandle *h, const enc_picture_plan &plan) {
  slice_t *s = &h->c->slice;
  const int d = h->gop.ref_distance[plan.level];
  int n = 0;
  for (int j = 1; j <= plan.active_refs && n < kMaxRefFrames; ++j) {
    const int want = ((plan.frame_num - j * (d + 1)) % 256 + 256) % 256;
    RefSlot *hit = nullptr;
    for (RefSlot &r : Slots(h))
      if (r.used && r.frame_num == want) hit = &r;
    if (!hit) break;  // the GOP structure keeps every one; never taken
    h->env.list0[n] = &hit->view;
    s->reordering_of_pic_nums_idc[n] = 0;
    s->abs_diff_pic_num_minus1[n] = d;
    ++n;
  }
  s->reordering_of_pic_nums_idc[n] = 3;
  s->reordering_flag = n > 0;
  return n;
}

// The views the search and the compensation read of a reference slot.
void BindRefView(const EncoderHandle *h, RefSlot *r) {
  me_ref &m = r->view.me;
  m.planes[0] = r->plane[0].origin;
  for (int k = 0; k < 3; ++k) m.planes[k + 1] = h->subpel ? r->half[k].origin : nullptr;
  m.pitch = r->plane[0].pitch;
  m.width = h->padded_w;
  m.height = h->padded_h;
  m.half = h->subpel;
  m.luma = McPlane{r->plane[0].origin, r->plane[0].pitch, h->padded_w, h->padded_h, kPicBorder};
  const int cw = h->Dim(1, h->padded_w), ch = h->Dim(1, h->padded_h);
  m.u = McPlane{r->plane[1].origin, r->plane[1].pitch, cw, ch, kPicBorder};
  m.v = McPlane{r->plane[2].origin, r->plane[2].pitch, cw, ch, kPicBorder};
}

// The deblocked reconstruction becomes a reference picture: the sliding
// window replaces the oldest one when all are in use.
void StoreReference(EncoderHandle *h, int frame_num) {
  RefSlot *slot = nullptr;
  for (RefSlot &r : Slots(h))
    if (!r.used) {
      slot = &r;
      break;
    }
  if (!slot)
    for (RefSlot &r : Slots(h))
      if (!slot || FrameNumWrap(r.frame_num, frame_num) < FrameNumWrap(slot->frame_num, frame_num)) slot = &r;
  // The slot takes the reconstruction's planes (the same size) and gives its
  // own for the next picture to be reconstructed into: no copy.
  for (int p = 0; p < 3; ++p) std::swap(slot->plane[p], h->rec[p]);
  BindRefView(h, slot);
  storable_picture pic{};
  pic.y = slot->plane[0].origin;
  pic.u = slot->plane[1].origin;
  pic.v = slot->plane[2].origin;
  pic.width = h->padded_w;
  pic.height = h->padded_h;
  pic.width_c = h->Dim(1, h->padded_w);
  pic.height_c = h->Dim(1, h->padded_h);
  pic.pitch = slot->plane[0].pitch;
  pic.pitch_c = slot->plane[1].pitch;
  ExtendPicture(&h->c->cp, &pic);
  if (h->subpel) {
    uint8_t *planes[4] = {slot->plane[0].origin, slot->half[0].origin, slot->half[1].origin, slot->half[2].origin};
    const int pitch = slot->plane[0].pitch;
    int16_t *tmp = h->filter_tmp.data() + kFilterTmpAbove * pitch + kPicBorder;
    FilterFrame(&h->mck, planes, tmp, pitch, h->padded_w, h->padded_h, kPicBorder);
  }
  slot->used = 1;
  slot->frame_num = frame_num;
  slot->view.id = h->next_ref_id++;
}

void SetUpInterEnv(EncoderHandle *h, const enc_picture_plan &plan, int intra_check_threshold) {
  enc_inter_env &e = h->env;
  frameparam *fp = &h->c->fp;
  e.fp = fp;
  e.sxd = &h->sxd;
  e.kernels = &h->kernels;
  e.mc = &h->mck;
  e.scales = h->scaling ? &h->scales : nullptr;
  e.offsets = &h->offsets;
  e.luma_unclamped = h->luma_unclamped;
  e.mb_w = h->mb_w;
  e.mb_h = h->mb_h;
  for (int p = 0; p < 3; ++p) {
    e.in[p] = h->src[p].origin;
    e.in_pitch[p] = h->src[p].pitch;
    e.rec[p] = h->rec[p].origin;
    e.rec_pitch[p] = h->rec[p].pitch;
  }
  e.mbs = h->mbs.data();
  e.modes = h->modes.data();
  e.mode_stride = h->mode_stride;
  e.ref_idx = h->ref_idx.origin;
  e.ref_pic = h->ref_pic.origin;
  e.mv = h->mv_rows;
  e.analysis_level = h->analysis_level;
  e.search_range = h->search_range;
  e.subpel = h->subpel;
  e.intra16_in_p = h->intra16_in_p;
  e.transform8x8 = h->params.transform_8x8_inter != 0;
  SetIntraIoShared(h, &e.intra_io);
  e.constrained_intra = fp->constrained_intra_pred;
  e.intra_check_threshold = intra_check_threshold;
  e.skip_refresh_threshold = h->skip_refresh_threshold;
  e.skip_refresh_max_qp_drop = h->skip_refresh_max_qp_drop;
  e.chroma_qp_index_offset = fp->active_pps->chroma_qp_index_offset;
  e.picture_qp = plan.qp;
  e.base_level = plan.level == 0;
  e.ir_start = &h->pc.ir_start;
  e.ir_end = &h->pc.ir_end;
  e.sr_delay = h->pc.sr_delay;
  e.sr_start = &h->pc.sr_start;
  e.sr_end = &h->pc.sr_end;
  e.skip_count = h->skip_count.data();
  e.qp_drop = h->qp_drop.data();
  SetSkipThresholds(&e);
}

// List 0 of a P picture; returns the active references (0: none at all).
// One temporal level: the most recent references, newest first (the
// decoder's initial list). Several levels: the pictures at multiples of the
// level's reference distance, reached by reordering commands.
int BuildList0(EncoderHandle *h, const enc_picture_plan &plan) {
  codec *c = h->c;
  slice_t *s = &c->slice;
  const int cur = plan.frame_num;
  // Per picture: no allocation, the slots are at most kMaxRefFrames.
  RefSlot *order[kMaxRefFrames];
  int used = 0;
  for (RefSlot &r : Slots(h))
    if (r.used) order[used++] = &r;
  if (used == 0) return 0;
  // Newest first; an insertion sort keeps equal entries in slot order
  // (std::stable_sort may allocate).
  for (int i = 1; i < used; ++i)
    for (int j = i; j > 0 && FrameNumWrap(order[j]->frame_num, cur) > FrameNumWrap(order[j - 1]->frame_num, cur); --j)
      std::swap(order[j], order[j - 1]);
  int n = 0;
  if (h->gop.levels > 1) n = InitRefPicListHierP(h, plan);
  if (n == 0) {
    n = std::min(std::max(plan.active_refs, 1), used);
    for (int i = 0; i < n; ++i) h->env.list0[i] = &order[i]->view;
    s->reordering_flag = 0;
  }
  h->env.num_refs = n;
  return n;
}

// The state a macroblock changes beyond its own record, restored when it
// moves to the next slice.
struct MbUndo {
  uint16_t skip_count;
  uint8_t qp_drop;
  int32_t ir_start, ir_end, sr_end;
};

int WriteSlice(EncoderHandle *h, int first_mb, int slice_mode, int budget, bool idr, int nal_ref_idc, int *next_mb) {
  codec *c = h->c;
  vexa_nalu_t nalu;
  if (AU_OpenNALU(c, &nalu) != 0) return -1;
  NALU_WriteStartCode(&nalu, 4);
  NALU_WriteHeader(&nalu, idr ? kNalIdr : kNalSlice, nal_ref_idc);
  NALU_StartPayload(c, &nalu, &c->slice.bs);
  c->fp.current_mb_nr = first_mb;
  c->slice.first_mb_in_slice = first_mb;
  WriteSliceHeader(c);
  c->slice.skip_run = 0;
  c->slice.skip_run_before = 0;
  c->slice.mb_count = 0;
  c->slice.overhead_bytes = 6;
  int mb = first_mb;
  const bool p_slice = c->fp.slice_type == kSliceP;
  const int t8 = c->fp.active_pps->transform_8x8_mode_flag;
  int last_qp = h->picture_qp;
  const bool cabac = c->fp.active_pps->entropy_coding_mode_flag != 0;
  CabacWriter *cw = &h->cabac;
  if (cabac) CABAC_start_enc(&c->slice.bs, cw, !p_slice, c->slice.cabac_init_idc, c->fp.qp);
  for (bool first = true;; first = false) {
    if (cabac) {
      // The coder is saved before every macroblock, end_of_slice_flag of the
      // previous one included, so any macroblock can be taken back.
      if (!first) {
        if (slice_mode == 2) h->cabac_saved = *cw;
        CABAC_continue_slice(cw);
      }
    } else if (slice_mode == 2) {
      StartMacroblockCavlc(&c->slice, slice_mode);  // saves the writer: nothing in the other modes
    }
    const MbUndo undo{h->skip_count[static_cast<size_t>(mb)], h->qp_drop[static_cast<size_t>(mb)], h->pc.ir_start,
                      h->pc.ir_end, h->pc.sr_end};
    if (p_slice)
      CodeInterMb(h, mb);
    else
      CodeIntraMb(h, mb);
    macroblock *m = &h->mbs[static_cast<size_t>(mb)];
    // A macroblock without coefficients carries no QP: it takes the last
    // one, as the decoder (and its loop filter) will. Differences wrap into
    // the range of mb_qp_delta.
    if (m->cbp || m->mb_type == kI16x16) {
      int d = m->qp - last_qp;
      if (d < -26) d += 52;
      if (d > 25) d -= 52;
      m->delta_quant = d;
      last_qp = m->qp;
    } else {
      m->qp = last_qp;
      m->delta_quant = 0;
    }
    mb_end e{};
    if (cabac) {
      const macroblock *a = m->avail_a ? &h->mbs[static_cast<size_t>(m->addr_a)] : nullptr;
      const macroblock *b = m->avail_b ? &h->mbs[static_cast<size_t>(m->addr_b)] : nullptr;
      if (p_slice)
        WriteMbPSlice_CABAC(&c->fp, cw, m, a, b, &h->lists, c->fp.num_ref_idx_active, t8);
      else
        WriteIntraMb_CABAC(&c->fp, cw, m, a, b, &h->lists, t8, false);
      e = TerminateMacroblockCabac(cw, &h->cabac_saved, &c->slice, slice_mode, budget, mb == h->mb_count - 1, first);
    } else {
      if (p_slice)
        WriteMbPSlice(&c->fp, &c->slice, m, &h->lists, c->fp.num_ref_idx_active, t8);
      else
        WriteMbISlice(&c->fp, m, &h->lists, t8, &c->slice.bs);
      // With one slice per picture only the last macroblock ends it: the
      // check does nothing before.
      const bool last = mb == h->mb_count - 1;
      if (slice_mode != 0 || last)
        e = TerminateMacroblockCavlc(&c->slice, slice_mode, budget, last, first, m->mb_type == kPSkip);
    }
    if (e.recode) {
      h->mbs[static_cast<size_t>(mb)].slice_nr = 0xFFFFFFFFu;  // coded again in the next slice
      h->skip_count[static_cast<size_t>(mb)] = undo.skip_count;
      h->qp_drop[static_cast<size_t>(mb)] = undo.qp_drop;
      h->pc.ir_start = undo.ir_start;
      h->pc.ir_end = undo.ir_end;
      h->pc.sr_end = undo.sr_end;
      break;
    }
    ++mb;
    if (e.end_of_slice) break;
  }
  if (cabac)
    CABAC_finish_enc(cw, &c->slice.bs);
  else
    TerminateBitstream(&c->slice.bs);
  if (NALU_EndPayload(&nalu, &c->slice.bs) != 0) return -1;
  if (AU_CloseNALU(c, &nalu) != 0) return -1;
  *next_mb = mb;
  return 0;
}

}  // namespace

}  // namespace vexa

namespace vexa {
const macroblock *EncodedMacroblocks(const void *handle, int *count) {
  const EncoderHandle *h = static_cast<const EncoderHandle *>(handle);
  *count = h ? h->mb_count : 0;
  return h ? h->mbs.data() : nullptr;
}
}  // namespace vexa

using vexa::EncoderHandle;

extern "C" {

void *InitEncode(int32_t Width, int32_t Height, int32_t IdrMode, int32_t NumRefFrames, int32_t AnalysisLevel,
                 int32_t SearchRange, int32_t SubpelMode, int32_t SkipRefreshThreshold, int32_t ChromaFormat,
                 const enc_config_t *Config, int32_t IntraRefreshRate, int32_t ConstrainedIntraPred,
                 int32_t Intra16x16InP, int32_t IntraPeriod, int32_t TemporalLevels, const int32_t *FramesPerLevel,
                 int32_t MaxRefTemporalLevel, int32_t SkipRefreshMaxQpDrop, int32_t SkipRefreshRate) {
  using namespace vexa;
  enc_config_t none{};
  const enc_config_t &cfg = Config ? *Config : none;
  init_encode_params p{};
  p.width = Width;
  p.height = Height;
  p.idr_mode = IdrMode;
  p.num_ref_frames = NumRefFrames;
  p.analysis_level = AnalysisLevel;
  p.search_range = SearchRange;
  p.chroma_format = ChromaFormat;
  p.cabac = cfg.cabac;
  p.transform_8x8_inter = cfg.transform_8x8_inter;
  p.intra_8x8 = cfg.intra_8x8;
  p.scaling_lists = cfg.scaling_lists[0];
  p.constrained_intra_pred = ConstrainedIntraPred;
  p.intra_period = IntraPeriod;
  p.temporal_levels = TemporalLevels;
  p.frames_per_level = FramesPerLevel;
  p.max_ref_temporal_level = MaxRefTemporalLevel;

  enc_gop_t gop{};
  if (const char *why = CheckInitEncodeParameters(&p, &gop)) {
    StoreErrorIntern(__FILE__, __LINE__, why, 1000);
    return nullptr;
  }
  if (IdrMode < 1 || IdrMode > 3) {
    StoreErrorIntern(__FILE__, __LINE__, "IdrMode must be 1 to 3", 1000);
    return nullptr;
  }
  // The handle: counting pass, one zeroed allocation, carving pass.
  vexa_memhandle_struct mh{};
  uint8_t *place = nullptr;
  ArenaBeginCount(&mh);
  GetMem1D_byte(&mh, &place, sizeof(EncoderHandle));
  uint32_t handle_size = 0;
  void *handle_block = ArenaAllocateCounted(&mh, &handle_size);
  if (!handle_block) return nullptr;
  if (GetMem1D_byte(&mh, &place, sizeof(EncoderHandle)) != 0) {
    std::free(handle_block);
    return nullptr;
  }
  EncoderHandle *h = new (place) EncoderHandle();
  h->block = handle_block;
  h->c = &h->record;
  codec *c = h->c;
  h->params = p;
  h->params.frames_per_level = nullptr;
  h->gop = gop;
  h->width = Width;
  h->height = Height;
  h->padded_w = (Width + 15) / 16 * 16;
  h->padded_h = (Height + 15) / 16 * 16;
  h->cshift = p.chroma_format == 1 ? 0 : 1;
  h->mb_w = h->padded_w / 16;
  h->mb_h = h->padded_h / 16;
  h->mb_count = h->mb_w * h->mb_h;
  h->mode_stride = 4 * h->mb_w + 2;
  h->subpel = SubpelMode != 0;
  h->num_ref_slots = gop.num_ref_frames;
  if (!AllocateCodecBuffers(h)) {
    StoreErrorIntern(__FILE__, __LINE__, "not enough memory for the encoder's buffers", 1000);
    FreeHandle(h);
    return nullptr;
  }
  std::fill(h->modes.begin(), h->modes.end(), int8_t{2});

  FillEncoderConfig(p, gop, &c->cp.cfg);
  if (p.scaling_lists) {
    // Mode bit 0 puts the lists into the SPS, bit 1 into the PPS; each
    // list's flag the same way.
    c->cp.cfg.matrix_flags = static_cast<uint32_t>(p.scaling_lists) & 3u;
    for (int i = 0; i < kMatrixLists; ++i) c->cp.cfg.matrix_entries[i] = static_cast<uint8_t>(cfg.scaling_lists[1 + i] & 3);
    // The name field need not hold its terminator.
    const std::string path(cfg.qmatrix_file, strnlen(cfg.qmatrix_file, sizeof cfg.qmatrix_file));
    Init_QMatrix(path.c_str(), cfg.scaling_lists + 1, &h->matrices, nullptr);
    h->scaling = true;
  }
  // Without a readable file the default offsets apply; intra macroblocks
  // of P slices then round like inter ones, as a file's P lists would.
  bool offsets_read = false;
  qoffset_file_t file{};
  if (cfg.qoffset_enable) {
    const std::string path(cfg.qoffset_file, strnlen(cfg.qoffset_file, sizeof cfg.qoffset_file));
    offsets_read = Init_QOffsetMatrix(path.c_str(), &file, nullptr) == 0;
  }
  InitOffsetParam(offsets_read ? &file : nullptr, &h->offset_file);
  InitParameterSetStructures(c);
  InitPictureControl(&h->pc, IdrMode, IntraPeriod, gop.num_ref_frames, h->mb_count, IntraRefreshRate, SkipRefreshRate,
                     SkipRefreshThreshold);
  frameparam *fp = &c->fp;
  fp->au_buf = h->au.data();
  fp->au_capacity = static_cast<int>(h->au.size());
  fp->ps_buf = h->ps.data();
  fp->ps_capacity = static_cast<int>(h->ps.size());
  fp->nz_coeff = h->nz.data();
  fp->nz_ring_off = 0;  // counts for every macroblock of the picture
  fp->nz_per_mb = NzPerMb(h);
  fp->chroma_format = p.chroma_format;
  fp->mb_width = h->mb_w;
  fp->mb_height = h->mb_h;
  fp->pic_size_in_mbs = h->mb_count;
  fp->width = h->padded_w;
  fp->height = h->padded_h;
  fp->mb_size_c = h->Dim(1, 16);
  fp->block_rows_c = h->cshift ? 2 : 8;
  fp->cpu_caps = GetCpuCaps();
  fp->cpu_level = CpuLevel(fp->cpu_caps);
  InitBlockSxdFct(fp->cpu_caps, &h->sxd);
  InitMbKernels(fp->cpu_caps, p.chroma_format, &h->sxd, &h->kernels);
  InitFunctionPointersMc(fp->cpu_caps, &h->mck);
  fp->constrained_intra_pred = ConstrainedIntraPred != 0;
  h->analysis_level = AnalysisLevel;
  h->search_range = SearchRange;
  h->subpel = SubpelMode != 0;
  h->intra16_in_p = Intra16x16InP != 0;
  h->skip_refresh_threshold = SkipRefreshThreshold;
  h->skip_refresh_max_qp_drop = SkipRefreshMaxQpDrop < 0 ? 0 : SkipRefreshMaxQpDrop;
  fp->ref_idx = h->ref_idx.origin;
  fp->ref_pic = h->ref_pic.origin;
  h->mv_rows[0] = h->mv[0].origin;
  h->mv_rows[1] = h->mv[1].origin;
  fp->mv = h->mv_rows;
  for (int i = 0; i < h->num_ref_slots; ++i) BindRefView(h, &h->refs[i]);
  AU_Init(c);
  return h;
}

void SetTemporalLevelQpOffsets(void *handle, const int32_t *Offsets) {
  if (!handle) return;
  vexa::SetGopQpOffsets(&static_cast<EncoderHandle *>(handle)->gop, Offsets);
}

int32_t Encode(void *handle, const uint8_t *Picture, int32_t Qp, int32_t ForceIdr, int32_t *IsIntra,
               int32_t SliceMode, int32_t SliceBytes, int32_t DisableDeblocking, int32_t IntraCheckThreshold,
               uint8_t *OutBuffer, int32_t **NalSizes, int32_t *OutLength, uint8_t **Reconstruction) {
  using namespace vexa;
  if (OutLength) *OutLength = 0;
  if (!handle || !Picture || !OutBuffer || !OutLength) {
    StoreErrorIntern(__FILE__, __LINE__, "Encode needs a handle, a picture and an output buffer", 1000);
    return -1;
  }
  if (DisableDeblocking != 0 && DisableDeblocking != 1) {
    StoreErrorIntern(__FILE__, __LINE__, "DisableDeblocking must be 0 or 1", 1000);
    return -1;
  }
  if (SliceMode < 0 || SliceMode > 2) {
    StoreErrorIntern(__FILE__, __LINE__, "Slice Mode not supported", 1000);
    return -1;
  }
  EncoderHandle *h = static_cast<EncoderHandle *>(handle);
  codec *c = h->c;
  frameparam *fp = &c->fp;
  Qp = std::clamp(Qp, 0, 51);
  // Byte budgets are kept as given, however small: a macroblock that does
  // not fit gets a slice of its own, and the NAL list's last entry takes
  // the rest of the picture.
  int budget = SliceBytes;
  if (SliceMode == 1) budget = std::max(budget, 1);

  FillInput(h, Picture);
  // A picture whose access unit does not fit the caller's buffer is not
  // given out, so it must leave no trace: the state that lasts from picture
  // to picture is taken back (the caller may code the picture again, say at
  // a coarser QP, and the decoder's references stay the encoder's).
  const enc_picture_control pc_before = h->pc;
  int used_before[kMaxRefFrames];
  for (int i = 0; i < h->num_ref_slots; ++i) used_before[i] = h->refs[i].used;
  std::copy(h->skip_count.begin(), h->skip_count.end(), h->skip_count_before.begin());
  std::copy(h->qp_drop.begin(), h->qp_drop.end(), h->qp_drop_before.begin());
  enc_picture_plan plan = PlanPicture(&h->pc, h->gop, Qp, ForceIdr);
  if (plan.idr)
    for (RefSlot &r : Slots(h)) r.used = 0;
  fp->idr_flag = plan.idr;
  fp->nal_ref_idc = plan.nal_ref_idc;
  fp->frame_num = plan.frame_num;
  fp->poc = plan.poc;
  fp->qp = plan.qp;
  h->picture_qp = plan.qp;
  c->slice.idr_pic_id = plan.idr_pic_id;
  c->slice.reordering_flag = 0;
  c->slice.disable_deblocking_filter_idc = DisableDeblocking;
  c->slice.alpha_offset = 0;
  c->slice.beta_offset = 0;
  // A P picture without any reference picture (impossible after the first
  // picture) would be coded with I slices.
  const int active = plan.intra ? 0 : BuildList0(h, plan);
  const bool p_picture = active > 0;
  fp->slice_type = p_picture ? kSliceP : kSliceI;
  c->slice.slice_type = fp->slice_type;
  fp->num_ref_idx_active = active;
  if (h->offsets_slice_type != fp->slice_type) {
    CalculateOffsetParam(h->offset_file, fp->slice_type, &h->offsets);
    h->offsets_slice_type = fp->slice_type;
    h->luma_unclamped = InterLumaUnclampedQps(h->scaling ? h->scales : FlatScaleTables(), &h->offsets);
  }
  if (p_picture) SetUpInterEnv(h, plan, IntraCheckThreshold);

  AU_Init(c);
  bool ok = true;
  int with_ps = 0;
  if (plan.parameter_sets) {
    if (h->scaling) {
      // The quantiser follows the lists exactly as a decoder reads them.
      vexa_scaling_effective eff{};
      ok = WriteParameterSetsToBitstream(c, &h->matrices, &eff) == 0;
      if (ok) {
        RecordWrittenScalingLists(eff, fp->active_sps, fp->active_pps);
        CalculateQuantParam(fp->active_sps, fp->active_pps, &h->scales);
      }
    } else {
      ok = WriteParameterSetsToBitstream(c, nullptr, nullptr) == 0;
    }
    with_ps = 1;
  }
  for (auto &m : h->mbs) m.slice_nr = 0xFFFFFFFFu;
  h->slice_nr = 0;
  int mb = 0;
  while (ok && mb < h->mb_count) {
    // The NAL list has a fixed size: the last slice it can hold takes the rest.
    const bool last_entry = c->nal_count >= kMaxNalUnits - 3;
    int next = mb;
    ok = WriteSlice(h, mb, last_entry ? 0 : SliceMode, budget, plan.idr, plan.nal_ref_idc, &next) == 0;
    mb = next;
    h->slice_nr++;
  }
  const int64_t capacity = static_cast<int64_t>(h->padded_w) * h->padded_h * 3;
  if (!ok || fp->au_len > capacity) {
    StoreErrorIntern(__FILE__, __LINE__, "access unit does not fit the output buffer", 1000);
    h->pc = pc_before;
    for (int i = 0; i < h->num_ref_slots; ++i) h->refs[i].used = used_before[i];
    std::copy(h->skip_count_before.begin(), h->skip_count_before.end(), h->skip_count.begin());
    std::copy(h->qp_drop_before.begin(), h->qp_drop_before.end(), h->qp_drop.begin());
    return -1;
  }
  if (DisableDeblocking == 0) DeblockPicture(h, 0);
  CropReconstruction(h);  // before the planes go to a reference slot
  if (plan.nal_ref_idc) StoreReference(h, plan.frame_num);
  FinishPicture(&h->pc, h->gop, plan);
  std::memcpy(OutBuffer, fp->au_buf, static_cast<size_t>(fp->au_len));
  *OutLength = fp->au_len;
  int n = 0;
  for (; n < c->nal_count && n < kMaxNalUnits; ++n) h->nal_sizes[static_cast<size_t>(n)] = c->nal_size[n];
  h->nal_sizes[static_cast<size_t>(n)] = 0;
  if (NalSizes) *NalSizes = h->nal_sizes.data();
  if (Reconstruction) *Reconstruction = h->output.data();
  if (IsIntra) *IsIntra = p_picture ? 0 : 1;
  return with_ps;
}

void ExitEncoder(void *handle) {
  if (handle) vexa::FreeHandle(static_cast<EncoderHandle *>(handle));
}

}  // extern "C"
