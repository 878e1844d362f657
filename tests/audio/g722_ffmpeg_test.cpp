// Cross-check against FFmpeg's g722 encoder and decoder (the ffmpeg binary) on
// signals other than the ITU-T reference file.
#include "audio/g722.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_tools.h"

namespace {

// Two seconds sweeping from 50 Hz to nearly 7950 Hz, so both of G.722's sub-bands are exercised.
// The phase is accumulated rather than computed from the index, which keeps the tone continuous
// while its frequency changes. The fixed seed repeats the noise from run to run.
std::vector<short> loud_chirp() {
    std::vector<short> s(32000);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    double phase = 0;
    for (size_t i = 0; i < s.size(); i++) {
        double f = 50 + 7900.0 * i / s.size();
        phase += 2 * M_PI * f / 16000;
        double v = 40000 * std::sin(phase) + noise(rng);  // clipped at full scale
        s[i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
    }
    return s;
}

// Compares exactly, byte for byte and sample for sample, because any rounding difference would be
// carried on by the adaptive state.
TEST(G722Ffmpeg, EncoderAndDecoderMatchFfmpeg) {
    struct Case {
        const char* name;
        std::vector<short> pcm;
    };
    std::vector<short> speech = audiotest::espeak_speech(
        "Good morning everyone. Can you hear me? The quarterly figures are on the shared screen, "
        "please check the third column before we vote.");
    ASSERT_GT(speech.size(), 16000u) << "espeak-ng gave no speech";
    // One code byte covers two samples, so an odd last sample is dropped: 16001 becomes 16000.
    speech.resize(speech.size() & ~size_t(1));
    Case cases[] = {{"speech", speech}, {"loud chirp", loud_chirp()}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audiotest::ScratchDir dir;
        // Written in host byte order, so the s16le given to ffmpeg holds on little-endian
        // machines.
        audiotest::write_bytes(dir.file("in.raw"), c.pcm.data(), c.pcm.size() * 2);
        ASSERT_TRUE(audiotest::run("ffmpeg -v error -nostdin -f s16le -ar 16000 -ac 1 -i '" + dir.file("in.raw") +
                                   "' -c:a g722 -f g722 '" + dir.file("ff.g722") + "'"));
        std::vector<unsigned char> ff_codes = audiotest::read_bytes(dir.file("ff.g722"));

        g722_state enc;
        g722_reset_encoder(&enc);
        std::vector<unsigned char> ours(c.pcm.size() / 2);
        g722_encode(c.pcm.data(), ours.data(), long(c.pcm.size()), &enc);
        EXPECT_EQ(ours, ff_codes);

        ASSERT_TRUE(audiotest::run("ffmpeg -v error -nostdin -f g722 -i '" + dir.file("ff.g722") +
                                   "' -f s16le -c:a pcm_s16le '" + dir.file("ff.raw") + "'"));
        std::vector<short> ff_pcm = audiotest::read_s16(dir.file("ff.raw"));
        g722_state dec;
        g722_reset_decoder(&dec);
        std::vector<short> decoded(ours.size() * 2);
        // Decodes our own codes while FFmpeg decoded its own, so an encoder mismatch above shows
        // up here as well.
        g722_decode(ours.data(), decoded.data(), 1, long(ours.size()), &dec);
        EXPECT_EQ(decoded, ff_pcm);
    }
}

}  // namespace
