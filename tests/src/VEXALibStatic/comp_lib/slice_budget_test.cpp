// CAVLC slice ends: picture-sized, macroblock-counted and byte-limited
// slices over simulated macroblocks, parsed back to check that every
// macroblock lands in exactly one slice, skip runs add up and no slice
// passes its budget unless it holds a single macroblock.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "src/VEXALibStatic/comp_lib/bitstream_enc.h"
#include "src/VEXALibStatic/comp_lib/slice_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/enc_test_reader.h"

using namespace vexa;

namespace {

struct Mb {
  bool skipped;
  int codes;  // the macroblock's syntax: this many ue(4) codes (5 bits each), at least one
};

struct Slice {
  int first;
  std::vector<uint8_t> bytes;
};

std::vector<Slice> Encode(const std::vector<Mb> &mbs, int mode, int budget) {
  std::vector<Slice> slices;
  int mb = 0;
  const int n = static_cast<int>(mbs.size());
  while (mb < n && slices.size() < 4000) {
    Slice s{mb, std::vector<uint8_t>(1 << 16)};
    slice_t sl{};
    InitBitWriter(&sl.bs, s.bytes.data(), static_cast<int>(s.bytes.size()), true);
    sl.overhead_bytes = 6;
    Ue_v(static_cast<uint32_t>(mb), &sl.bs);  // stands for the slice header
    bool first = true;
    for (;;) {
      StartMacroblockCavlc(&sl, mode);
      const Mb &m = mbs[mb];
      if (m.skipped) {
        sl.skip_run++;
      } else {
        Ue_v(static_cast<uint32_t>(sl.skip_run), &sl.bs);
        sl.skip_run_before = sl.skip_run;
        sl.skip_run = 0;
        for (int k = 0; k < m.codes; ++k) Ue_v(4, &sl.bs);
      }
      const mb_end e = TerminateMacroblockCavlc(&sl, mode, budget, mb == n - 1, first, m.skipped);
      first = false;
      if (!e.recode) ++mb;
      if (e.end_of_slice) break;
    }
    TerminateBitstream(&sl.bs);
    EXPECT_FALSE(sl.bs.overflow);
    s.bytes.resize(sl.bs.byte_pos);
    slices.push_back(s);
  }
  return slices;
}

bool AtEnd(const enc_test::Reader &r) {
  enc_test::Reader copy = r;
  return copy.AtTrailingBits();
}

// Parses the slices back; returns the macroblocks each holds.
std::vector<int> Check(const std::vector<Mb> &mbs, const std::vector<Slice> &slices, int mode, int budget) {
  std::vector<int> per_slice;
  int next = 0;
  for (const Slice &s : slices) {
    EXPECT_EQ(s.first, next);
    enc_test::Reader r(enc_test::Unescape(s.bytes.data(), s.bytes.size()));
    EXPECT_EQ(static_cast<int>(r.Ue()), s.first);
    int idx = s.first;
    while (!AtEnd(r)) {
      const int run = static_cast<int>(r.Ue());
      for (int k = 0; k < run; ++k, ++idx) EXPECT_TRUE(mbs.at(idx).skipped) << idx;
      if (AtEnd(r)) break;
      EXPECT_FALSE(mbs.at(idx).skipped) << idx;
      for (int k = 0; k < mbs[idx].codes; ++k) EXPECT_EQ(r.Ue(), 4u);
      ++idx;
    }
    const int count = idx - s.first;
    EXPECT_GE(count, 1);
    if (mode == 2 && count > 1) {
      EXPECT_LE(static_cast<int>(s.bytes.size()) + 6, budget) << "slice at " << s.first;
    }
    if (mode == 1) {
      EXPECT_LE(count, budget);
    }
    per_slice.push_back(count);
    next = idx;
  }
  EXPECT_EQ(next, static_cast<int>(mbs.size()));
  return per_slice;
}

TEST(SliceBudget, ByteLimitedSlicesOfRandomMacroblocks) {
  std::mt19937 rng(8);
  for (int budget : {24, 60, 200, 962}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<Mb> mbs(1 + rng() % 120);
      for (Mb &m : mbs) m = {rng() % 3 == 0, 1 + static_cast<int>(rng() % (rng() % 5 == 0 ? 200 : 20))};
      Check(mbs, Encode(mbs, 2, budget), 2, budget);
    }
  }
}

TEST(SliceBudget, EdgeCases) {
  // Every coded macroblock above the budget: one macroblock per slice.
  std::vector<Mb> big(10, Mb{false, 100});
  EXPECT_EQ(Check(big, Encode(big, 2, 40), 2, 40), std::vector<int>(10, 1));
  // An all-skipped picture in one slice is a single run of every macroblock.
  std::vector<Mb> skipped(99, Mb{true, 0});
  const auto one = Encode(skipped, 0, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Check(skipped, one, 0, 0), std::vector<int>{99});
  // A skipped first macroblock that cannot fit still keeps its slice.
  EXPECT_EQ(Check(skipped, Encode(skipped, 2, 1), 2, 1).size(), 99u);
  // Macroblock-counted slices.
  std::vector<Mb> mixed;
  for (int i = 0; i < 10; ++i) mixed.push_back({i % 3 == 1, 4});
  EXPECT_EQ(Check(mixed, Encode(mixed, 1, 3), 1, 3), (std::vector<int>{3, 3, 3, 1}));
}

}  // namespace
