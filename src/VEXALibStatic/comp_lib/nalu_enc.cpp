/*
 * Appends NAL units back to back in the codec's single access-unit buffer. Opening places a unit
 * at au_len, the start code, header and payload steps advance only the unit's own len, and closing
 * adds that len to au_len and moves nal_count on. Units must therefore be opened and closed one at
 * a time, after AU_Init.
 */
#include "nalu_enc.h"

#include <cassert>

#include "bitstream_enc.h"

namespace vexa {

int AU_Capacity(int padded_width, int padded_height, int chroma_format) {
  // Summed in 64 bits, then capped at the largest int: 1920x1088 in 4:2:0 has 120 x 68 = 8160
  // macroblocks, 26,928,000 bytes before the overheads.
  const int64_t mbs = static_cast<int64_t>(padded_width / 16) * (padded_height / 16);
  const int64_t per_mb = chroma_format == 1 ? kMaxMbBytes444 : kMaxMbBytes420;
  const int64_t size = mbs * per_mb + static_cast<int64_t>(kMaxNalUnits) * kMaxSliceOverhead + 2 * kNaluReserve;
  return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

void AU_Init(codec *c) {
  c->nal_count = 0;
  c->fp.au_len = 0;
}

int AU_OpenNALU(codec *c, vexa_nalu_t *nalu) {
  frameparam &fp = c->fp;
  if (fp.au_buf == nullptr || fp.au_capacity - fp.au_len < kNaluReserve) return kArenaShort;
  if (c->nal_count >= kMaxNalUnits - 1) return kArenaShort;
  nalu->buf = fp.au_buf + fp.au_len;
  nalu->len = 0;
  c->nal_ptr[c->nal_count] = nalu->buf;
  c->nal_size[c->nal_count] = 0;
  return 0;
}

int AU_CloseNALU(codec *c, vexa_nalu_t *nalu) {
  frameparam &fp = c->fp;
  if (nalu->len < 0 || nalu->len > fp.au_capacity - fp.au_len) return -1;
  fp.au_len += nalu->len;
  c->nal_ptr[c->nal_count] = nalu->buf;
  c->nal_size[c->nal_count] = nalu->len;
  c->nal_count++;
  return 0;
}

void NALU_WriteStartCode(vexa_nalu_t *nalu, int len) {
  assert((len == 3 || len == 4) && "i_start_code_len == 3 || i_start_code_len == 4");
  uint8_t *p = nalu->buf + nalu->len;
  if (len == 4) *p++ = 0;
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  nalu->len += len;
}

void NALU_WriteHeader(vexa_nalu_t *nalu, int nal_unit_type, int nal_ref_idc) {
  nalu->buf[nalu->len++] = static_cast<uint8_t>((nal_unit_type & 0x1f) | ((nal_ref_idc & 3) << 5));
}

void NALU_StartPayload(codec *c, vexa_nalu_t *nalu, Bitstream *bs) {
  // au_len does not count the open unit yet, so its start code and header bytes come off
  // separately.
  const int room = c->fp.au_capacity - c->fp.au_len - nalu->len;
  InitBitWriter(bs, nalu->buf + nalu->len, room > 0 ? room : 0, true);
}

int NALU_EndPayload(vexa_nalu_t *nalu, const Bitstream *bs) {
  if (bs->overflow) return -1;
  nalu->len += bs->byte_pos;
  return 0;
}

int RbspToEbsp(uint8_t *dst, int dst_capacity, const uint8_t *src, int length) {
  if (length >= kMaxCodedFrameSize)
    StoreErrorIntern(__FILE__, __LINE__, "The NALU is too big! (increase the constant MAX_CODED_FRAME_SIZE)\n", 1000);
  int out = 0;
  int zeros = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    // The zero run restarts at the inserted 3 and then counts b itself: 00 00 00 00 becomes 00 00
    // 03 00 00.
    if (zeros >= 2 && b <= 3) {
      if (out >= dst_capacity) return -1;
      dst[out++] = 3;
      zeros = 0;
    }
    if (out >= dst_capacity) return -1;
    dst[out++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace vexa
