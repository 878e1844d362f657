#include "recon.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <emmintrin.h>  // SSE2 belongs to every x86-64 processor

#include "cavlc_dec.h"
#include "deblock.h"
#include "intrapred.h"
#include "neighbour.h"
#include "simd_sse2.h"
#include "slice.h"
#include "vlc.h"

namespace vexa {

void InvTransformAdd4x4(const int32_t *d, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  IdctAdd_4x4_i32(d, pred, dst, ps, ds);
}

void InvTransformAdd8x8(const int32_t *d, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  IdctAdd_8x8_i32(d, pred, dst, ps, ds);
}

namespace {
template <int W>
inline void CopyRows(const uint8_t *pred, int ps, uint8_t *dst, int ds, int h) {
  for (int i = 0; i < h; ++i) std::memcpy(dst + i * ds, pred + i * ps, W);
}
}  // namespace

// Fixed widths, so each row is one inline load and store.
void CopyBlock(const uint8_t *pred, int ps, uint8_t *dst, int ds, int w, int h) {
  if (w == 8)
    CopyRows<8>(pred, ps, dst, ds, h);
  else if (w == 4)
    CopyRows<4>(pred, ps, dst, ds, h);
  else if (w == 16)
    CopyRows<16>(pred, ps, dst, ds, h);
  else
    for (int i = 0; i < h; ++i) std::memcpy(dst + i * ds, pred + i * ps, size_t(w));
}

namespace {
// True when coefficients 1..15 of the block are zero.
inline bool DcOnly(const int32_t *c) {
  auto ld = [c](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i)); };
  const __m128i rest = _mm_or_si128(_mm_or_si128(_mm_srli_si128(ld(0), 4), ld(4)), _mm_or_si128(ld(8), ld(12)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(rest, _mm_setzero_si128())) == 0xFFFF;
}

// The inverse transform of a block holding only its DC d adds (d + 32) >> 6
// to every sample; for two blocks side by side, w = 8, the right one's DC
// is d1. The sums are clipped to 0..255 as the transform's are.
inline __attribute__((always_inline)) void AddDc(int d0, int d1, int w, const uint8_t *pred, int ps, uint8_t *dst,
                                                 int ds) {
  const __m128i a =
      _mm_unpacklo_epi64(_mm_set1_epi16(int16_t((d0 + 32) >> 6)), _mm_set1_epi16(int16_t((d1 + 32) >> 6)));
  const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    __m128i p;
    if (w == 8) {
      p = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + y * ps));
    } else {
      int32_t v;
      std::memcpy(&v, pred + y * ps, 4);
      p = _mm_cvtsi32_si128(v);
    }
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, z), a), z);
    if (w == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * ds), r);
    } else {
      const int32_t v = _mm_cvtsi128_si32(r);
      std::memcpy(dst + y * ds, &v, 4);
    }
  }
}
}  // namespace

void Residual4x4(frameparam *fp, int blk, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  const uint64_t bit = uint64_t(1) << blk;
  if (!(fp->cof_any & bit)) {
    if (pred != dst) CopyRows<4>(pred, ps, dst, ds, 4);
    return;
  }
  if (DcOnly(fp->cof[blk]))
    AddDc(fp->cof[blk][0], 0, 4, pred, ps, dst, ds);
  else
    fp->kernels.Idct4x4I32Fct(fp->cof[blk], pred, dst, ps, ds);
  vexa_detail::ZeroBytes<sizeof fp->cof[blk]>(fp->cof[blk]);
  fp->cof_any &= ~bit;
}

namespace {
inline __attribute__((always_inline)) void Pair(frameparam *fp, int blk, const uint8_t *pred, int ps, uint8_t *dst,
                                                int ds) {
  const uint64_t bits = uint64_t(3) << blk;
  if (!(fp->cof_any & bits)) {
    if (pred != dst) CopyRows<8>(pred, ps, dst, ds, 4);
    return;
  }
  if (DcOnly(fp->cof[blk]) && DcOnly(fp->cof[blk + 1]))
    AddDc(fp->cof[blk][0], fp->cof[blk + 1][0], 8, pred, ps, dst, ds);
  else
    fp->kernels.Idct4x4PairFct(fp->cof[blk], fp->cof[blk + 1], pred, dst, ps, ds);
  vexa_detail::ZeroBytes<2 * sizeof fp->cof[blk]>(fp->cof[blk]);
  fp->cof_any &= ~bits;
}
}  // namespace

void Residual4x4Pair(frameparam *fp, int blk, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  Pair(fp, blk, pred, ps, dst, ds);
}

void Residual8x8(frameparam *fp, int b8, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  fp->kernels.Idct8x8I32Fct(fp->cof8[b8], pred, dst, ps, ds);
  vexa_detail::ZeroBytes<sizeof fp->cof8[b8]>(fp->cof8[b8]);
}

void ResidualRows(frameparam *fp, int first, int blocks, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  if (blocks == 2) {  // 4:2:0 chroma: one pair a row
    Pair(fp, first, pred, ps, dst, ds);
    Pair(fp, first + 2, pred + 4 * ps, ps, dst + 4 * ds, ds);
    return;
  }
  for (int r = 0; r < blocks; ++r)
    for (int c = 0; c < blocks; c += 2)
      Residual4x4Pair(fp, first + r * blocks + c, pred + 4 * r * ps + 4 * c, ps, dst + 4 * r * ds + 4 * c, ds);
}

void ResidualRowsDc(frameparam *fp, int first, int blocks, const uint8_t *pred, int ps, uint8_t *dst, int ds) {
  if (blocks == 2) {  // 4:2:0 chroma: one 8x8 block of four DCs
    const uint64_t bits = uint64_t(0xF) << first;
    if (!(fp->cof_any & bits)) {
      if (pred != dst) CopyRows<8>(pred, ps, dst, ds, 8);
      return;
    }
    int32_t(*const cf)[16] = fp->cof + first;
    AddDc(cf[0][0], cf[1][0], 8, pred, ps, dst, ds);
    AddDc(cf[2][0], cf[3][0], 8, pred + 4 * ps, ps, dst + 4 * ds, ds);
    cf[0][0] = cf[1][0] = cf[2][0] = cf[3][0] = 0;
    fp->cof_any &= ~bits;
    return;
  }
  for (int r = 0; r < blocks; ++r)
    for (int c = 0; c < blocks; c += 2) {
      const int blk = first + r * blocks + c;
      const uint8_t *p = pred + 4 * r * ps + 4 * c;
      uint8_t *d = dst + 4 * r * ds + 4 * c;
      const uint64_t bits = uint64_t(3) << blk;
      if (!(fp->cof_any & bits)) {
        if (p != d) CopyRows<8>(p, ps, d, ds, 4);
        continue;
      }
      AddDc(fp->cof[blk][0], fp->cof[blk + 1][0], 8, p, ps, d, ds);
      fp->cof[blk][0] = fp->cof[blk + 1][0] = 0;
      fp->cof_any &= ~bits;
    }
}

void ReconChroma(codec *c, const macroblock *mb) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  const int coded = mb->cbp >> 4;
  const int s = fp->mb_size_c, blocks = s / 4;
  const int co = fp->pix_c_y * fp->pitch_c + fp->pix_c_x;
  uint8_t *const C[2] = {fb->cur_u + co, fb->cur_v + co};
  if (!coded) {
    for (int comp = 0; comp < 2; ++comp) CopyBlock(fp->pred_c[comp], 16, C[comp], fp->pitch_c, s, s);
  } else if (coded == 1) {
    for (int comp = 0; comp < 2; ++comp)
      ResidualRowsDc(fp, 16 + blocks * blocks * comp, blocks, fp->pred_c[comp], 16, C[comp], fp->pitch_c);
  } else {
    for (int comp = 0; comp < 2; ++comp)
      ResidualRows(fp, 16 + blocks * blocks * comp, blocks, fp->pred_c[comp], 16, C[comp], fp->pitch_c);
  }
}

namespace {
// The record cleared with whole-vector stores (ZeroBytes). The fields from
// lambda32 on belong to the encoder: no decoder path reads them.
inline void ClearMb(macroblock *mb) {
  uint8_t *p = reinterpret_cast<uint8_t *>(mb);
  constexpr size_t kUsed = offsetof(macroblock, lambda32);
  constexpr size_t kVec = kUsed / 16;
  static_assert(kUsed - 16 * kVec <= 8, "the tail is one 8-byte store");
  vexa_detail::ZeroBytes<16 * kVec>(p);
  if (kUsed > 16 * kVec) _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 16 * kVec), _mm_setzero_si128());
}
}  // namespace

namespace {
// The picture lines that the macroblocks a little to the right will be
// written to, fetched ahead: stores to lines not in the cache fill the store
// queue and hold up what follows them. Every fourth macroblock the luma
// lines of the four after the next, every eighth the chroma lines likewise.
// Pictures narrower than kPrefetchWidth stay in the cache enough that the
// prefetches cost more than they save. Always inline: a function of
// prefetches alone has no effect the compiler keeps a call to.
constexpr int kPrefetchWidth = 1024;
inline __attribute__((always_inline)) void PrefetchAhead(const codec *c, int x, int y) {
  const frameparam *fp = &c->fp;
  if ((x & 3) || fp->width < kPrefetchWidth) return;
  const ptrdiff_t pitch = fp->pitch;
  const uint8_t *Y = c->fb.cur_y + ptrdiff_t(16 * y) * pitch + 16 * x + 64;
  for (int i = 0; i < 16; ++i) {
    __builtin_prefetch(Y + i * pitch, 1);
    __builtin_prefetch(Y + i * pitch + 63, 1);
  }
  if (x & 7) return;
  const ptrdiff_t pitch_c = fp->pitch_c;
  const int s = fp->mb_size_c;
  const ptrdiff_t co = ptrdiff_t(s * y) * pitch_c + s * x + 8 * s;
  const uint8_t *U = c->fb.cur_u + co, *V = c->fb.cur_v + co;
  for (int i = 0; i < s; ++i) {
    __builtin_prefetch(U + i * pitch_c, 1);
    __builtin_prefetch(U + i * pitch_c + 63, 1);
    __builtin_prefetch(V + i * pitch_c, 1);
    __builtin_prefetch(V + i * pitch_c + 63, 1);
  }
}

inline __attribute__((always_inline)) macroblock *InitMb(codec *c) {
  frameparam *fp = &c->fp;
  const int a = fp->current_mb_nr, w = fp->mb_width;
  // Mostly the macroblock after the last one: no division.
  int x = fp->mb_x + 1, y = fp->mb_y;
  if (x == w) {
    x = 0;
    ++y;
  }
  if (fp->mb_x < 0 || fp->mb_x >= w || y * w + x != a) {
    x = a % w;
    y = a / w;
  }
  fp->mb_x = x;
  fp->mb_y = y;
  fp->block_x = 4 * x;
  fp->block_y = 4 * y;
  fp->pix_x = 16 * x;
  fp->pix_y = 16 * y;
  fp->pix_c_x = fp->mb_size_c * x;
  fp->pix_c_y = fp->mb_size_c * y;
  // Reconstruction zeroes the blocks it consumed; anything else (a parse
  // that failed midway) clears the whole array here.
  if (!fp->cof_clean || fp->cof_any) {
    std::memset(fp->cof, 0, sizeof fp->cof);
    std::memset(fp->cof8, 0, sizeof fp->cof8);
    fp->cof_any = 0;
  }
  fp->cof_clean = 0;
  PrefetchAhead(c, x, y);
  const uint32_t slice = uint32_t(c->slice.slice_number);
  const int qp = fp->qp;
  macroblock *mb = c->mbs + ((y & 1) ? w : 0) + x;
  ClearMb(mb);
  mb->slice_nr = slice;
  mb->mb_addr = a;
  mb->mb_x = x;
  mb->mb_y = y;
  mb->addr_a = a - 1;
  mb->addr_b = a - w;
  mb->addr_c = a - w + 1;
  mb->addr_d = a - w - 1;
  mb->qp = qp;
  return mb;
}
}  // namespace

macroblock *InitMacroblock_dec(codec *c) { return InitMb(c); }

macroblock *StartMacroblock_dec(codec *c) {
  macroblock *mb = InitMb(c);
  CheckMbNeighborsNoMv(&c->fp, mb, c->slice.first_mb_in_slice);
  return mb;
}

namespace {

// Eight samples of a column (at p, p + pitch, ...) gathered in a vector from
// the four bytes ending at each and stored whole (byte stores read back as
// one vector stall). Three samples left of p belong to the macroblock.
inline void Column8(const uint8_t *p, ptrdiff_t pitch, uint8_t *out) {
  auto dw = [p, pitch](int i) {
    int32_t v;
    std::memcpy(&v, p - 3 + i * pitch, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i a = _mm_unpacklo_epi64(_mm_unpacklo_epi32(dw(0), dw(1)), _mm_unpacklo_epi32(dw(2), dw(3)));
  const __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi32(dw(4), dw(5)), _mm_unpacklo_epi32(dw(6), dw(7)));
  const __m128i w = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, w));
}

// The unfiltered right column of mb, decoded and not yet filtered, into the
// left buffers of intra prediction.
void SaveLeftColumns(codec *c, const macroblock *mb) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  const ptrdiff_t pitch = fp->pitch, pitch_c = fp->pitch_c;
  const int s = fp->mb_size_c;
  const uint8_t *Y = fb->cur_y + ptrdiff_t(16 * mb->mb_y) * pitch + 16 * mb->mb_x;
  const ptrdiff_t co = ptrdiff_t(s * mb->mb_y) * pitch_c + s * mb->mb_x;
  const uint8_t *U = fb->cur_u + co, *V = fb->cur_v + co;
  Column8(Y + 15, pitch, fb->left_y);
  Column8(Y + 8 * pitch + 15, pitch, fb->left_y + 8);
  Column8(U + s - 1, pitch_c, fb->left_u);
  Column8(V + s - 1, pitch_c, fb->left_v);
  if (s == 16) {
    Column8(U + 8 * pitch_c + s - 1, pitch_c, fb->left_u + 8);
    Column8(V + 8 * pitch_c + s - 1, pitch_c, fb->left_v + 8);
  }
}
}  // namespace

namespace {

// A prediction failed after some luma blocks were written: the rest of the
// macroblock keeps what was there, the previous picture unless an earlier
// slice reconstructed it.
int Unfinished(codec *c, uint32_t written) {
  frameparam *fp = &c->fp;
  const int addr = fp->mb_y * fp->mb_width + fp->mb_x;
  if (written && !(fp->mb_done[addr] & kMbDone)) ConcealMb(c, addr, written);
  return -1;
}

int DecodeMb_Intra(codec *c, macroblock *mb) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  // The left buffers hold the right column of the macroblock decoded before
  // this one: the one waiting for its filter, else (at a slice's start) the
  // last of the slice before.
  if (fp->filter_pending) SaveLeftColumns(c, fp->filter_pending);
  const int row = fp->mb_y & 1;
  uint8_t *Y = fb->cur_y + fp->pix_y * fp->pitch + fp->pix_x;
  IntraSources ls{fb->line_y + row * fp->pitch + kPicBorder + fp->pix_x, fb->left_y, Y, fp->pitch};
  uint8_t *pred = fp->pred_y;
  uint32_t written = 0;  // luma 4x4 blocks already in the picture
  if (mb->mb_type == kI16x16) {
    if (LumaPredictionIntra_16x16_dec(mb, ls, mb->i16mode, pred)) return -1;
    if (mb->cbp & 15)
      ResidualRows(fp, 0, 4, pred, 16, Y, fp->pitch);
    else
      ResidualRowsDc(fp, 0, 4, pred, 16, Y, fp->pitch);
  } else if (mb->mb_type == kI8x8) {
    uint8_t p8[64];
    for (int b8 = 0; b8 < 4; ++b8) {
      const int bx = (b8 & 1) * 8, by = (b8 >> 1) * 8;
      const int mode = fp->ipredmode[fp->block_y + by / 4 + 1][fp->block_x + bx / 4 + 1];
      if (LumaPredictionIntra_8x8(mb, fp, ls, bx, by, mode, p8)) return Unfinished(c, written);
      if ((mb->cbp >> b8) & 1)
        Residual8x8(fp, b8, p8, 8, Y + by * fp->pitch + bx, fp->pitch);
      else
        CopyBlock(p8, 8, Y + by * fp->pitch + bx, fp->pitch, 8, 8);
      written |= 0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8);
    }
  } else {
    for (int b8 = 0; b8 < 4; ++b8)
      for (int b4 = 0; b4 < 4; ++b4) {
        const int col = (b8 & 1) * 2 + (b4 & 1), r = (b8 >> 1) * 2 + (b4 >> 1);
        const int bx = col * 4, by = r * 4;
        const int mode = fp->ipredmode[fp->block_y + r + 1][fp->block_x + col + 1];
        if (LumaPredictionIntra_4x4_dec(mb, fp, ls, bx, by, mode, pred)) return Unfinished(c, written);
        Residual4x4(fp, r * 4 + col, pred + by * 16 + bx, 16, Y + by * fp->pitch + bx, fp->pitch);
        written |= 1u << (r * 4 + col);
      }
  }
  written = 0xFFFF;
  const int s = fp->mb_size_c;
  for (int comp = 0; comp < 2; ++comp) {
    uint8_t *plane = comp ? fb->cur_v : fb->cur_u;
    uint8_t *line = comp ? fb->line_v : fb->line_u;
    uint8_t *left = comp ? fb->left_v : fb->left_u;
    uint8_t *C = plane + fp->pix_c_y * fp->pitch_c + fp->pix_c_x;
    IntraSources cs{line + row * fp->pitch_c + kPicBorder + fp->pix_c_x, left, C, fp->pitch_c};
    if (ChromaPredictionIntra_dec(mb, cs, s, mb->c_ipred_mode, fp->pred_c[comp])) return Unfinished(c, written);
  }
  ReconChroma(c, mb);
  return 0;
}

}  // namespace



namespace {
// The unfiltered bottom row of mb into the line buffers, for the intra
// prediction of the row below; just before mb's filter, when its samples
// are in the cache and their stores long done (read at once, the row can
// wait on stores to picture lines not yet in the cache).
inline __attribute__((always_inline)) void SaveBottomRow(codec *c, const macroblock *mb) {
  frameparam *fp = &c->fp;
  framebuffer *fb = &c->fb;
  const int row = 1 - (mb->mb_y & 1);
  const ptrdiff_t pitch = fp->pitch, pitch_c = fp->pitch_c;
  const int s = fp->mb_size_c;
  const ptrdiff_t co = ptrdiff_t(s * mb->mb_y) * pitch_c + s * mb->mb_x;
  const ptrdiff_t lc = row * pitch_c + kPicBorder + s * mb->mb_x;
  const uint8_t *Y = fb->cur_y + ptrdiff_t(16 * mb->mb_y) * pitch + 16 * mb->mb_x;
  std::memcpy(fb->line_y + row * pitch + kPicBorder + 16 * mb->mb_x, Y + 15 * pitch, 16);
  // Sizes known at compile time: stores inline, not calls.
  auto save = [&](auto n) {
    std::memcpy(fb->line_u + lc, fb->cur_u + co + (ptrdiff_t(n) - 1) * pitch_c, n);
    std::memcpy(fb->line_v + lc, fb->cur_v + co + (ptrdiff_t(n) - 1) * pitch_c, n);
  };
  if (s == 8)
    save(std::integral_constant<size_t, 8>{});
  else
    save(std::integral_constant<size_t, 16>{});
}
}  // namespace

void FilterBehind(codec *c, macroblock *mb) {
  if (macroblock *p = c->fp.filter_pending) {
    SaveBottomRow(c, p);
    DeblockMb_dec(c, p);
    CopyFinishedRows(c, p);
  }
  c->fp.filter_pending = mb;
  // One macroblock wide, the next one's record takes the ring place of the
  // upper neighbour that mb's filter reads; two wide, the next one takes
  // mb's bottom row as its upper right, saved only at mb's filter: either
  // way mb is filtered at once.
  if (c->fp.mb_width <= 2) FilterPending(c);
}

void FilterPending(codec *c) {
  macroblock *p = c->fp.filter_pending;
  if (!p) return;
  SaveLeftColumns(c, p);
  SaveBottomRow(c, p);
  DeblockMb_dec(c, p);
  CopyFinishedRows(c, p);
  c->fp.filter_pending = nullptr;
}

int DecodeMacroblock(codec *c, macroblock *mb) {
  if (!IsIntraType(mb->mb_type)) return -1;  // inter reconstruction comes with P pictures
  if (DecodeMb_Intra(c, mb)) return -1;
  SaveNeighbours(c);
  c->fp.cof_clean = 1;
  return 0;
}

int ExitMacroblock_dec(codec *c, macroblock *mb, int *end) {
  frameparam *fp = &c->fp;
  ++fp->current_mb_nr;
  Bitstream *bs = &c->slice.bs;
  int at_end = 0;
  if (MoreRbspData(bs->buf, bs->bitpos, bs->length, &at_end)) return -1;
  if (at_end) *end = 1;
  if (fp->current_mb_nr < fp->pic_size_in_mbs && *end) {
    if (c->slice.slice_type == kSliceP && c->slice.skip_run > 0) *end = 0;
  }
  if (fp->current_mb_nr >= fp->pic_size_in_mbs && !*end) return -1;
  fp->last_mb_nr = mb->mb_addr;
  return 0;
}

}  // namespace vexa
