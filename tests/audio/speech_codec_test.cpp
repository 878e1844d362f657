/*
 * Feeds synthesized speech and silence through CSpeechCodec in blocks of 640 samples (40 ms at 16
 * kHz) and judges the packets by size and by decoding them with Speex itself. The speech is made
 * once and shared, and a helper reduces it to packet sizes for the tests that compare means.
 * Codecs are built afresh inside the tests, so coder state and quality settings do not leak
 * between measurements. The echo test bypasses Encode and drives the canceller through `echo`,
 * which must be set once a codec exists.
 */
#include "audio/CSpeechCodec.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "audio_tools.h"

namespace {

// The synthesis runs on the first call only; later calls return the same vector, so references and
// iterators into it stay valid.
const std::vector<short>& speech() {
    static const std::vector<short> s = audiotest::espeak_speech(
        "Thank you all for joining. Let us start with the budget review, then the travel plans, "
        "and finish with questions from the regional offices.");
    return s;
}

// Packet sizes of the speech coded block by block (blocks of loud speech only).
std::vector<int> speech_packet_sizes(CSpeechCodec& codec) {
    // Quiet blocks are coded too, since the coder's state depends on an unbroken signal; only
    // their sizes are left out. A tail shorter than 640 samples is dropped.
    const std::vector<short>& s = speech();
    std::vector<int> sizes;
    char out[1988];
    for (size_t i = 0; i + 640 <= s.size(); i += 640) {
        std::vector<short> block(s.begin() + i, s.begin() + i + 640);
        int n = codec.Encode(block.data(), nullptr, out, sizeof out);
        if (audiotest::power(&s[i], 640) > 1e5) sizes.push_back(n);
    }
    return sizes;
}

// An empty list gives 0.0 / 0, which is NaN, so the ordered comparisons on the result fail instead
// of passing unnoticed.
double mean(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

TEST(SpeechCodec, EveryPacketIsTwoWidebandFrames) {
    // More than 2 s at 16 kHz, so the loop below sees at least 50 blocks.
    ASSERT_GT(speech().size(), 32000u) << "espeak-ng gave no speech";
    CSpeechCodec codec;
    void* dec = speex_decoder_init(&speex_wb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<short> s = speech();
    s.insert(s.end(), 640 * 10, 0);  // trailing digital silence: DTX packets
    char out[1988];
    short pcm[320];
    for (size_t i = 0; i + 640 <= s.size(); i += 640) {
        int n = codec.Encode(&s[i], nullptr, out, sizeof out);
        ASSERT_GT(n, 0);
        speex_bits_read_from(&bits, out, n);
        // Two decodes of 320 samples make up the 640 of one block. The decoder is kept across
        // packets because Speex predicts from earlier frames.
        EXPECT_EQ(speex_decode_int(dec, &bits, pcm), 0) << "block " << i / 640;
        EXPECT_EQ(speex_decode_int(dec, &bits, pcm), 0) << "block " << i / 640;
        // Fewer than 8 bits left means only padding to the next whole byte follows the second
        // frame.
        EXPECT_LT(speex_bits_remaining(&bits), 8) << "block " << i / 640;
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(dec);
}

TEST(SpeechCodec, SilenceIsShortSpeechIsLong) {
    CSpeechCodec codec;
    std::vector<short> silence(640, 0);
    char out[1988];
    // Without a reference the block is only preprocessed and coded. DTX
    // sends a few bytes, with a fuller noise update now and then.
    std::vector<int> dtx;
    for (int i = 0; i < 30; i++) dtx.push_back(codec.Encode(silence.data(), nullptr, out, sizeof out));
    EXPECT_LE(*std::max_element(dtx.begin(), dtx.end()), 12);
    EXPECT_LE(mean(dtx), 5.0);
    std::vector<int> sizes = speech_packet_sizes(codec);
    ASSERT_GT(sizes.size(), 20u);
    EXPECT_GT(mean(sizes), 40.0);
    size_t above21 = std::count_if(sizes.begin(), sizes.end(), [](int n) { return n >= 21; });
    // Multiplying first keeps the integer division close: 21 sizes give 168 / 10 = 16, so at least
    // 17 must reach 21 bytes.
    EXPECT_GT(above21, sizes.size() * 8 / 10);
}

TEST(SpeechCodec, QualityOrdersPacketSizesAndOutputIsBounded) {
    double low;
    double high;
    double deflt;
    {
        CSpeechCodec codec;
        deflt = mean(speech_packet_sizes(codec));
    }
    {
        CSpeechCodec codec;
        codec.SetQuality(0);
        low = mean(speech_packet_sizes(codec));
    }
    {
        CSpeechCodec codec;
        codec.SetQuality(10);
        high = mean(speech_packet_sizes(codec));
        // A short output buffer cuts the packet; nothing is written past it.
        std::vector<char> out(40, 'x');
        std::vector<short> block(speech().begin() + 16000, speech().begin() + 16640);
        // The codec is told of 30 bytes while the vector has 40, so the last ten serve as guard
        // bytes.
        EXPECT_LE(codec.Encode(block.data(), nullptr, out.data(), 30), 30);
        for (size_t i = 30; i < out.size(); i++) EXPECT_EQ(out[i], 'x');
    }
    EXPECT_LT(low, deflt);
    EXPECT_LT(deflt, high);
    std::printf("mean speech packet: quality 0 %.1f, default %.1f, quality 10 %.1f bytes\n", low, deflt, high);
}

// The canceller as the codec sets it up, fed a far-end signal and its echo
// (delayed 60 ms through a two-tap room); measured at its own output, before
// the preprocessor.
TEST(SpeechCodec, EchoCancellerRemovesAtLeast15dB) {
    // The codec is constructed for its side effect of setting up `echo`; it must live as long as
    // the canceller is used.
    CSpeechCodec codec;
    ASSERT_NE(echo, nullptr);
    std::mt19937 rng(11);
    std::normal_distribution<double> white(0, 1);
    const std::vector<short>& s = speech();
    const size_t total = 16000 * 12;
    // The noise keeps the far end active during speech pauses. Speech scaled by 0.8 peaks near
    // 26214, leaving about 6550 for noise of deviation 300, so the cast stays in range.
    std::vector<short> far(total);
    for (size_t i = 0; i < total; i++)
        far[i] = static_cast<short>(0.8 * s[i % s.size()] + 300 * white(rng));
    std::vector<short> mic(total);
    for (size_t i = 0; i < total; i++) {
        // The taps lie 960 samples (60 ms) and 1300 samples (81.25 ms) back; the last term is
        // microphone noise unrelated to the far end, which the canceller cannot remove.
        double v = (i >= 960 ? 0.5 * far[i - 960] : 0) + (i >= 1300 ? -0.2 * far[i - 1300] : 0) + 20 * white(rng);
        mic[i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
    }
    double in_energy = 0;
    double out_energy = 0;
    short clean[640];
    for (size_t i = 0; i + 640 <= total; i += 640) {
        speex_echo_cancellation(echo, &mic[i], &far[i], clean);
        // Counting starts at block 150 of 300, leaving the adaptive filter 6 s to settle.
        if (i >= 16000 * 6) {  // after convergence
            in_energy += audiotest::power(&mic[i], 640);
            out_energy += audiotest::power(clean, 640);
        }
    }
    double erle = 10 * std::log10(in_energy / out_energy);
    std::printf("echo return loss enhancement after convergence: %.1f dB\n", erle);
    // 15 dB means the remaining energy is at most about 1/32 of the input's.
    EXPECT_GE(erle, 15.0);
}

TEST(SpeechCodec, QualityChangesWhileCoding) {
    CSpeechCodec codec;
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int q = 0; !done; q = (q + 1) % 11) codec.SetQuality(q);
    });
    char out[1988];
    const std::vector<short>& s = speech();
    for (size_t i = 0; i + 640 <= std::min<size_t>(s.size(), 640 * 60); i += 640) {
        std::vector<short> block(s.begin() + i, s.begin() + i + 640);
        int n = codec.Encode(block.data(), nullptr, out, sizeof out);
        // These checks do not return early: leaving the test before the join would destroy a
        // joinable thread and terminate the process.
        EXPECT_GT(n, 0);
        EXPECT_LE(n, 1988);
    }
    // Must come before the join, as the setter loops until it sees this flag.
    done = true;
    setter.join();
}

}  // namespace
