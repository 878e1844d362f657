// The speech comparison on synthetic speech: syllable-like bursts of voiced
// sound with pauses, delayed, scaled, noisy or with a lost block, as the
// conference path may deliver them.
#include "tools/audioloop/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace audioloop;

namespace {

constexpr int kRate = 16000;

std::vector<int16_t> syntheticSpeech(unsigned seed, int seconds)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x(size_t(kRate * seconds), 0.0);
    size_t at = size_t(kRate / 2); // half a second of silence first
    const double pi = std::acos(-1.0);
    while (at + size_t(kRate) < x.size()) {
        const size_t len = size_t((0.12 + 0.2 * u(rng)) * kRate);
        const double pitch = 100 + 150 * u(rng);
        const double loud = 0.3 + 0.7 * u(rng);
        for (size_t i = 0; i < len; ++i) {
            const double t = double(i) / kRate;
            const double shape = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(len));
            double v = 0;
            for (int h = 1; h <= 4; ++h)
                v += std::sin(2 * pi * pitch * h * t + h) / h;
            x[at + i] = 6000.0 * loud * shape * v;
        }
        at += len + size_t((0.05 + 0.25 * u(rng)) * kRate);
    }
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, x[i]))));
    return out;
}

struct Path {
    int delay = 0;        // samples
    double gain = 1.0;
    double noise = 0.0;   // RMS of added white noise
    int dropAt = -1;      // sample of the sent signal whose 20 ms block is lost
    int tail = kRate;     // samples of received audio after the delayed speech
    int stepAt = -1;      // sample of the sent signal before which silence is inserted
    int step = 0;         // ... this many samples of it (the delay steps up)
    int muteAt = -1;      // sample of the sent signal from which 20 ms arrive as silence
};

std::vector<int16_t> through(const std::vector<int16_t> &sent, const Path &p)
{
    std::vector<double> y(size_t(p.delay), 0.0);
    for (size_t i = 0; i < sent.size(); ++i) {
        if (p.dropAt >= 0 && i >= size_t(p.dropAt) && i < size_t(p.dropAt + 320))
            continue;
        if (int(i) == p.stepAt)
            y.insert(y.end(), size_t(p.step), 0.0);
        const bool muted = p.muteAt >= 0 && i >= size_t(p.muteAt) && i < size_t(p.muteAt + 320);
        y.push_back(muted ? 0.0 : sent[i] * p.gain);
    }
    y.resize(y.size() + size_t(std::max(0, p.tail)) - std::min(y.size(), size_t(std::max(0, -p.tail))), 0.0);
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<int16_t> out(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        out[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, y[i] + p.noise * n(rng)))));
    return out;
}

TEST(MatchSpeech, FindsTheDelayAndCorrelatesWhatArrived)
{
    const std::vector<int16_t> speech = syntheticSpeech(1, 6);
    struct Case {
        const char *what;
        Path path;
        int lo, hi; // the delay found lies in lo..hi
        double minEnvelope, minWaveform;
    } cases[] = {
        {"identical", {}, 0, 0, 0.999, 0.999},
        {"delayed, quieter", {5335, 0.3}, 5335, 5335, 0.99, 0.99},
        {"louder and clipped", {811, 8.0}, 811, 811, 0.9, 0.5},
        {"long delay in noise", {24000, 1.0, 300.0}, 24000, 24000, 0.95, 0.8},
        // Either part's delay, or one between them.
        {"a block lost on the way", {4000, 1.0, 0.0, 3 * kRate}, 4000 - 320, 4000, 0.95, 0.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MatchResult r = matchSpeech(speech, through(speech, c.path));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_GE(r.delaySamples, c.lo);
        EXPECT_LE(r.delaySamples, c.hi);
        EXPECT_NEAR(r.latencyMs, 1000.0 * r.delaySamples / kRate, 1e-9);
        EXPECT_GE(r.envelopeCorrelation, c.minEnvelope);
        EXPECT_GE(r.trackedEnvelopeCorrelation, c.minEnvelope);
        EXPECT_GE(r.waveformCorrelation, c.minWaveform);
        EXPECT_LE(r.speechStart, kRate / 2);
        EXPECT_GT(r.speechEnd, 4 * kRate);
    }
}

// A jitter buffer that steps its delay up mid-speech leaves the speech
// intact: the overall alignment loses it, the tracked one does not.
TEST(MatchSpeech, TrackedEnvelopeFollowsADelayStep)
{
    const std::vector<int16_t> speech = syntheticSpeech(1, 6);
    for (int step : {320, 640}) { // one and two 20 ms frames
        SCOPED_TRACE(step);
        Path p;
        p.delay = 9600;
        p.stepAt = 3 * kRate;
        p.step = step;
        const MatchResult r = matchSpeech(speech, through(speech, p));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_GE(r.trackedEnvelopeCorrelation, 0.97);
        EXPECT_LT(r.envelopeCorrelation, r.trackedEnvelopeCorrelation);
        EXPECT_NEAR(r.delaySpreadMs, 1000.0 * step / kRate, 2.0);
    }
}

// Start of the loudest 20 ms of the speech, and of a pause at least 100 ms
// long (its middle).
int loudest(const std::vector<int16_t> &x)
{
    const std::vector<double> e = envelope(x, 0, int(x.size() / 320), 320);
    return 320 * int(std::max_element(e.begin(), e.end()) - e.begin());
}

int pause(const std::vector<int16_t> &x)
{
    int run = 0;
    for (size_t i = kRate; i < x.size(); ++i) {
        run = x[i] == 0 ? run + 1 : 0;
        if (run == kRate / 10)
            return int(i) - run / 2;
    }
    return -1;
}

// Silence where speech should be is a glitch; silence where there was none
// to send, noise, or a lost block that closes up (no silence) is not.
TEST(MatchSpeech, CountsSilentGapsInsideSpeech)
{
    const std::vector<int16_t> speech = syntheticSpeech(1, 6);
    const int loud = loudest(speech), quiet = pause(speech);
    ASSERT_GT(quiet, 0);
    struct Case {
        const char *what;
        Path path;
        int glitches;
        double ms;
    } cases[] = {
        {"intact", {4000}, 0, 0.0},
        {"20 ms muted in a syllable", {4000, 1.0, 0.0, -1, kRate, -1, 0, loud}, 1, 20.0},
        {"the delay steps up 40 ms in a syllable", {4000, 1.0, 0.0, -1, kRate, loud, 640}, 1, 40.0},
        {"the delay steps up in a pause", {4000, 1.0, 0.0, -1, kRate, quiet, 640}, 0, 0.0},
        {"a block closes up in a syllable", {4000, 1.0, 0.0, loud}, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MatchResult r = matchSpeech(speech, through(speech, c.path));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.glitches, c.glitches);
        EXPECT_NEAR(r.glitchMs, c.ms, 1.0);
    }
}

TEST(MatchSpeech, OtherSoundDoesNotPass)
{
    const std::vector<int16_t> speech = syntheticSpeech(1, 6);
    const MatchResult other = matchSpeech(speech, through(syntheticSpeech(2, 6), {3000}));
    ASSERT_TRUE(other.ok);
    EXPECT_LT(other.envelopeCorrelation, 0.6);
    // Tracking finds better partial matches in other sound, still far
    // below the 0.9 that passes.
    EXPECT_LT(other.trackedEnvelopeCorrelation, 0.8);

    const MatchResult noise = matchSpeech(speech, through(std::vector<int16_t>(speech.size()), {0, 1.0, 2000.0}));
    ASSERT_TRUE(noise.ok);
    EXPECT_LT(noise.envelopeCorrelation, 0.3);
    EXPECT_LT(noise.trackedEnvelopeCorrelation, 0.4);
}

TEST(MatchSpeech, RefusesWhatCannotBeCompared)
{
    const std::vector<int16_t> speech = syntheticSpeech(1, 6);
    const MatchResult silent = matchSpeech(std::vector<int16_t>(speech.size()), speech);
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.error, "no speech in the sent channel");

    Path cut;
    cut.tail = -2 * kRate; // the recording stops two seconds early
    EXPECT_FALSE(matchSpeech(speech, through(speech, cut)).ok);
    EXPECT_FALSE(matchSpeech(speech, {}).ok);
}

std::string tempFile(const std::vector<unsigned char> &bytes)
{
    char name[] = "/tmp/audioloop_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return name;
}

std::vector<unsigned char> wav(uint16_t format, uint16_t channels, uint16_t bits, uint32_t dataLen,
                               const std::vector<int16_t> &samples)
{
    auto u32 = [](std::vector<unsigned char> &v, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
    };
    auto u16 = [](std::vector<unsigned char> &v, uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    std::vector<unsigned char> v{'R', 'I', 'F', 'F'};
    u32(v, 0xFFFFFFFFu);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
    u32(v, 4);
    v.insert(v.end(), {'I', 'N', 'F', 'O', 'f', 'm', 't', ' '});
    u32(v, 16);
    u16(v, format);
    u16(v, channels);
    u32(v, 16000);
    u32(v, 16000u * channels * 2);
    u16(v, uint16_t(channels * 2));
    u16(v, bits);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    u32(v, dataLen);
    for (int16_t s : samples)
        u16(v, uint16_t(s));
    return v;
}

TEST(ReadPcm, WavAsWrittenAndAsLeftByAKilledRecorder)
{
    const std::vector<int16_t> frames{1, -1, 2, -2, 3, -3, 32767, -32768};
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        bool ok;
        size_t channels, frames;
    } cases[] = {
        {"stereo, exact sizes", wav(1, 2, 16, 16, frames), true, 2, 4},
        {"sizes past the end", wav(1, 2, 16, 0xFFFFFFFFu, frames), true, 2, 4},
        {"half a frame at the end", wav(1, 2, 16, 14, frames), true, 2, 3},
        {"mono", wav(1, 1, 16, 16, frames), true, 1, 8},
        {"8-bit", wav(1, 2, 8, 16, frames), false, 0, 0},
        {"float", wav(3, 2, 16, 16, frames), false, 0, 0},
        {"no channels", wav(1, 0, 16, 16, frames), false, 0, 0},
        {"header only", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempFile(c.bytes);
        std::vector<std::vector<int16_t>> ch;
        int rate = 0;
        std::string error;
        EXPECT_EQ(readPcm(path, ch, rate, error), c.ok) << error;
        std::remove(path.c_str());
        if (!c.ok)
            continue;
        ASSERT_EQ(ch.size(), c.channels);
        EXPECT_EQ(rate, 16000);
        EXPECT_EQ(ch[0].size(), c.frames);
        if (c.channels == 2 && c.frames == 4) {
            EXPECT_EQ(ch[0], (std::vector<int16_t>{1, 2, 3, 32767}));
            EXPECT_EQ(ch[1], (std::vector<int16_t>{-1, -2, -3, -32768}));
        }
    }
    // Without a header: raw stereo at 16 kHz.
    const std::string raw = tempFile({1, 0, 2, 0, 3, 0, 4, 0});
    std::vector<std::vector<int16_t>> ch;
    int rate = 0;
    std::string error;
    ASSERT_TRUE(readPcm(raw, ch, rate, error));
    std::remove(raw.c_str());
    EXPECT_EQ(ch[1], (std::vector<int16_t>{2, 4}));
}

} // namespace
