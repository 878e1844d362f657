// The frame pacing rule, driven by simulated streams: how many frames a window
// draws, how long a picture waits, and that no picture is overtaken by its
// stream's next one while it waits.

#include "video/FramePacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct StreamSpec
{
    double interval; // ms between pictures
    double stopAt;   // ms; the stream sends nothing from then on
};

struct Outcome
{
    int pictures = 0;
    int frames = 0;
    int overtaken = 0; // a picture replaced before a frame showed it
    int64_t maxWait = 0;
    int framesAfter = 0; // frames from `countFrom` on
};

// Plays the streams (random phases, arrival jitter of +-jitter ms) through
// the rule as the frame clock does: a frame at the due time of the first
// waiting picture, or at once.
Outcome simulate(const std::vector<StreamSpec> &specs, double seconds, int jitter, double countFrom = 0,
                 int frameInterval = 16)
{
    std::mt19937 rng(7);
    struct Arrival
    {
        int64_t t;
        int stream;
    };
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < specs.size(); ++i) {
        const double phase = std::uniform_real_distribution<double>(0, specs[i].interval)(rng);
        for (double t = phase; t < std::min(seconds * 1000, specs[i].stopAt); t += specs[i].interval) {
            const int j = jitter ? std::uniform_int_distribution<int>(-jitter, jitter)(rng) : 0;
            arrivals.push_back({int64_t(t) + j + 10, int(i)});
        }
    }
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.t < b.t; });

    FramePacing pacing(frameInterval);
    Outcome out;
    std::vector<int64_t> waiting(specs.size(), -1); // arrival of the waiting picture
    int64_t nextFrame = -1;
    auto frame = [&](int64_t t) {
        for (int64_t &w : waiting)
            if (w >= 0) {
                out.maxWait = std::max(out.maxWait, t - w);
                w = -1;
            }
        pacing.ticked(t);
        ++out.frames;
        if (t >= countFrom)
            ++out.framesAfter;
        nextFrame = -1;
    };
    for (const Arrival &a : arrivals) {
        if (nextFrame >= 0 && nextFrame <= a.t)
            frame(nextFrame);
        ++out.pictures;
        if (waiting[size_t(a.stream)] >= 0)
            ++out.overtaken;
        waiting[size_t(a.stream)] = a.t;
        const int64_t due = pacing.pictureArrived(&specs[size_t(a.stream)], a.t);
        if (due <= a.t)
            frame(a.t);
        else
            nextFrame = due; // only ever earlier until the frame
    }
    if (nextFrame >= 0)
        frame(nextFrame);
    return out;
}

std::vector<StreamSpec> streams(int n, double fps, double stopAt = 1e12)
{
    return std::vector<StreamSpec>(size_t(n), StreamSpec{1000 / fps, stopAt});
}

} // namespace

TEST(FramePacing, OneStreamIsShownAtOnce)
{
    const Outcome o = simulate(streams(1, 15), 10, 4);
    EXPECT_EQ(o.frames, o.pictures);
    EXPECT_EQ(o.maxWait, 0);
}

struct Case
{
    const char *name;
    std::vector<StreamSpec> specs;
    int jitter;
    double maxFramesPerSecond;
    int64_t maxWait;
    int maxOvertaken;
};

// Each picture waits 0.85 of its stream's shortest picture interval at most,
// and the frame comes when the first wait ends: streams of one rate draw
// little more than one frame per picture interval however many they are,
// and a picture waits less than one interval.
TEST(FramePacing, FramesCarryManyPicturesAndNoneIsOvertaken)
{
    std::vector<StreamSpec> mixed = streams(12, 15);
    for (const StreamSpec &s : streams(4, 30))
        mixed.push_back(s);
    const Case cases[] = {
        {"4 x 15/s", streams(4, 15), 4, 16, 60, 0},
        {"16 x 15/s", streams(16, 15), 4, 20, 60, 0},
        {"16 x 15/s, jitter 8 ms", streams(16, 15), 8, 21.5, 60, 0},
        // a fast stream's gap 8 ms short of its interval may overtake once
        {"12 x 15/s and 4 x 30/s", mixed, 4, 38, 60, 1},
        {"9 x 25/s", streams(9, 25), 4, 33, 36, 0},
        {"16 x 2/s: the wait is bounded", streams(16, 2), 4, 9.5, FramePacing::kMaxWaitMs, 0},
    };
    for (const Case &c : cases) {
        const Outcome o = simulate(c.specs, 20, c.jitter);
        SCOPED_TRACE(c.name);
        EXPECT_LE(o.overtaken, c.maxOvertaken);
        EXPECT_LE(o.frames / 20.0, c.maxFramesPerSecond);
        EXPECT_LE(o.maxWait, c.maxWait);
    }
}

TEST(FramePacing, JitterShortensTheWait)
{
    // Arrivals up to 12 ms early or late: the wait follows the short gaps,
    // so hardly a picture is overtaken, for a few more frames.
    const Outcome steady = simulate(streams(16, 15), 20, 0);
    const Outcome jittery = simulate(streams(16, 15), 20, 12);
    EXPECT_EQ(steady.overtaken, 0);
    EXPECT_LE(jittery.overtaken, jittery.pictures / 1000);
    EXPECT_GT(jittery.frames, steady.frames);
    EXPECT_LE(jittery.frames / 20.0, 25);
}

TEST(FramePacing, ScreenRateBoundsFastStreams)
{
    // Streams at the screen's rate: the wait does not go below its frame
    // interval.
    const Outcome o = simulate(streams(4, 60), 10, 0, 0, 16);
    EXPECT_LE(o.frames / 10.0, 63);
    EXPECT_LE(o.maxWait, 16);
}

TEST(FramePacing, StoppedStreamNoLongerSetsThePace)
{
    // A fast stream stops at 5 s; a second after, the slow ones set the pace.
    std::vector<StreamSpec> specs = streams(8, 15);
    specs.push_back({1000 / 30.0, 5000});
    const Outcome o = simulate(specs, 12, 2, 7000);
    EXPECT_EQ(o.overtaken, 0);
    EXPECT_LE(o.framesAfter / 5.0, 21);
}

TEST(FramePacing, ForgottenStreamStartsAgainAsANewOne)
{
    FramePacing pacing(16);
    const int fast = 0, slow = 0;
    for (int64_t t = 0; t < 500; t += 20)
        pacing.pictureArrived(&fast, t);
    for (int64_t t = 0; t < 500; t += 100)
        pacing.pictureArrived(&slow, t);
    EXPECT_EQ(pacing.waitMs(&fast), 17); // 0.85 of 20 ms
    EXPECT_EQ(pacing.waitMs(&slow), 85);
    pacing.forget(&fast);
    EXPECT_EQ(pacing.waitMs(&fast), 0);
    EXPECT_EQ(pacing.waitMs(&slow), 85);
}
