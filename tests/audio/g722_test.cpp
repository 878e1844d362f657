/*
 * Checks the G.722 encoder and decoder for exact output against reference files, and for their
 * counts, refused modes and behaviour on extreme input. A g722_state carries the adaptation from
 * call to call and has to be reset for its direction before first use. The G722Reference tests
 * share an input and its codes loaded in SetUp and are skipped when these cannot be read; the
 * plain G722 tests make their own data and run regardless.
 */
#include "audio/g722.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_tools.h"

namespace {

std::string ref_file(const std::string& name) { return std::string(BREVONIX_TESTDATA) + "/g722/" + name; }

// A record full of garbage, as a caller's uninitialised memory would be:
// reset must bring it to the same start as any other.
g722_state dirty_state() {
    g722_state s;
    std::memset(&s, 0xA5, sizeof s);
    return s;
}

class G722Reference : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = audiotest::read_s16(ref_file("inpsp.bin"));
        std::vector<short> words = audiotest::read_s16(ref_file("codspw.cod"));
        if (input_.empty() || words.empty()) GTEST_SKIP() << "G.722 reference files not found under " << BREVONIX_TESTDATA;
        // The code file keeps one code per 16-bit word, with the code in the low byte: a word of
        // 0x12F4 yields 0xF4.
        for (short w : words) codes_.push_back(static_cast<unsigned char>(w & 0xFF));
        // Each code stands for two samples, and the tests size their buffers by that ratio.
        ASSERT_EQ(codes_.size() * 2, input_.size());
    }
    std::vector<short> input_;
    std::vector<unsigned char> codes_;
};

TEST_F(G722Reference, EncoderReproducesReferenceCodes) {
    g722_state st = dirty_state();
    g722_reset_encoder(&st);
    std::vector<unsigned char> out(codes_.size());
    ASSERT_EQ(g722_encode(input_.data(), out.data(), long(input_.size()), &st), long(codes_.size()));
    EXPECT_EQ(out, codes_);
}

TEST_F(G722Reference, DecoderReproducesReferenceOutputInEveryMode) {
    // The same codes are decoded in all three modes, and each mode has its own expected output
    // file.
    for (int mode = 1; mode <= 3; mode++) {
        SCOPED_TRACE(mode);
        std::vector<short> expected = audiotest::read_s16(ref_file("outsp" + std::to_string(mode) + ".bin"));
        ASSERT_EQ(expected.size(), codes_.size() * 2);
        g722_state st = dirty_state();
        g722_reset_decoder(&st);
        std::vector<short> out(expected.size());
        ASSERT_EQ(g722_decode(codes_.data(), out.data(), mode, long(codes_.size()), &st), long(out.size()));
        EXPECT_EQ(out, expected);
    }
}

// The users code 320-sample and decode 80-byte pieces; the state must carry
// the adaptation across calls exactly.
TEST_F(G722Reference, PiecewiseCodingEqualsOneCall) {
    g722_state enc;
    g722_reset_encoder(&enc);
    std::vector<unsigned char> codes(codes_.size());
    // Index i counts samples and codes take half as many places, hence i / 2. A tail shorter than
    // 320 samples is left uncoded.
    for (size_t i = 0; i + 320 <= input_.size(); i += 320)
        ASSERT_EQ(g722_encode(&input_[i], &codes[i / 2], 320, &enc), 160);
    // Dividing first rounds down to whole pieces: 1000 samples give 3 * 160 = 480 codes to
    // compare, leaving out the uncoded tail.
    size_t whole = input_.size() / 320 * 160;
    EXPECT_TRUE(std::equal(codes.begin(), codes.begin() + whole, codes_.begin()));

    std::vector<short> expected = audiotest::read_s16(ref_file("outsp1.bin"));
    g722_state dec;
    g722_reset_decoder(&dec);
    std::vector<short> out(expected.size());
    for (size_t i = 0; i + 80 <= codes_.size(); i += 80)
        ASSERT_EQ(g722_decode(&codes_[i], &out[2 * i], 1, 80, &dec), 160);
    // Here 80 codes give 160 samples, so 200 codes would leave 2 * 160 = 320 samples to compare.
    size_t decoded = codes_.size() / 80 * 160;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + decoded, expected.begin()));
}

// Decodes the codes three ways: straight through, with a reset at the midpoint, and the second
// half alone from a new state. After the reset the output must equal the fresh decode.
TEST_F(G722Reference, ResetRestartsAdaptation) {
    const long half = long(codes_.size() / 2);
    g722_state carried;
    g722_reset_decoder(&carried);
    std::vector<short> a(codes_.size() * 2);
    g722_decode(codes_.data(), a.data(), 1, long(codes_.size()), &carried);

    g722_state restarted;
    g722_reset_decoder(&restarted);
    std::vector<short> b(codes_.size() * 2);
    g722_decode(codes_.data(), b.data(), 1, half, &restarted);
    g722_reset_decoder(&restarted);
    g722_decode(&codes_[half], &b[2 * half], 1, long(codes_.size()) - half, &restarted);

    std::vector<short> fresh(codes_.size() * 2);
    g722_state other;
    g722_reset_decoder(&other);
    g722_decode(&codes_[half], fresh.data(), 1, long(codes_.size()) - half, &other);

    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2 * half, b.begin()));
    // The carried state has to make a difference here; without one, the match with the fresh
    // decode would not show that the reset did anything.
    EXPECT_NE(std::vector<short>(a.begin() + 2 * half, a.end()), std::vector<short>(b.begin() + 2 * half, b.end()));
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + (codes_.size() - half) * 2, b.begin() + 2 * half));
}

// Buffers are pre-filled with marker values, 0xEE for codes and 7 for samples, so that a write
// beyond the returned count shows up.
TEST(G722, CountsAndModes) {
    std::vector<short> pcm(400, 1000);
    std::vector<unsigned char> codes(200, 0xEE);
    g722_state st;
    g722_reset_encoder(&st);
    EXPECT_EQ(g722_encode(pcm.data(), codes.data(), 0, &st), 0);
    // A single sample cannot fill a code byte, so the result is zero and nothing is written.
    EXPECT_EQ(g722_encode(pcm.data(), codes.data(), 1, &st), 0);
    EXPECT_EQ(codes[0], 0xEE);
    EXPECT_EQ(g722_encode(pcm.data(), codes.data(), 321, &st), 160);
    EXPECT_EQ(codes[160], 0xEE) << "an odd last sample writes nothing";

    std::vector<short> out(400, 7);
    g722_state dec;
    g722_reset_decoder(&dec);
    for (long count : {0L, -1L}) EXPECT_EQ(g722_decode(codes.data(), out.data(), 1, count, &dec), 0);
    // Only modes 1 to 3 are valid. The successful call after the loop shows that the refused ones
    // left the state usable.
    for (int mode : {0, 4, -1}) {
        EXPECT_EQ(g722_decode(codes.data(), out.data(), mode, 80, &dec), 0) << mode;
        EXPECT_EQ(out[0], 7) << "a refused mode writes nothing";
    }
    EXPECT_EQ(g722_decode(codes.data(), out.data(), 1, 80, &dec), 160);
    EXPECT_EQ(out[160], 7);
}

// Full-scale square waves and random code bytes drive the saturating paths
// (limits of the scale factors and predictors); under UBSan any plain
// overflow shows, and the codec must stay stable rather than run away.
TEST(G722, ExtremeInputStaysBoundedAndDeterministic) {
    std::vector<short> loud(16000);
    // Three samples low, then three high: a period of six samples, about 2667 Hz at 16 kHz.
    for (size_t i = 0; i < loud.size(); i++) loud[i] = (i / 3) % 2 ? short(32767) : short(-32768);
    std::mt19937 rng(7);
    std::vector<unsigned char> noise(4000);
    for (auto& b : noise) b = static_cast<unsigned char>(rng());

    g722_state enc;
    g722_reset_encoder(&enc);
    std::vector<unsigned char> codes(loud.size() / 2);
    g722_encode(loud.data(), codes.data(), long(loud.size()), &enc);
    g722_state dec;
    g722_reset_decoder(&dec);
    // Compared below by power over samples 4000 to 11999, which leaves out the start, where the
    // coder is still adapting. Power also tolerates the codec's delay, which a sample-by-sample
    // comparison would not.
    std::vector<short> back(loud.size());
    g722_decode(codes.data(), back.data(), 1, long(codes.size()), &dec);
    // The coder follows the square wave: most of its energy comes back.
    EXPECT_GT(audiotest::power(&back[4000], 8000), 0.3 * audiotest::power(&loud[4000], 8000));

    for (int mode = 1; mode <= 3; mode++) {
        std::vector<short> first(noise.size() * 2);
        std::vector<short> second(noise.size() * 2);
        // One state is filled with garbage and the other left uninitialised. Equal output from
        // both means the reset sets whatever the decoder goes on to read.
        g722_state a = dirty_state();
        g722_state b;
        g722_reset_decoder(&a);
        g722_reset_decoder(&b);
        g722_decode(noise.data(), first.data(), mode, long(noise.size()), &a);
        g722_decode(noise.data(), second.data(), mode, long(noise.size()), &b);
        EXPECT_EQ(first, second) << mode;
    }
}

}  // namespace
