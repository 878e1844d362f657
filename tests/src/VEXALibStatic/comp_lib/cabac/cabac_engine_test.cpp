#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "src/VEXALibStatic/comp_lib/cabac_dec.h"
#include "src/VEXALibStatic/comp_lib/cabac_enc.h"
#include "tests/src/VEXALibStatic/comp_lib/cabac/cabac_reference.h"

using namespace vexa;

namespace {

enum Kind { kDecision, kBypass, kTerminate };

struct Op {
  Kind kind;
  int ctx;  // decision: index into the context set
  int bin;
};

struct Coded {
  std::vector<uint8_t> ours;  // escaped, as it leaves the engine
  std::vector<uint8_t> ref;   // reference, escaped the same way
  int max_outstanding = 0;
  int flush_pending_bits = 0;
};

// Encodes `ops`, the terminating bin 1 and the flush with both encoders.
Coded encode_both(const std::vector<Op> &ops, const std::vector<BiContextType> &init) {
  Coded c;
  std::vector<uint8_t> buf(ops.size() / 2 + 64);
  EncodingEnvironment ee;
  arienco_start_encoding(&ee, buf.data(), static_cast<int>(buf.size()), 0, 0);
  cabac_ref::Encoder re;
  std::vector<BiContextType> ctx_ours = init, ctx_ref = init;
  for (const Op &op : ops) {
    switch (op.kind) {
      case kDecision:
        biari_encode_symbol(&ee, op.bin, &ctx_ours[op.ctx]);
        re.decision(op.bin, &ctx_ref[op.ctx]);
        break;
      case kBypass:
        biari_encode_symbol_eq_prob(&ee, op.bin);
        re.bypass(op.bin);
        break;
      case kTerminate:
        biari_encode_symbol_final(&ee, 0);
        re.terminate(0);
        break;
    }
    c.max_outstanding = std::max(c.max_outstanding, ee.outstanding);
  }
  biari_encode_symbol_final(&ee, 1);
  re.terminate(1);
  c.flush_pending_bits = 16 - ee.bits_to_go;
  arienco_done_encoding(&ee);
  EXPECT_FALSE(ee.overflow);
  c.ours.assign(buf.begin(), buf.begin() + ee.byte_pos);
  c.ref = cabac_ref::escape(re.out);
  return c;
}

// The decoder's context bytes of encoder contexts.
std::vector<DecContext> dec_contexts(const std::vector<BiContextType> &ctx) {
  std::vector<DecContext> d;
  for (const BiContextType &c : ctx) d.push_back(arideco_context(c));
  return d;
}

// Decodes `data` (escaped) with both decoders, checking every bin against
// `ops` and the terminating bin 1 at the end.
void decode_both(const std::vector<uint8_t> &data, const std::vector<Op> &ops,
                 const std::vector<BiContextType> &init) {
  std::vector<uint8_t> rbsp = cabac_ref::unescape(data);
  DecodingEnvironment de;
  ASSERT_TRUE(arideco_start_decoding(&de, rbsp.data(), rbsp.size(), 0));
  cabac_ref::Decoder rd(rbsp.data(), rbsp.size(), 0);
  std::vector<DecContext> ctx_ours = dec_contexts(init);
  std::vector<BiContextType> ctx_ref = init;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op &op = ops[i];
    int a, b;
    switch (op.kind) {
      case kDecision:
        // Both forms of the decision, in turn.
        a = i % 2 ? biari_decode_symbol_sel(&de, &ctx_ours[op.ctx], ctx_ours[op.ctx].sm)
                  : biari_decode_symbol(&de, &ctx_ours[op.ctx]);
        b = rd.decision(&ctx_ref[op.ctx]);
        break;
      case kBypass:
        a = biari_decode_symbol_eq_prob(&de);
        b = rd.bypass();
        break;
      default:
        a = biari_decode_final(&de);
        b = rd.terminate();
        break;
    }
    int want = op.kind == kTerminate ? 0 : op.bin;
    ASSERT_EQ(a, want) << "bin " << i;
    ASSERT_EQ(b, want) << "reference bin " << i;
    ASSERT_EQ(arideco_bits_read(&de), rd.bitpos) << "bin " << i;
  }
  EXPECT_EQ(biari_decode_final(&de), 1);
  EXPECT_EQ(rd.terminate(), 1);
  for (size_t k = 0; k < init.size(); ++k) {
    EXPECT_EQ(ctx_ours[k].sm, arideco_context(ctx_ref[k]).sm);
  }
}

void round_trip(const std::vector<Op> &ops, const std::vector<BiContextType> &init,
                Coded *out = nullptr) {
  Coded c = encode_both(ops, init);
  ASSERT_EQ(c.ours, c.ref);
  ASSERT_FALSE(c.ours.empty());
  EXPECT_NE(c.ours.back(), 0) << "the last byte holds the stop bit";
  decode_both(c.ours, ops, init);
  if (out) *out = c;
}

std::vector<BiContextType> random_contexts(std::mt19937 &rng, int n) {
  std::vector<BiContextType> ctx(n);
  for (auto &c : ctx) {
    c.state = static_cast<uint16_t>(rng() % 63);
    c.MPS = static_cast<uint8_t>(rng() & 1);
  }
  return ctx;
}

// Bins of a decision follow the context's own estimate with probability
// `follow` (the rest are uniform), so long MPS runs and LPS bursts occur.
std::vector<Op> random_ops(std::mt19937 &rng, int count, int pct_bypass, int pct_term,
                           const std::vector<BiContextType> &init, int follow_pct) {
  std::vector<BiContextType> model = init;
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    int r = static_cast<int>(rng() % 100);
    Op op{kDecision, 0, 0};
    if (r < pct_term) {
      op.kind = kTerminate;
    } else if (r < pct_term + pct_bypass) {
      op.kind = kBypass;
      op.bin = static_cast<int>(rng() & 1);
    } else {
      op.ctx = static_cast<int>(rng() % model.size());
      BiContextType &m = model[op.ctx];
      op.bin = static_cast<int>(rng() % 100) < follow_pct ? m.MPS : static_cast<int>(rng() & 1);
      cabac_ref::Encoder scratch;  // only to advance the model's state
      scratch.decision(op.bin, &m);
    }
    ops.push_back(op);
  }
  return ops;
}

TEST(CabacEngine, MatchesReferenceOnRandomSequences) {
  struct Case {
    int count, pct_bypass, pct_term, follow_pct, contexts;
  } cases[] = {
      {20000, 25, 3, 50, 16},   // mixed
      {20000, 0, 0, 97, 4},     // long most-probable runs
      {20000, 0, 0, 0, 8},      // uniform bins against skewed contexts: LPS bursts
      {5000, 100, 0, 0, 1},     // bypass only
      {5000, 10, 40, 80, 3},    // many terminating 0 bins
  };
  std::mt19937 rng(1234);
  for (const Case &c : cases) {
    for (int rep = 0; rep < 3; ++rep) {
      SCOPED_TRACE(c.count + rep);
      auto init = random_contexts(rng, c.contexts);
      auto ops = random_ops(rng, c.count, c.pct_bypass, c.pct_term, init, c.follow_pct);
      round_trip(ops, init);
    }
  }
}

TEST(CabacEngine, EveryContextStateAndEveryFlushLength) {
  std::mt19937 rng(99);
  std::set<int> flush_bits;
  for (int state = 0; state < 63; ++state) {
    for (int mps = 0; mps < 2; ++mps) {
      for (int len = 0; len < 24; ++len) {
        std::vector<BiContextType> init{{static_cast<uint16_t>(state), static_cast<uint8_t>(mps)}};
        std::vector<Op> ops;
        for (int i = 0; i < len; ++i) ops.push_back({kDecision, 0, static_cast<int>(rng() & 1)});
        Coded c;
        round_trip(ops, init, &c);
        if (HasFatalFailure()) return;
        flush_bits.insert(c.flush_pending_bits);
      }
    }
  }
  // Every number of pending bits at the flush, so every ending form ran.
  for (int p = 0; p < 16; ++p) EXPECT_TRUE(flush_bits.count(p)) << p;
}

TEST(CabacEngine, HeldBackChunksWithAndWithoutCarry) {
  // Bypass bins at the starting range 510 code the n-bit number X: the
  // interval is [510 X, 510 X + 510) at scale 2^(n + 9). Taking X as
  // floor(2^(n + 8) / 510) puts the interval across the half-way point:
  // low reads 0111...1, chunk after chunk of 0xFFFF held back.
  const int n = 100;
  std::vector<int> x;  // quotient bits, most significant first
  int rem = 0;
  for (int k = n + 8; k >= 0; --k) {
    rem = 2 * rem + (k == n + 8);
    x.push_back(rem >= 510);
    if (rem >= 510) rem -= 510;
  }
  std::vector<Op> ops;
  for (size_t i = x.size() - n; i < x.size(); ++i) ops.push_back({kBypass, 0, x[i]});
  std::vector<BiContextType> none;

  // Further 0 bins keep low below the half: the ones come out as they are.
  std::vector<Op> no_carry_ops = ops;
  for (int i = 0; i < 20; ++i) no_carry_ops.push_back({kBypass, 0, 0});
  Coded no_carry;
  round_trip(no_carry_ops, none, &no_carry);
  EXPECT_GE(no_carry.max_outstanding, 4);
  const uint8_t ones[] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_NE(std::search(no_carry.ours.begin(), no_carry.ours.end(), ones, ones + 5),
            no_carry.ours.end());

  // Further 1 bins push low past the half: the carry turns 0x7FFF into
  // 0x8000 and every held-back chunk into zeros.
  std::vector<Op> carry_ops = ops;
  for (int i = 0; i < 20; ++i) carry_ops.push_back({kBypass, 0, 1});
  Coded carry;
  round_trip(carry_ops, none, &carry);
  EXPECT_GE(carry.max_outstanding, 4);
  const uint8_t zeros[] = {0x80, 0x00, 0x00, 0x03, 0x00};
  EXPECT_NE(std::search(carry.ours.begin(), carry.ours.end(), zeros, zeros + 5),
            carry.ours.end());
}

TEST(CabacEngine, EmulationPreventionInsideTheOutput) {
  // Most probable bins of the most skewed state keep low at 0: zero bytes.
  std::vector<BiContextType> init{{62, 0}};
  std::vector<Op> ops(3000, Op{kDecision, 0, 0});
  Coded c;
  round_trip(ops, init, &c);
  int escapes = 0;
  for (size_t i = 2; i < c.ours.size(); ++i) {
    if (c.ours[i - 2] == 0 && c.ours[i - 1] == 0) {
      ASSERT_GT(c.ours[i], 2) << "unescaped start-code prefix at " << i;
      escapes += c.ours[i] == 3;
    }
  }
  EXPECT_GT(escapes, 0);

  // The zero run of the bytes before the slice data carries over.
  std::vector<uint8_t> buf(64, 0xEE);
  buf[0] = 0x00;
  buf[1] = 0x00;
  EncodingEnvironment ee;
  arienco_start_encoding(&ee, buf.data(), static_cast<int>(buf.size()), 2, 2);
  BiContextType ctx{62, 0};
  for (int i = 0; i < 3000; ++i) biari_encode_symbol(&ee, 0, &ctx);
  biari_encode_symbol_final(&ee, 1);
  arienco_done_encoding(&ee);
  EXPECT_EQ(buf[2], 0x03);
  EXPECT_EQ(buf[3], 0x00);
}

TEST(CabacEngine, OutputNeverPassesTheCapacity) {
  std::vector<uint8_t> buf(16, 0xEE);
  EncodingEnvironment ee;
  arienco_start_encoding(&ee, buf.data(), 8, 0, 0);
  for (int i = 0; i < 400; ++i) biari_encode_symbol_eq_prob(&ee, i & 1);
  biari_encode_symbol_final(&ee, 1);
  arienco_done_encoding(&ee);
  EXPECT_TRUE(ee.overflow);
  EXPECT_EQ(ee.byte_pos, 8);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(buf[i], 0xEE);
}

TEST(CabacEngine, BitsWrittenCountsEveryDecidedBit) {
  // Bits above the coding window, against the reference's written plus
  // outstanding bits; the offset is fixed once the first bit is decided.
  std::mt19937 rng(7);
  auto init = random_contexts(rng, 8);
  auto ops = random_ops(rng, 4000, 20, 2, init, 60);
  std::vector<uint8_t> buf(4096);
  EncodingEnvironment ee;
  arienco_start_encoding(&ee, buf.data(), static_cast<int>(buf.size()), 3, 0);
  cabac_ref::Encoder re;
  std::vector<BiContextType> a = init, b = init;
  for (const Op &op : ops) {
    if (op.kind == kDecision) {
      biari_encode_symbol(&ee, op.bin, &a[op.ctx]);
      re.decision(op.bin, &b[op.ctx]);
    } else if (op.kind == kBypass) {
      biari_encode_symbol_eq_prob(&ee, op.bin);
      re.bypass(op.bin);
    } else {
      biari_encode_symbol_final(&ee, 0);
      re.terminate(0);
    }
    if (re.first) continue;
    ASSERT_EQ(arienco_bits_written(&ee), 24 + re.nbits + re.outstanding);
  }
}

TEST(CabacDecoder, StartsAtTheNextByteBoundary) {
  std::mt19937 rng(5);
  auto init = random_contexts(rng, 4);
  auto ops = random_ops(rng, 300, 20, 0, init, 70);
  Coded c = encode_both(ops, init);
  std::vector<uint8_t> rbsp = cabac_ref::unescape(c.ours);
  rbsp.insert(rbsp.begin(), 0xA5);  // slice header ending at bit 5
  DecodingEnvironment de;
  ASSERT_TRUE(arideco_start_decoding(&de, rbsp.data(), rbsp.size(), 5));
  std::vector<DecContext> ctx = dec_contexts(init);
  for (const Op &op : ops) {
    int bin = op.kind == kDecision ? biari_decode_symbol(&de, &ctx[op.ctx])
                                   : biari_decode_symbol_eq_prob(&de);
    ASSERT_EQ(bin, op.bin);
  }
  EXPECT_EQ(biari_decode_final(&de), 1);
}

TEST(CabacDecoder, RefusesAnImpossibleStartOffset) {
  struct Case {
    std::vector<uint8_t> data;
    bool valid;
  } cases[] = {
      {{0xFF, 0x00}, false},  // 511
      {{0xFF, 0x7F}, false},  // 510
      {{0xFE, 0xFF}, true},   // 509
      {{}, true},             // zeros
  };
  for (const Case &c : cases) {
    DecodingEnvironment de;
    EXPECT_EQ(arideco_start_decoding(&de, c.data.data(), c.data.size(), 0), c.valid);
  }
}

TEST(CabacDecoder, ShortAndEmptyInputReadsAsZerosWithinBounds) {
  std::mt19937 rng(11);
  for (size_t len = 0; len <= 5; ++len) {
    for (int rep = 0; rep < 20; ++rep) {
      // Exact-size heap copy: any read past the end shows under ASan.
      std::vector<uint8_t> data(len);
      for (auto &b : data) b = static_cast<uint8_t>(rng());
      DecodingEnvironment de;
      bool valid = arideco_start_decoding(&de, data.data(), data.size(), 0);
      cabac_ref::Decoder rd(data.data(), data.size(), 0);
      EXPECT_EQ(valid, rd.offset < 510);
      if (!valid) continue;
      auto ctx_b = random_contexts(rng, 4);
      auto ctx_a = dec_contexts(ctx_b);
      for (int i = 0; i < 400; ++i) {
        int kind = static_cast<int>(rng() % 3), k = static_cast<int>(rng() % 4);
        int a = kind == 0 ? biari_decode_symbol(&de, &ctx_a[k])
                : kind == 1 ? biari_decode_symbol_eq_prob(&de)
                            : biari_decode_final(&de);
        int b = kind == 0 ? rd.decision(&ctx_b[k]) : kind == 1 ? rd.bypass() : rd.terminate();
        ASSERT_EQ(a, b) << "len " << len << " bin " << i;
        if (kind == 2 && a == 1) break;  // decoding ends at a terminating 1
      }
      EXPECT_GE(arideco_bits_read(&de), 9u);
    }
  }
}

}  // namespace
