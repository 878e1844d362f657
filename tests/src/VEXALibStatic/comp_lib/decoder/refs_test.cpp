// Reference list 0 of P slices: long-term frames (IDR marking, operations
// 2, 3, 4 and 6), reordering by picture number and by long-term number, the
// sliding window sparing long-term frames, and refused commands. Pictures
// are hand-built: I pictures of Intra 16x16 macroblocks whose DC level sign
// follows a pattern per picture (so every picture differs), P pictures of
// skipped macroblocks, which copy list entry 0 exactly.
#include "src/VEXALibStatic/comp_lib/decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "streams.h"

using namespace vexa_test;

namespace {

constexpr int kMbs = 4;  // 2 x 2 macroblocks
constexpr size_t kPictureBytes = 32 * 32 * 3 / 2;

struct Pic {
  bool idr = false;
  bool intra = false;
  int frame_num = 0;
  int poc_lsb = 0;
  int ref_idc = 0;
  int pattern = 0;                       // I: sign pattern of the DC levels
  bool long_term_ref = false;            // IDR: becomes long-term frame 0
  int num_ref_idx_active = 0;            // P: override (0 = the PPS value)
  std::vector<std::pair<int, int>> reorder;  // P: (idc, argument)
  std::vector<std::vector<int>> mmco;
  int coded_ref_idx = -1;                // P: macroblock 0 coded as P_L0_16x16 with this index
  int skip_run_extra = 0;                // P: skip run longer than the picture
};

SpsFields Geometry() {
  SpsFields s;
  s.poc_type = 0;
  s.log2_max_poc_lsb_minus4 = 4;
  s.num_ref_frames = 3;
  return s;
}

std::vector<uint8_t> Slice(const Pic &p) {
  BitWriter w;
  w.ue(0);
  w.ue(p.intra ? 7 : 5);
  w.ue(0);
  w.u(4, uint64_t(p.frame_num));
  if (p.idr) w.ue(0);
  w.u(8, uint64_t(p.poc_lsb & 255));
  if (!p.intra) {
    w.u(1, p.num_ref_idx_active ? 1 : 0);
    if (p.num_ref_idx_active) w.ue(uint64_t(p.num_ref_idx_active - 1));
    w.u(1, p.reorder.empty() ? 0 : 1);
    for (const auto &r : p.reorder) {
      w.ue(uint64_t(r.first));
      w.ue(uint64_t(r.second));
    }
    if (!p.reorder.empty()) w.ue(3);
  }
  if (p.ref_idc) {
    if (p.idr) {
      w.u(1, 0);
      w.u(1, p.long_term_ref ? 1 : 0);
    } else {
      w.u(1, p.mmco.empty() ? 0 : 1);
      for (const auto &op : p.mmco)
        for (int v : op) w.ue(uint64_t(v));
      if (!p.mmco.empty()) w.ue(0);
    }
  }
  w.se(p.intra ? 20 : 0);  // QP 46: a DC level of 1 moves the samples far
  w.ue(1);                 // no loop filter
  if (p.intra) {
    for (int i = 0; i < kMbs; ++i) {
      w.ue(3);       // Intra 16x16, DC prediction, no AC, no chroma
      w.ue(0);       // chroma DC prediction
      w.se(0);       // mb_qp_delta
      w.u(2, 1);     // coeff_token: one coefficient, a trailing one
      w.u(1, uint64_t((p.pattern >> i) & 1));  // its sign
      w.u(1, 1);     // total_zeros 0
    }
  } else if (p.coded_ref_idx >= 0) {
    w.ue(0);  // no skip before macroblock 0
    w.ue(0);  // P_L0_16x16
    w.ue(uint64_t(p.coded_ref_idx));  // more than two references: ue(v)
    w.se(0);
    w.se(0);
    w.ue(0);  // coded_block_pattern 0
    w.ue(kMbs - 1);
  } else {
    w.ue(uint64_t(kMbs + p.skip_run_extra));
  }
  w.trailing();
  return w.nal(p.ref_idc, p.idr ? 5 : 1);
}

struct Dec {
  void *h = InitDecode(1);
  uint8_t *pic = nullptr;
  uint32_t w = 0, hgt = 0;
  int32_t cf = 0, st = 0;
  ~Dec() { ExitDecoder(h); }
  int poc = 0;
  int Feed(const std::vector<uint8_t> &d) {
    return Decode(h, d.data(), int32_t(d.size()), &pic, &w, &hgt, &cf, &st);
  }
  // A picture with the next order count (every picture gets its own).
  int Feed(Pic p) {
    p.poc_lsb = p.idr ? 0 : (poc += 2);
    if (p.idr) poc = 0;
    return Feed(Slice(p));
  }
  std::vector<uint8_t> Picture() const { return std::vector<uint8_t>(pic, pic + kPictureBytes); }
};

Pic Intra(int frame_num, int pattern) {
  Pic p;
  p.intra = true;
  p.frame_num = frame_num;
  p.ref_idc = 1;
  p.pattern = pattern;
  return p;
}

Pic Skip(int frame_num, int refs, std::vector<std::pair<int, int>> reorder = {}) {
  Pic p;
  p.frame_num = frame_num;
  p.num_ref_idx_active = refs;
  p.reorder = std::move(reorder);
  return p;
}

TEST(DecoderLongTermReferences, ListsReorderingAndMarking) {
  Dec d;
  Pic a = Intra(0, 0x5);
  a.idr = true;
  a.long_term_ref = true;
  ASSERT_EQ(d.Feed(Cat({Sps(Geometry()), Pps(PpsFields{}), Slice(a)})), 8);
  const std::vector<uint8_t> A = d.Picture();
  ASSERT_EQ(d.Feed(Intra(1, 0xA)), 8);
  const std::vector<uint8_t> B = d.Picture();
  ASSERT_EQ(d.Feed(Intra(2, 0x3)), 8);
  const std::vector<uint8_t> C = d.Picture();
  ASSERT_NE(A, B);
  ASSERT_NE(B, C);
  ASSERT_NE(A, C);

  struct Step {
    const char *what;
    Pic pic;
    const std::vector<uint8_t> *expect;  // null: the picture is kept as D
  };
  std::vector<uint8_t> D;
  Pic mark = Skip(4, 0);
  mark.ref_idc = 1;
  // MaxLongTermFrameIdx 2, C (frame 2) becomes long-term 1, D (frame 3) is dropped.
  mark.mmco = {{4, 2}, {3, 1, 1}, {1, 0}};
  Pic drop_a = Skip(5, 0);
  drop_a.ref_idc = 1;
  drop_a.mmco = {{2, 0}};
  Pic coded = Skip(5, 3);
  coded.coded_ref_idx = 2;  // list [P(4), A, C]: index 2 is long-term C
  const Step steps[] = {
      {"short-term frames first, newest first", Skip(3, 3), &C},
      {"long-term frame 0 moved to the front", Skip(3, 3, {{2, 0}}), &A},
      {"picture number 3 - 2 moved to the front", Skip(3, 3, {{0, 1}}), &B},
      {"a further I picture", Intra(3, 0x6), nullptr},
      {"the sliding window spares long-term frame 0", Skip(4, 3, {{2, 0}}), &A},
      {"newest short-term frame first", Skip(4, 3), &D},
      {"operations 4, 3 and 1 (copies D)", mark, &D},
      {"long-term frame 1 is C", Skip(5, 3, {{2, 1}}), &C},
      {"the short-term frame before the long-term ones", Skip(5, 3), &D},
  };
  for (const Step &s : steps) {
    ASSERT_EQ(d.Feed(s.pic), 8) << s.what;
    if (s.expect)
      EXPECT_EQ(d.Picture(), *s.expect) << s.what;
    else
      D = d.Picture();
  }
  // Macroblock 0 predicted from index 2 (C), the skipped rest from index 0.
  ASSERT_EQ(d.Feed(coded), 8);
  const std::vector<uint8_t> mixed = d.Picture();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(mixed[size_t(y * 32 + x)], (x < 16 && y < 16 ? C : D)[size_t(y * 32 + x)]) << x << "," << y;
  ASSERT_EQ(d.Feed(drop_a), 8);
  // Operation 2 freed long-term frame 0: reordering to it is refused; a
  // slice of the same picture naming frame 1 decodes.
  Pic to_a = Skip(6, 3, {{2, 0}}), to_c = Skip(6, 3, {{2, 1}});
  to_a.poc_lsb = to_c.poc_lsb = 99;
  EXPECT_EQ(d.Feed(Slice(to_a)), -1);
  EXPECT_EQ(d.Feed(Slice(to_c)), 8);
  EXPECT_EQ(d.Picture(), C);
}

// Commands beyond the list or the limits: -1 for that slice, and the handle
// decodes the next IDR picture.
TEST(DecoderLongTermReferences, CommandsBeyondTheListAreRefused) {
  struct Case {
    const char *what;
    std::function<void(Pic &)> edit;
  };
  const Case cases[] = {
      {"reference index above the list", [](Pic &p) { p.num_ref_idx_active = 3; p.coded_ref_idx = 3; }},
      {"reference index far above the list", [](Pic &p) { p.num_ref_idx_active = 3; p.coded_ref_idx = 1000; }},
      {"reordering past the list", [](Pic &p) { p.num_ref_idx_active = 1; p.reorder = {{0, 0}, {0, 0}}; }},
      {"reordering to a long-term number never marked", [](Pic &p) { p.reorder = {{2, 2}}; }},
      {"reordering difference beyond MaxFrameNum", [](Pic &p) { p.reorder = {{0, 40}}; }},
      {"too many memory-management operations",
       [](Pic &p) { p.ref_idc = 1; p.mmco.assign(12, {1, 0}); }},
      {"long-term index beyond the reference frames", [](Pic &p) { p.ref_idc = 1; p.mmco = {{6, 3}}; }},
      {"long-term maximum beyond the reference frames", [](Pic &p) { p.ref_idc = 1; p.mmco = {{4, 4}}; }},
      {"skip run past the picture end", [](Pic &p) { p.skip_run_extra = 1; }},
      {"skip run far past the picture end", [](Pic &p) { p.skip_run_extra = 100000; }},
  };
  Pic again = Intra(0, 0x3);
  again.idr = true;
  std::vector<uint8_t> expected;
  {
    Dec fresh;
    ASSERT_EQ(fresh.Feed(Cat({Sps(Geometry()), Pps(PpsFields{}), Slice(again)})), 8);
    expected = fresh.Picture();
  }
  for (const Case &k : cases) {
    Dec d;
    Pic a = Intra(0, 0x9);
    a.idr = true;
    ASSERT_EQ(d.Feed(Cat({Sps(Geometry()), Pps(PpsFields{}), Slice(a)})), 8) << k.what;
    ASSERT_EQ(d.Feed(Intra(1, 0x6)), 8) << k.what;
    Pic p = Skip(2, 2);
    k.edit(p);
    EXPECT_EQ(d.Feed(p), -1) << k.what;
    // A picture the refused slice left open is finished first (8), then the
    // same data is passed again.
    int r = d.Feed(again);
    if (r == 8 && d.Picture() != expected) r = d.Feed(again);
    EXPECT_EQ(r, 8) << k.what;
    EXPECT_EQ(d.Picture(), expected) << k.what;
  }
}

}  // namespace

namespace {

// Code 8 hands out the finished picture, whichever call finishes it: the
// first slice of the next picture or the flush. Each call here has output
// places of its own, so a flush that left them unwritten (leaving them to
// describe the last decoded slice, as an earlier call saw it) would give
// this caller an 8 without its picture: the last picture would be lost.
TEST(DecoderEntryPoints, EveryCode8HandsOutTheFinishedPicture) {
  void *h = InitDecode(0);
  auto decode = [&](const std::vector<uint8_t> &d, uint8_t **pic, uint32_t *w, uint32_t *hh, int32_t *st) {
    int32_t cf = -1;
    return d.empty() ? Decode(h, nullptr, 0, pic, w, hh, &cf, st)
                     : Decode(h, d.data(), int32_t(d.size()), pic, w, hh, &cf, st);
  };
  Pic a = Intra(0, 0x5);
  a.idr = true;
  Pic p = Skip(1, 1);
  p.poc_lsb = 2;
  const std::vector<uint8_t> first = Cat({Sps(Geometry()), Pps(PpsFields{}), Slice(a)});
  const std::vector<uint8_t> units[] = {Slice(p), {}};
  uint8_t *pic = nullptr;
  uint32_t w = 0, hh = 0;
  int32_t st = -1;
  ASSERT_EQ(decode(first, &pic, &w, &hh, &st), 1);
  for (const std::vector<uint8_t> &u : units) {
    uint8_t *got = nullptr;
    uint32_t gw = 0, gh = 0;
    int32_t gst = -1;
    ASSERT_EQ(decode(u, &got, &gw, &gh, &gst), 8);
    EXPECT_EQ(got, pic);
    EXPECT_EQ(gw, 32u);
    EXPECT_EQ(gh, 32u);
    EXPECT_EQ(gst, u.empty() ? 0 : 2) << "the slice type of the finished picture";
    if (!u.empty()) {
      ASSERT_EQ(decode(u, &got, &gw, &gh, &gst), 1);
    }
  }
  ExitDecoder(h);
}

}  // namespace
