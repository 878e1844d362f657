#include "audio/AudioChunkBuf.h"
#include "engine/services/MediaDrops.h"
#include "tests/support/TestClock.h"

#include <speex/speex_resampler.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Records captured blocks; serves numbered playback blocks (block k holds
// the values k*1000 + i).
class Port : public IAudioBlockPort
{
public:
    std::vector<std::vector<short>> captured;
    int served = 0;
    int skipped = 0;
    bool putInSamples(short *block, int count) override
    {
        captured.emplace_back(block, block + count);
        return true;
    }
    bool getOutSamples(short *block, int count) override
    {
        for (int i = 0; i < count; ++i)
            block[i] = short(served * 1000 + i % 1000);
        ++served;
        return true;
    }
    bool skipOutSamples(short *block, int count) override
    {
        ++skipped;
        return getOutSamples(block, count);
    }
};

qint64 write(AudioChunkBuf &b, const std::vector<short> &s)
{
    return b.write(reinterpret_cast<const char *>(s.data()), qint64(s.size() * 2));
}

TEST(AudioChunkBuf, CaptureCollectsWholeBlocks)
{
    Port port;
    AudioChunkBuf buf(&port, nullptr, 1);
    ASSERT_TRUE(buf.open(QIODevice::WriteOnly));
    std::vector<short> a(500), b(150);
    for (int i = 0; i < 500; ++i)
        a[size_t(i)] = short(i);
    for (int i = 0; i < 150; ++i)
        b[size_t(i)] = short(500 + i);
    EXPECT_EQ(write(buf, a), 1000);
    EXPECT_TRUE(port.captured.empty());
    EXPECT_EQ(buf.fill(), 1000);
    EXPECT_EQ(write(buf, b), 300);
    ASSERT_EQ(port.captured.size(), 1u);
    EXPECT_EQ(buf.fill(), 20);
    for (int i = 0; i < 640; ++i)
        ASSERT_EQ(port.captured[0][size_t(i)], i);
}

TEST(AudioChunkBuf, CaptureSumsChannelsWithSaturation)
{
    struct Case {
        short l, r, mono;
    } cases[] = {{30000, 10000, 32767}, {-20000, -20000, -32768}, {1000, 1000, 2000}, {-5, 3, -2}};
    for (const Case &c : cases) {
        Port port;
        AudioChunkBuf buf(&port, nullptr, 2);
        ASSERT_TRUE(buf.open(QIODevice::WriteOnly));
        std::vector<short> frames(2 * 640);
        for (int i = 0; i < 640; ++i) {
            frames[size_t(2 * i)] = c.l;
            frames[size_t(2 * i + 1)] = c.r;
        }
        EXPECT_EQ(write(buf, frames), 2560);
        ASSERT_EQ(port.captured.size(), 1u);
        EXPECT_EQ(port.captured[0][0], c.mono);
        EXPECT_EQ(port.captured[0][639], c.mono);
        EXPECT_EQ(buf.fill(), 0);
    }
}

TEST(AudioChunkBuf, PlaybackFillsEveryChannelAndKeepsTheRest)
{
    Port port;
    AudioChunkBuf buf(&port, nullptr, 2);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    std::vector<short> out(2048);
    EXPECT_EQ(buf.read(reinterpret_cast<char *>(out.data()), 4096), 4096);
    EXPECT_EQ(port.served, 2);
    EXPECT_EQ(buf.fill(), 512);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2 * 639], 639);
    EXPECT_EQ(out[2 * 639 + 1], 639);
    EXPECT_EQ(out[2 * 640], 1000); // second block
    EXPECT_EQ(out[2 * 1023 + 1], 1000 + 383);
    // The next read starts with the kept part of the second block.
    std::vector<short> next(2);
    EXPECT_EQ(buf.read(reinterpret_cast<char *>(next.data()), 4), 4);
    EXPECT_EQ(next[0], 1000 + 384);
    EXPECT_EQ(next[1], 1000 + 384);
    // Odd sizes are served down to whole frames; tiny ones give nothing.
    EXPECT_EQ(buf.read(reinterpret_cast<char *>(next.data()), 3), 0);
}

// A playback device read 20 ms at a time, against a clock the test moves:
// whatever jitter its reads have, nothing is left out; once it has run dry
// (no reads for longer than it held), the blocks that would now play late
// are left out until it is back within the catch-up margin.
TEST(AudioChunkBuf, PlaybackCatchesUpAfterTheDeviceRanDry)
{
    struct Read {
        double afterMs; // clock step before the read
        int bytes;
    };
    using Reads = std::vector<Read>;
    auto steady = [](int n, double period = 20.0) { return Reads(size_t(n), Read{period, 640}); };
    auto join = [](Reads a, const Reads &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Reads late; // every seventh read 35 ms late, the next one making up for it
    for (int i = 0; i < 300; ++i)
        late.push_back(i % 7 == 3 ? Read{55, 640} : i % 7 == 4 ? Read{0, 1280} : Read{20, 640});
    struct Case {
        const char *what;
        Reads reads;
        int minSkipped, maxSkipped;
    } cases[] = {
        {"steady", steady(500), 0, 0},
        {"a start that fills 60 ms at once", join({{0, 1920}}, steady(500)), 0, 0},
        {"late reads made up for", late, 0, 0},
        {"a device clock 0.1 % slow", steady(3000, 20.02), 0, 0},
        // After 300 ms without a read it takes the 60 ms it keeps queued.
        {"ran dry for 240 ms", join(join(steady(100), {{300, 1920}}), steady(100)), 4, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TestClock clock(50000);
        Port port;
        AudioChunkBuf buf(&port, nullptr, 1);
        ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
        std::vector<char> out(4096);
        double now = 50000;
        qint64 total = 0;
        const uint64_t dropped = mediadrops::count(mediadrops::kPlaybackBlocks);
        for (const Read &r : c.reads) {
            now += r.afterMs;
            clock.set(uint32_t(now));
            ASSERT_EQ(buf.read(out.data(), r.bytes), r.bytes);
            total += r.bytes;
        }
        EXPECT_GE(port.skipped, c.minSkipped);
        EXPECT_LE(port.skipped, c.maxSkipped);
        EXPECT_EQ(buf.skippedBlocks(), port.skipped);
        EXPECT_EQ(mediadrops::count(mediadrops::kPlaybackBlocks) - dropped, uint64_t(port.skipped));
        // Skipped blocks never reach the device.
        EXPECT_EQ(total, qint64(port.served - port.skipped) * 1280 - buf.fill());
    }
}

TEST(AudioChunkBuf, OpenModesAndBufferSizes)
{
    Port port;
    {
        AudioChunkBuf buf(&port, nullptr, 1);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(buf.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        EXPECT_FALSE(buf.open(QIODevice::ReadWrite));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "WARNING: opening an AudioIOBuf is only allowed in unbuffered ReadOnly or WriteOnly mode\n"),
                  std::string::npos);
        EXPECT_FALSE(buf.isOpen());
        // Nothing allocated: calls are refused, never crash.
        EXPECT_EQ(buf.bufferSize(), 1280);
        ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
        EXPECT_TRUE(buf.openMode() & QIODevice::Unbuffered);
    }
    struct Case {
        int deviceRate;
        QIODevice::OpenMode mode;
        int size;
    } cases[] = {{44100, QIODevice::WriteOnly, 3528}, {44100, QIODevice::ReadOnly, 3528},
                 {48000, QIODevice::WriteOnly, 3840}, {22050, QIODevice::ReadOnly, 1764},
                 {16000, QIODevice::WriteOnly, 1280}};
    for (const Case &c : cases) {
        int err = 0;
        const bool capture = c.mode == QIODevice::WriteOnly;
        SpeexResamplerState *rs = capture ? speex_resampler_init(1, spx_uint32_t(c.deviceRate), 16000, 4, &err)
                                          : speex_resampler_init(1, 16000, spx_uint32_t(c.deviceRate), 4, &err);
        {
            AudioChunkBuf buf(&port, rs, 1);
            ASSERT_TRUE(buf.open(c.mode));
            EXPECT_EQ(buf.bufferSize(), c.size) << c.deviceRate;
        }
        speex_resampler_destroy(rs);
    }
}

// Through a resampler, each block handed on holds 640 real samples: a steady
// tone in gives a steady tone out, with no gaps of stale or zero samples.
TEST(AudioChunkBuf, ResampledCaptureHandsOnlyRealSamples)
{
    for (int rate : {44100, 22050, 48000, 32000}) {
        int err = 0;
        SpeexResamplerState *rs = speex_resampler_init(1, spx_uint32_t(rate), 16000, 4, &err);
        Port port;
        {
            AudioChunkBuf buf(&port, rs, 1);
            ASSERT_TRUE(buf.open(QIODevice::WriteOnly));
            // Two seconds of a 500 Hz tone in device periods of 441 frames.
            std::vector<short> tone(size_t(rate) * 2);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = short(10000 * std::sin(double(i) * 2 * M_PI * 500.0 / rate));
            for (size_t at = 0; at < tone.size(); at += 441) {
                const size_t n = std::min<size_t>(441, tone.size() - at);
                buf.write(reinterpret_cast<const char *>(tone.data() + at), qint64(n * 2));
            }
        }
        speex_resampler_destroy(rs);
        // 2 s is 50 blocks at 16 kHz; the resampler's delay may hold one back.
        ASSERT_GE(port.captured.size(), 48u) << rate;
        ASSERT_LE(port.captured.size(), 50u) << rate;
        for (size_t b = 2; b < port.captured.size(); ++b) {
            int peak = 0, quietRun = 0, longestQuiet = 0;
            for (short s : port.captured[b]) {
                peak = std::max(peak, std::abs(int(s)));
                quietRun = std::abs(int(s)) < 200 ? quietRun + 1 : 0;
                longestQuiet = std::max(longestQuiet, quietRun);
            }
            EXPECT_GT(peak, 9000) << rate << " block " << b;
            EXPECT_LT(longestQuiet, 4) << rate << " block " << b; // a 500 Hz tone crosses zero briefly
        }
    }
}

TEST(AudioChunkBuf, ResampledPlaybackServesEveryRequest)
{
    int err = 0;
    SpeexResamplerState *rs = speex_resampler_init(1, 16000, 44100, 4, &err);
    Port port;
    {
        AudioChunkBuf buf(&port, rs, 2);
        ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
        std::vector<char> out(4410 * 4);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(buf.read(out.data(), qint64(out.size())), qint64(out.size()));
        // 20 x 100 ms at 44.1 kHz: about 2 s, 50 blocks of the hub.
        EXPECT_GE(port.served, 49);
        EXPECT_LE(port.served, 52);
    }
    speex_resampler_destroy(rs);
}

TEST(AudioChunkBuf, MeanPower)
{
    std::vector<short> s(320, 20);
    EXPECT_FLOAT_EQ(getPower(s.data(), 320), 400.0f);
    s.assign(320, -32768);
    EXPECT_FLOAT_EQ(getPower(s.data(), 320), 1073741824.0f);
    EXPECT_FLOAT_EQ(getPower(s.data(), 0), 0.0f);
}

} // namespace
