// The echo canceller on real devices: one hub whose microphone hears its own
// loudspeaker while a far-end talker speaks (tools/audioloop/audioloop.sh
// --echo). With the devices' buffering in step with the canceller the echo
// that leaves the hub is well below the one the microphone heard (a busy
// machine's stalls cost some of it); out of step it was about as loud.
#include "loop_run.h"

#include <gtest/gtest.h>

namespace {

using namespace audioloop_test;

TEST(AudioLoopEcho, LoudspeakerEchoIsCancelled)
{
    if (!havePulse())
        GTEST_SKIP() << "no PulseAudio";
    const LoopRun r = audioloop("--echo 10");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(r.figures.count("echo_reduction_db")) << r.output;
    std::printf("%s", r.output.c_str());
    EXPECT_GE(r.figures.at("echo_reduction_db"), 6.0);
    EXPECT_EQ(r.figures.at("echo_canceller_resets"), 0.0);
}

} // namespace
