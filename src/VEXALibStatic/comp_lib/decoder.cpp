#include "decoder.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "codec.h"
#include "cpu.h"
#include "memory.h"
#include "parset.h"
#include "inter_dec.h"
#include "mb_cabac_dec.h"
#include "refpic.h"
#include "slice.h"
#include "vlc.h"

namespace vexa {

namespace {
// Position of the first 00 00 01 at or after `from`, or length: sixteen
// positions a step where 18 bytes can be read, then byte by byte.
int NextStartCode(const uint8_t *data, int from, int length) {
  int i = from;
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  auto at = [data](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + k)); };
  for (; i + 18 <= length; i += 16) {
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(i), zero), _mm_cmpeq_epi8(at(i + 1), zero)),
                                      _mm_cmpeq_epi8(at(i + 2), one));
    const int m = _mm_movemask_epi8(hit);
    if (m) return i + __builtin_ctz(unsigned(m));
  }
  for (; i + 2 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return length;
}

// Payload bytes prepared to read a slice header that may end the call.
constexpr int kHeaderPrefix = 96;

struct HandleHeader {
  codec *c;
  void *block;
};

int CarveHandle(vexa_memhandle_struct *mh, HandleHeader **h, codec **c) {
  uint8_t *a = nullptr, *b = nullptr;
  int e = GetMem1D_byte(mh, &a, sizeof(HandleHeader));
  if (!e) e = GetMem1D_byte(mh, &b, sizeof(codec));
  *h = reinterpret_cast<HandleHeader *>(a);
  *c = reinterpret_cast<codec *>(b);
  return e;
}

void InitCodec_dec(codec *c, int complete_only) {
  // The record is zeroed by the arena; only the non-zero starting values here.
  c->fp.last_started_poc = 99999999;
  c->fp.last_idr_pic_id = -1;
  c->fp.cpu_caps = GetCpuCaps();
  c->fp.cpu_level = CpuLevel(c->fp.cpu_caps);
  InitDecKernels(c->fp.cpu_caps, &c->fp.kernels);
  InitFctPtrDec_CodecLevel(c);
  c->completeOnly = uint8_t(complete_only != 0);
  for (auto &p : c->dpb) EmptyPicture(&p);
}

// Ends the picture in progress: padding and reference marking, the numbers
// the next picture's order count and frame_num checks need.
void FinishPicture(codec *c) {
  frameparam *fp = &c->fp;
  storable_picture *p = fp->dec_picture;
  if (!p) return;
  FinishConcealment(c);
  fp->last_had_mmco5 = 0;
  for (int i = 0; i < fp->mmco.count; ++i)
    if (fp->mmco.op[i] == 5) fp->last_had_mmco5 = 1;
  if (fp->nal_ref_idc) {
    ExtendPictureFrom(p, fp->pad_row_next, fp->mb_size_c);
    MMCO_Process(c, p);
    fp->prev_ref_frame_num = fp->last_had_mmco5 ? 0 : fp->frame_num;
    if (fp->active_sps->pic_order_cnt_type == 0) {
      fp->prev_poc_msb = fp->last_had_mmco5 ? 0 : fp->PicOrderCntMsb;
      fp->prev_poc_lsb = fp->last_had_mmco5 ? 0 : c->slice.pic_order_cnt_lsb;
    }
  }
  fp->mmco.count = 0;
  fp->prev_frame_num = fp->last_had_mmco5 ? 0 : fp->frame_num;
  fp->prev_frame_num_offset = fp->FrameNumOffset;
  fp->last_picture = p;
  ++fp->pic_count;
  fp->pic_in_progress = 0;
}

void WriteOutputs(codec *c, uint8_t **picture, uint32_t *width, uint32_t *height,
                  int32_t *chroma, int32_t *slice_type) {
  if (picture) *picture = c->fb.out_y;
  if (width) *width = uint32_t(c->fp.crop_width);
  if (height) *height = uint32_t(c->fp.crop_height);
  if (chroma) *chroma = c->fp.chroma_format;
  if (slice_type) *slice_type = c->slice.slice_type;
}

// One slice NAL unit (payload already prepared). Returns the new code, or
// sets *abort when Decode must return -1 at once.
int HandleSlice(codec *c, int *abort, uint8_t **picture, uint32_t *width, uint32_t *height,
                int32_t *chroma, int32_t *slice_type) {
  frameparam *fp = &c->fp;
  int r = Slice_ReadHeader(c);
  if (r < 0) return -1;
  if (r == 1 || r == 3) {
    if (fp->pic_in_progress) return 8;  // the caller passes this data again
    if (InitPicture_dec(c)) {
      *abort = 1;
      return -1;
    }
    // The outputs describe the new picture even when none of its slices can
    // be decoded (a P slice without references), so the 8 that finishes it
    // never comes with stale or unset outputs.
    WriteOutputs(c, picture, width, height, chroma, slice_type);
    c->slice.slice_number = 0;
  } else {
    if (!fp->pic_in_progress) return 2;
    c->slice.slice_number = ++fp->slice_count;
  }
  fp->current_mb_nr = c->slice.first_mb_in_slice;
  c->slice.skip_run = -1;
  int loop;
  const int first = fp->current_mb_nr;
  if (c->slice.slice_type == kSliceP) {
    InitRefPicList(c);
    if (ReorderRefPicList(c)) {
      *abort = 1;
      return -1;
    }
    if (!fp->list0[0]) return r;  // nothing to predict from: not decoded
  }
  // The picture's tables (8x8 coefficient order) follow its first slice's
  // entropy coding, so a slice with the other one is refused.
  if (fp->active_pps->entropy_coding_mode_flag != fp->cabac) return -1;
  ConcealBelow(c, first);
  BeginOutputRows(c, first);
  if (fp->cabac)
    loop = DecodeSliceCabac(c);
  else if (c->slice.slice_type == kSliceP)
    loop = DecodeSliceInter(c);
  else
    loop = DecodeSliceIntra(c);
  CopyOutputRows(c, first, fp->current_mb_nr - 1);
  WriteOutputs(c, picture, width, height, chroma, slice_type);
  if (c->completeOnly && fp->current_mb_nr >= fp->pic_size_in_mbs) return 8;
  if (loop) return -1;
  return r;
}

}  // namespace

codec *DecoderCodec(void *handle) {
  return handle ? static_cast<HandleHeader *>(handle)->c : nullptr;
}

}  // namespace vexa

using namespace vexa;

extern "C" void *InitDecode(int32_t completeOnly) {
  vexa_memhandle_struct mh{};
  HandleHeader *h;
  codec *c;
  ArenaBeginCount(&mh);
  CarveHandle(&mh, &h, &c);
  uint32_t size = 0;
  void *block = ArenaAllocateCounted(&mh, &size);
  if (!block) return nullptr;
  if (CarveHandle(&mh, &h, &c)) {
    std::free(block);
    return nullptr;
  }
  h->c = c;
  h->block = block;
  InitCodec_dec(c, completeOnly);
  if (AllocAlignedMem(&c->stream_mem, kStreamBufferSize, &c->stream_buf)) {
    std::free(block);
    return nullptr;
  }
  return h;
}

extern "C" void ExitDecoder(void *handle) {
  if (!handle) return;
  HandleHeader *h = static_cast<HandleHeader *>(handle);
  codec *c = h->c;
  FreeAlignedMem(&c->stream_mem);
  ArenaFreeLarge(c->picture_block, c->picture_block_size);
  void *block = h->block;
  std::free(block);
}

extern "C" int Decode(void *handle, const uint8_t *data, int32_t length, uint8_t **picture,
                      uint32_t *width, uint32_t *height, int32_t *chromaFormat,
                      int32_t *sliceType) {
  codec *c = DecoderCodec(handle);
  if (!c) return -1;
  frameparam *fp = &c->fp;
  if (!data) {
    if (!fp->pic_in_progress) return -1;
    FinishPicture(c);
    // The finished picture is handed out as with any other code 8.
    WriteOutputs(c, picture, width, height, chromaFormat, sliceType);
    if (sliceType) *sliceType = fp->slice_type;
    return 8;
  }
  if (length < 4) return -1;
  int code = -1;
  // Set once a slice of the next picture was met (or the last macroblock of
  // the picture was decoded with completeOnly): the picture is finished at the
  // end of this call whatever units follow, so it is never left unreported.
  bool finish = false;
  int pos = 0;
  while (length - pos >= 4) {
    int sc;
    if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1)
      sc = 3;
    else if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 1)
      sc = 4;
    else
      break;
    const int start = pos + sc;
    const int end0 = NextStartCode(data, start, length);
    int end = end0;
    const int next = end0;
    // Zero bytes before the next start code are not part of the NAL unit.
    while (end > start && data[end - 1] == 0) --end;
    pos = next;
    if (end <= start) continue;
    const uint8_t header = data[start];
    const int type = header & 0x1F;
    const int ref_idc = (header >> 5) & 3;
    c->stat.nal_unit_type = type;
    c->stat.nal_ref_idc = ref_idc;
    const uint8_t *payload = data + start + 1;
    const int plen = end - start - 1;
    auto prepare = [&]() -> bool {
      int n = PreparePayload(payload, plen, c->stream_buf, kStreamBufferSize);
      if (n < 0) return false;
      MarkAlignedMemWritten(&c->stream_mem, size_t(n) + 4);
      Bitstream &bs = c->slice.bs;
      bs = Bitstream{};
      bs.buf = c->stream_buf;
      bs.length = n;
      return true;
    };
    switch (type) {
      case 1:
      case 5: {
        c->slice.idr_flag = type == 5;
        c->slice.nal_ref_idc = ref_idc;
        if (type == 5) fp->idr_seen = 1;
        if (!fp->idr_seen) return -1;
        if (type == 5 && ref_idc == 0) {
          code = -1;  // an IDR picture is always a reference
          break;
        }
        // A slice that starts the next picture while one is in progress ends
        // the call with 8, and the caller passes it again: its header is then
        // read from a prepared prefix alone. The header's bits all lie well
        // inside the prefix (whose bytes equal the whole payload's there), or
        // the whole payload is prepared and read as usual.
        if (fp->pic_in_progress && plen > 2 * kHeaderPrefix && plen + 4 <= kStreamBufferSize) {
          const int n = PreparePayload(payload, kHeaderPrefix, c->stream_buf, kStreamBufferSize);
          if (n >= 0) MarkAlignedMemWritten(&c->stream_mem, size_t(n) + 4);
          Bitstream &bs = c->slice.bs;
          bs = Bitstream{};
          bs.buf = c->stream_buf;
          bs.length = n;
          const int r = Slice_ReadHeader(c);
          if ((r == 1 || r == 3) && !bs.error && bs.bitpos + 32 <= 8 * n) {
            code = 8;
            finish = true;
            break;
          }
        }
        if (!prepare()) return -1;
        int abort = 0;
        code = HandleSlice(c, &abort, picture, width, height, chromaFormat, sliceType);
        if (abort) return -1;
        if (code == 8) finish = true;
        break;
      }
      case 6:
        fp->new_pic_pending = 1;
        code = 0;
        break;
      case 7:
        if (!prepare() || ProcessSPS(c, &c->slice.bs)) return -1;
        fp->paramsets_received |= 1;
        fp->new_pic_pending = 1;
        code = 16;
        break;
      case 8:
        if (!prepare() || ProcessPPS(c, &c->slice.bs)) return -1;
        fp->paramsets_received |= 2;
        fp->new_pic_pending = 1;
        code = 32;
        break;
      case 12:
        break;
      case 14: {
        if (!prepare()) return -1;
        Bitstream *bs = &c->slice.bs;
        if (read_U_V(1, bs) != 1) return -1;
        read_U_V(1, bs);  // idr_flag
        c->stat.priority_id = int32_t(read_U_V(6, bs));
        read_U_V(1, bs);
        c->stat.dependency_id = int32_t(read_U_V(3, bs));
        c->stat.quality_id = int32_t(read_U_V(4, bs));
        c->stat.temporal_id = int32_t(read_U_V(3, bs));
        read_U_V(3, bs);
        if (read_U_V(2, bs) != 3) return -1;
        code = 64;
        break;
      }
      default:
        StoreErrorIntern(__FILE__, __LINE__,
                         "Found NALU type %d, len %d undefined, ignore NALU, moving on\n", type);
        code = -1;
        break;
    }
  }
  if (finish && fp->pic_in_progress) {
    FinishPicture(c);
    WriteOutputs(c, picture, width, height, chromaFormat, sliceType);
    if (sliceType) *sliceType = fp->slice_type;  // the finished picture's, not the next slice's
    return 8;
  }
  return code;
}
