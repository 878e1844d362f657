#include "src/VEXALibStatic/comp_lib/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "src/VEXALibStatic/comp_lib/codec.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "streams.h"

using namespace vexa_test;

namespace {

struct Dec {
  void *h;
  uint8_t *pic = nullptr;
  uint32_t w = 0, hgt = 0;
  int32_t cf = -5, st = -5;
  explicit Dec(int complete_only) : h(InitDecode(complete_only)) {}
  ~Dec() { ExitDecoder(h); }
  int Feed(const std::vector<uint8_t> &d) {
    return Decode(h, d.data(), int32_t(d.size()), &pic, &w, &hgt, &cf, &st);
  }
  int Flush() { return Decode(h, nullptr, 0, &pic, &w, &hgt, &cf, &st); }
};

SpsFields OneMb() {
  SpsFields s;
  s.width_mbs = 1;
  s.height_mbs = 1;
  return s;
}

std::vector<uint8_t> Au(int idr_pic_id, const SpsFields &s = OneMb()) {
  SliceFields f;
  f.idr_pic_id = idr_pic_id;
  f.mbs = s.width_mbs * s.height_mbs;
  return Cat({Sps(s), Pps(PpsFields{}), Slice(f)});
}

TEST(DecoderEntryPoints, ReturnCodesOfAccessUnitsRefeedAndFlush) {
  Dec d(0);
  ASSERT_NE(d.h, nullptr);
  EXPECT_EQ(d.Flush(), -1);  // nothing in progress
  EXPECT_EQ(d.Feed(Au(0)), 1);
  EXPECT_EQ(d.w, 16u);
  EXPECT_EQ(d.hgt, 16u);
  EXPECT_EQ(d.cf, 0);
  EXPECT_EQ(d.st, 2);
  for (int i = 0; i < 256 + 128; ++i) ASSERT_EQ(d.pic[i], 128) << i;
  SliceFields next;
  next.idr_pic_id = 1;
  std::vector<uint8_t> au2 = Slice(next);
  EXPECT_EQ(d.Feed(au2), 8);  // the first picture is done, the second not decoded
  EXPECT_EQ(d.Feed(au2), 1);  // fed again: now decoded
  EXPECT_EQ(d.Flush(), 8);
  EXPECT_EQ(d.Flush(), -1);

  Dec once(1);
  EXPECT_EQ(once.Feed(Au(0)), 8);
  EXPECT_EQ(once.w, 16u);
  EXPECT_EQ(once.Flush(), -1);  // already finished
  EXPECT_EQ(once.Feed(Slice(next)), 8);
}

TEST(DecoderEntryPoints, NonSliceUnitsAndTheirCodes) {
  Dec d(0);
  EXPECT_EQ(d.Feed(Sei()), 0);
  EXPECT_EQ(d.Feed(Filler()), -1);  // filler keeps the code of nothing
  EXPECT_EQ(d.Feed(Sps(OneMb())), 16);
  EXPECT_EQ(d.Feed(Pps(PpsFields{})), 32);
  EXPECT_EQ(d.Feed(Cat({Pps(PpsFields{}), Filler()})), 32);
  EXPECT_EQ(d.Feed({0, 0, 0, 1, 0x14, 0x80, 0x7f, 0x80}), -1);  // unknown type 20
  EXPECT_EQ(d.Feed({1, 2, 3, 4, 5, 6}), -1);                     // no start code
  EXPECT_EQ(d.Feed({0, 0, 1}), -1);                              // too short
  // Prefix NAL unit: first bit 1 and reserved_three_2bits 3.
  EXPECT_EQ(d.Feed({0, 0, 0, 1, 0x0e, 0x80, 0x00, 0x07, 0x80}), 64);
  EXPECT_EQ(d.Feed({0, 0, 0, 1, 0x0e, 0x00, 0x00, 0x07, 0x80}), -1);
}

TEST(DecoderEntryPoints, PictureInProgressAndPendingUnits) {
  // A P slice before any IDR slice: -1 and nothing else of the data is processed.
  {
    Dec d(0);
    SliceFields p;
    p.idr = 0;
    p.slice_type = 5;
    EXPECT_EQ(d.Feed(Cat({Slice(p), Sps(OneMb())})), -1);
    EXPECT_EQ(d.Feed(Pps(PpsFields{})), 32);
  }
  // A new picture's slice followed by an SEI: the finished picture is still
  // reported (8), and the repeated data then decodes the new picture. Had
  // the SEI's 0 been returned with the picture left in progress, a caller
  // that repeats only data that gave 8 (as the decoder session does) would
  // never have decoded the new picture: it would be lost.
  {
    Dec d(0);
    int pictures = 0;
    auto feed = [&](const std::vector<uint8_t> &data) {
      int r = d.Feed(data);
      if (r == 8) {
        ++pictures;
        r = d.Feed(data);
      }
      return r;
    };
    ASSERT_EQ(feed(Au(0)), 1);
    SliceFields next;
    next.idr_pic_id = 1;
    const auto data = Cat({Slice(next), Sei(), Pps(PpsFields{})});
    EXPECT_EQ(d.Feed(data), 8);
    ++pictures;
    EXPECT_EQ(d.Feed(data), 32);
    next.idr_pic_id = 2;
    EXPECT_EQ(feed(Cat({Slice(next), Sei()})), 0);
    next.idr_pic_id = 3;
    EXPECT_EQ(feed(Slice(next)), 1);
    EXPECT_EQ(d.Flush(), 8);
    EXPECT_EQ(++pictures, 4);
    EXPECT_EQ(d.Flush(), -1);
  }
  // completeOnly: an SEI behind the picture's last slice does not hold it back.
  {
    Dec d(1);
    EXPECT_EQ(d.Feed(Cat({Au(0), Sei()})), 8);
    EXPECT_EQ(d.Flush(), -1);
  }
  // An SEI between two slices of one picture makes the second start a new picture.
  {
    Dec d(0);
    SpsFields s;
    s.width_mbs = 2;
    s.height_mbs = 1;
    SliceFields a, b;
    b.first_mb = 1;
    ASSERT_EQ(d.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(a)})), 1);
    EXPECT_EQ(d.Feed(Slice(b)), 2);
    EXPECT_EQ(d.Feed(Cat({Sei(), Slice(b)})), 8);
  }
}

TEST(DecoderEntryPoints, SlicesAtLaterMacroblocksAndOversizedSlices) {
  SpsFields s;
  s.width_mbs = 2;
  s.height_mbs = 2;
  Dec d(1);
  SliceFields f;
  f.first_mb = 2;
  f.mbs = 2;
  EXPECT_EQ(d.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(f)})), 8);  // reaches the last macroblock
  // A slice with more macroblocks than the picture fails at the picture end.
  Dec e(0);
  SliceFields big;
  big.mbs = 5;
  EXPECT_EQ(e.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(big)})), -1);
  EXPECT_EQ(e.Flush(), 8);  // what was decoded stays
}

TEST(DecoderEntryPoints, OutputRowsNoSliceReachedKeepTheFill) {
  // The first picture of a 2x2 stream whose slice codes the upper row only:
  // the lower row's output holds 222 (luma), 126 and 129 (chroma) whenever
  // the caller sees it, after the slice and after the flush.
  SpsFields s;
  s.width_mbs = 2;
  s.height_mbs = 2;
  Dec d(0);
  SliceFields f;
  f.mbs = 2;
  ASSERT_GE(d.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(f)})), 0);
  auto check = [&]() {
    ASSERT_NE(d.pic, nullptr);
    ASSERT_EQ(d.w, 32u);
    ASSERT_EQ(d.hgt, 32u);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(d.pic[y * 32 + x], y < 16 ? 128 : 222) << x << "," << y;
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(d.pic[1024 + 256 * p + y * 16 + x], y < 8 ? 128 : p ? 129 : 126) << p << ": " << x << "," << y;
  };
  check();
  EXPECT_EQ(d.Flush(), 8);
  check();
}

TEST(DecoderEntryPoints, FullHdPictureIsCroppedTo1080Rows) {
  SpsFields s;
  s.width_mbs = 120;
  s.height_mbs = 68;
  s.crop = true;
  s.crop_b = 8;  // luma rows
  Dec d(1);
  EXPECT_EQ(d.Feed(Au(0, s)), 8);
  EXPECT_EQ(d.w, 1920u);
  EXPECT_EQ(d.hgt, 1080u);
  // The last byte of the 3,110,400-byte picture is written (V plane, 129 before decoding).
  EXPECT_EQ(d.pic[3110400 - 1], 128);
}

// 4:4:4 comes with CAVLC only. A 4:4:4 sequence refused for its CABAC PPS
// leaves the geometry of the 4:2:0 one in use, so the next 4:4:4 picture of
// the same size makes its picture memory anew (chroma planes of luma size).
TEST(DecoderEntryPoints, FourFourFourWithCabacIsRefusedAndLeavesTheGeometry) {
  Dec d(1);
  ASSERT_EQ(d.Feed(Au(0)), 8);
  EXPECT_EQ(d.cf, 0);
  SpsFields s444 = OneMb();
  s444.profile = 144;
  s444.chroma_format_idc = 3;
  PpsFields cabac;
  cabac.cabac = 1;
  SliceFields next;
  next.idr_pic_id = 1;
  EXPECT_EQ(d.Feed(Cat({Sps(s444), Pps(cabac), Slice(next)})), -1);
  next.idr_pic_id = 2;
  EXPECT_EQ(d.Feed(Cat({Pps(PpsFields{}), Slice(next)})), 8);
  EXPECT_EQ(d.cf, 1);
  EXPECT_EQ(d.w, 16u);
  const vexa::storable_picture *p = vexa::DecoderCodec(d.h)->fp.last_picture;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width_c, 16);
  EXPECT_EQ(p->pitch_c, 16 + 64);
  for (int i = 0; i < 3 * 256; ++i) ASSERT_EQ(d.pic[i], 128) << i;
}

TEST(DecoderEntryPoints, MalformedUnitsAreRefusedWithoutHarm) {
  struct Case {
    const char *what;
    std::function<std::vector<uint8_t>()> data;
    int code;
  };
  auto sps = [](std::function<void(SpsFields &)> fn) {
    SpsFields s = OneMb();
    fn(s);
    return s;
  };
  const Case cases[] = {
      {"main profile", [&] { return Sps(sps([](SpsFields &s) { s.profile = 77; })); }, -1},
      {"extended profile", [&] { return Sps(sps([](SpsFields &s) { s.profile = 88; })); }, -1},
      {"sps id 32", [&] { return Sps(sps([](SpsFields &s) { s.id = 32; })); }, -1},
      {"pps id 128", [&] { PpsFields p; p.id = 128; return Pps(p); }, -1},
      {"13 reference frames", [&] { return Sps(sps([](SpsFields &s) { s.num_ref_frames = 13; })); }, -1},
      {"huge picture", [&] { return Sps(sps([](SpsFields &s) { s.width_mbs = 1000; s.height_mbs = 1000; })); }, -1},
      {"truncated sps", [&] { return Sps(sps([](SpsFields &s) { s.truncate_bits = 16; })); }, -1},
      {"crop removes the picture",
       [&] {
         SpsFields s = sps([](SpsFields &f) { f.crop = true; f.crop_r = 16; });
         return Cat({Sps(s), Pps(PpsFields{}), Slice(SliceFields{})});
       },
       -1},
      {"pps before its sps",
       [&] { return Cat({Pps(PpsFields{}), Slice(SliceFields{})}); }, -1},
      {"truncated slice",
       [&] {
         SliceFields f;
         f.truncate = true;
         return Cat({Sps(OneMb()), Pps(PpsFields{}), Slice(f)});
       },
       -1},
      {"I_PCM macroblock",
       [&] {
         SliceFields f;
         f.mb_type = 25;
         return Cat({Sps(OneMb()), Pps(PpsFields{}), Slice(f)});
       },
       -1},
      {"B slice",
       [&] {
         SliceFields f;
         f.slice_type = 6;
         return Cat({Sps(OneMb()), Pps(PpsFields{}), Slice(f)});
       },
       -1},
      {"slice QP out of range",
       [&] {
         SliceFields f;
         f.qp_delta = 30;
         return Cat({Sps(OneMb()), Pps(PpsFields{}), Slice(f)});
       },
       -1},
      {"first_mb beyond the picture",
       [&] {
         SliceFields f;
         f.first_mb = 1;
         return Cat({Sps(OneMb()), Pps(PpsFields{}), Slice(f)});
       },
       -1},
      {"4:2:2 picture",
       [&] {
         SpsFields s = sps([](SpsFields &f) { f.profile = 100; f.chroma_format_idc = 2; });
         return Cat({Sps(s), Pps(PpsFields{}), Slice(SliceFields{})});
       },
       -1},
  };
  for (const Case &k : cases) {
    Dec d(0);
    EXPECT_EQ(d.Feed(k.data()), k.code) << k.what;
    // The handle still decodes a good access unit afterwards.
    int r = d.Feed(Au(5));
    EXPECT_TRUE(r == 1 || r == 8) << k.what << " then " << r;
  }
}

}  // namespace

namespace {

TEST(DecoderReferences, FrameNumGapInsertsOnlyWhatTheBufferKeeps) {
  SpsFields s = OneMb();
  s.gaps = 1;
  s.num_ref_frames = 2;
  Dec d(1);
  SliceFields idr;
  ASSERT_EQ(d.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(idr)})), 8);
  SliceFields p;
  p.idr = 0;
  p.slice_type = 5;
  p.frame_num = 9;  // frames 1 to 8 are missing
  p.all_skip = true;
  EXPECT_EQ(d.Feed(Slice(p)), 8);
  vexa::codec *c = vexa::DecoderCodec(d.h);
  std::vector<int> refs;
  for (int i = 0; i < c->dpb_size; ++i)
    if (c->dpb[i].used_for_ref) refs.push_back(c->dpb[i].frame_num);
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<int>{7, 8, 9}));
  // P_Skip copies its reference: the non-existing frames copy the IDR picture.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d.pic[i], 128);
}

}  // namespace

namespace {

std::vector<int> RefFrameNums(void *h) {
  vexa::codec *c = vexa::DecoderCodec(h);
  std::vector<int> refs;
  for (int i = 0; i < c->dpb_size; ++i)
    if (c->dpb[i].used_for_ref) refs.push_back(c->dpb[i].frame_num);
  std::sort(refs.begin(), refs.end());
  return refs;
}

TEST(DecoderReferences, MemoryManagementOperations) {
  SpsFields s = OneMb();
  s.num_ref_frames = 4;
  struct Case {
    const char *what;
    std::vector<std::vector<int>> ops;
    std::vector<int> refs;
  } cases[] = {
      {"sliding window only", {}, {0, 1, 2, 3}},
      {"op 1 drops frame 1", {{1, 1}}, {0, 2, 3}},
      {"op 5 keeps only the current picture as frame 0", {{5}}, {0}},
      {"op 1 for a frame no longer held changes nothing", {{1, 9}}, {0, 1, 2, 3}},
      {"unknown operation is passed over", {{7, 0}}, {0, 1, 2, 3}},
  };
  for (const Case &k : cases) {
    Dec d(1);
    ASSERT_EQ(d.Feed(Cat({Sps(s), Pps(PpsFields{}), Slice(SliceFields{})})), 8);
    for (int fn = 1; fn <= 3; ++fn) {
      SliceFields p;
      p.idr = 0;
      p.slice_type = 5;
      p.frame_num = fn;
      p.all_skip = true;
      if (fn == 3) p.mmco = k.ops;
      ASSERT_EQ(d.Feed(Slice(p)), 8) << k.what;
    }
    EXPECT_EQ(RefFrameNums(d.h), k.refs) << k.what;
  }
}

}  // namespace

namespace {

// Macroblocks that no slice of a picture covers show the previous picture:
// our encoder's slices of five macroblocks, some of them dropped, CAVLC and
// CABAC. A lost tail shows the previous picture exactly; a lost middle
// slice too, apart from the three columns and rows that the loop filter of
// its right and lower neighbours may change.
TEST(DecoderConcealment, MacroblocksOfLostSlicesShowThePreviousPicture) {
  constexpr int kW = 96, kH = 64, kMbW = kW / 16, kPics = 3;
  std::vector<uint8_t> pictures[kPics];
  for (int f = 0; f < kPics; ++f) {
    pictures[f].resize(kW * kH * 3 / 2);
    for (size_t i = 0; i < pictures[f].size(); ++i)
      pictures[f][i] = uint8_t((i * 7 + f * 29 + (i / kW) * (i % 13) * (f + 1)) & 0xFF);
  }
  for (int cabac = 0; cabac < 2; ++cabac) {
    enc_config_t cfg{};
    cfg.cabac = cabac;
    void *e = InitEncode(kW, kH, 1, 1, 4, 16, 5, 9, 0, &cfg, 0, 1, 1, 0, 1, nullptr, -1, 12, 0);
    ASSERT_NE(e, nullptr);
    // NAL units (start code included) of each picture.
    std::vector<std::vector<std::vector<uint8_t>>> units(kPics);
    std::vector<uint8_t> au(kW * kH * 3);
    for (int f = 0; f < kPics; ++f) {
      int32_t *sizes = nullptr, len = 0;
      uint8_t *rec = nullptr;
      ASSERT_GE(Encode(e, pictures[f].data(), 30, 0, nullptr, 1, 5, 0, 0, au.data(), &sizes, &len, &rec), 0);
      size_t at = 0;
      for (int k = 0; sizes[k]; at += size_t(sizes[k]), ++k)
        units[f].emplace_back(au.begin() + long(at), au.begin() + long(at + size_t(sizes[k])));
    }
    ExitEncoder(e);
    const size_t slices = units[2].size();
    ASSERT_EQ(slices, 5u);  // 24 macroblocks in slices of 5, no parameter sets
    struct Loss {
      const char *what;
      size_t first, last;  // slices of picture 2 that are dropped
      bool tail;
    } losses[] = {{"lost tail", 1, slices - 1, true}, {"lost middle slice", 2, 2, false}};
    for (const Loss &loss : losses) {
      SCOPED_TRACE(std::string(loss.what) + (cabac ? " CABAC" : " CAVLC"));
      Dec d(0);
      std::vector<std::vector<uint8_t>> out;
      auto feed = [&](const std::vector<uint8_t> &u) {
        int r = d.Feed(u);
        if (r == 8) {
          out.emplace_back(d.pic, d.pic + kW * kH * 3 / 2);
          r = d.Feed(u);
        }
      };
      for (int f = 0; f < kPics; ++f)
        for (size_t k = 0; k < units[f].size(); ++k)
          if (f != 2 || k < loss.first || k > loss.last) feed(units[f][k]);
      ASSERT_EQ(d.Flush(), 8);
      out.emplace_back(d.pic, d.pic + kW * kH * 3 / 2);
      ASSERT_EQ(out.size(), size_t(kPics));
      const int first_mb = int(5 * loss.first), last_mb = std::min(23, int(5 * loss.last + 4));
      int compared = 0;
      for (int mb = first_mb; mb <= last_mb; ++mb) {
        const int mx = mb % kMbW, my = mb / kMbW;
        const int keep = loss.tail ? 16 : 13;  // samples not reached by later filtering
        for (int y = 0; y < keep; ++y)
          for (int x = 0; x < keep; ++x, ++compared) {
            const int o = (16 * my + y) * kW + 16 * mx + x;
            ASSERT_EQ(out[2][o], out[1][o]) << "macroblock " << mb << " at " << x << "," << y;
          }
        const int kc = loss.tail ? 8 : 6;
        for (int p = 0; p < 2; ++p)
          for (int y = 0; y < kc; ++y)
            for (int x = 0; x < kc; ++x) {
              const int o = kW * kH + p * (kW / 2) * (kH / 2) + (8 * my + y) * (kW / 2) + 8 * mx + x;
              ASSERT_EQ(out[2][o], out[1][o]) << "chroma of macroblock " << mb;
            }
      }
      EXPECT_GT(compared, 0);
      EXPECT_NE(out[1], out[0]);  // the source pictures differ, so a stale record would show
    }
  }
}

}  // namespace
