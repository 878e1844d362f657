// Speech through real audio devices: tools/audioloop/audioloop.sh starts a
// PulseAudio server of its own, plays synthetic speech into A's microphone
// and records B's loudspeaker; the envelopes of both must correlate at least
// 0.9 after alignment (each second at its own delay, within 60 ms of the
// overall one: a jitter buffer may step its delay mid-speech).
#include "loop_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace audioloop_test;

void expectSpeechArrived(const LoopRun &r)
{
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(r.figures.count("speech_seconds")) << r.output;
    ASSERT_TRUE(r.figures.count("tracked_envelope_correlation")) << r.output;
    EXPECT_GE(r.figures.at("tracked_envelope_correlation"), 0.9);
    // The alignment found lies past the coder's own delay (a block and more).
    EXPECT_GT(r.figures.at("latency_ms"), 40.0);
    EXPECT_GT(r.figures.at("received_rms"), 0.1 * r.figures.at("sent_rms"));
    std::printf("%s", r.output.c_str());
    for (const auto &f : r.figures)
        ::testing::Test::RecordProperty(f.first, std::to_string(f.second));
}

// Two headless clients with real hubs in a conference through the local
// conference server: Ann's microphone to Bob's loudspeaker, the speech
// relayed by the server and over the clients' direct link.
TEST(AudioLoop, SpeechCrossesAConferenceFromMouthToEar)
{
    if (!havePulse())
        GTEST_SKIP() << "no PulseAudio";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    {
        SCOPED_TRACE("through the server");
        const LoopRun r = audioloop("--use-p2p 0");
        expectSpeechArrived(r);
        if (HasFatalFailure())
            return;
        // The measured speech (40 ms a message) passed the server.
        EXPECT_GT(r.figures.at("relayed_during_speech"), r.figures.at("speech_seconds") * 25);
    }
    {
        SCOPED_TRACE("over the direct link");
        const LoopRun r = audioloop("--use-p2p 1");
        expectSpeechArrived(r);
        if (HasFatalFailure())
            return;
        // The speech went out once the link was up, past the server.
        EXPECT_LT(r.figures.at("relayed_during_speech"), r.figures.at("speech_seconds") * 25 / 4);
    }
}

TEST(AudioLoop, OneHubHearsItselfThroughCodecAndJitterBuffer)
{
    if (!havePulse())
        GTEST_SKIP() << "no PulseAudio";
    expectSpeechArrived(audioloop("--local"));
}

} // namespace
