// Whole fronts on real media through the local conference server: one
// records the conference while the other speaks, one plays a video file into
// the conference and the other receives its pictures and sound. Each front
// its own process (frontpeer --media 1) on the machine's PulseAudio server.

#include "FrontProcess.h"

#include "tests/Recording/media_tools.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace fronttest;

namespace {

class FrontMediaProcess : public FrontProcess
{
protected:
    void SetUp() override
    {
        FrontProcess::SetUp();
        if (IsSkipped())
            return;
        if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && pactl info >/dev/null 2>&1")
            != 0)
            GTEST_SKIP() << "needs ffmpeg, ffprobe and a PulseAudio server";
    }

    // Ann (moderator, real media) calls Bob (answers by himself, real media).
    std::string startCall(Launcher &launcher, LaunchedProcess **ann, LaunchedProcess **bob)
    {
        const std::string error = startAnnAndBob(launcher, ann, bob, 4, true);
        CHECK(error.empty(), error);
        CHECK(command(*ann, "call " + q(kBob)), (*ann)->output());
        CHECK((*ann)->waitForText("signal inCall 1", kWaitMs), (*ann)->output());
        CHECK((*bob)->waitForText("signal inCall 1", kWaitMs), (*bob)->output());
        return "";
    }
};

// The number after "key=" in a report line (-1 when missing).
long field(const std::string &text, const std::string &key)
{
    const size_t at = text.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 2);
}

// The text in double quotes at the end of a report line.
std::string quoted(const std::string &text)
{
    const size_t open = text.find('"');
    return open == std::string::npos || text.size() < open + 2 ? "" : text.substr(open + 1, text.size() - open - 2);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What ffprobe and libavformat read of a finished recording: "" when it holds
// MPEG-4 (mpeg4) pictures of 320 x 240 and AAC sound, lasts at least `minimum`
// and at most `maximum` seconds, and its stamps grow in each stream.
std::string checkRecording(const std::string &path, double minimum, double maximum)
{
    // The recorder finishes the file on the GUI thread after the stop.
    QJsonObject probe;
    for (const auto begun = std::chrono::steady_clock::now(); seconds(begun) < kWaitMs / 1000.0; usleep(50000))
        if (!(probe = mediatest::probe(path)).isEmpty())
            break;
    CHECK(!probe.isEmpty(), "ffprobe cannot read " + path);
    std::string codecs;
    for (const QJsonValue &s : probe["streams"].toArray()) {
        const QJsonObject o = s.toObject();
        codecs += (o["codec_type"].toString() + ":" + o["codec_name"].toString()).toStdString();
        if (o["codec_type"].toString() == "video")
            codecs += ":" + std::to_string(o["width"].toInt()) + "x" + std::to_string(o["height"].toInt());
        codecs += " ";
    }
    CHECK(codecs == "video:mpeg4:320x240 audio:aac ", codecs);
    const double duration = probe["format"].toObject()["duration"].toString().toDouble();
    CHECK(duration >= minimum && duration <= maximum,
          "duration " + std::to_string(duration) + " not in " + std::to_string(minimum) + ".." + std::to_string(maximum));
    for (const mediatest::StreamPackets &s : mediatest::readPackets(path)) {
        CHECK(s.dtsIncreasing, s.codec + ": stamps not increasing");
        CHECK(s.packets > 10, s.codec + ": " + std::to_string(s.packets) + " packets");
    }
    return "";
}

TEST_F(FrontMediaProcess, ARecordingHoldsTheConferenceAsMpeg4AndAac)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *ann = nullptr, *bob = nullptr;
        const std::string started = startCall(launcher, &ann, &bob);
        CHECK(started.empty(), started);
        // Bob's speech reaches Ann before and while she records.
        std::string media = reportUntil(ann, "media", [](const std::string &m) { return field(m, "speech") > 0; });
        CHECK(field(media, "speech") > 0, media + "\n" + bob->output());
        const long speechBefore = field(media, "speech");

        CHECK(command(ann, "record 1"), ann->output());
        const auto begun = std::chrono::steady_clock::now();
        CHECK(ann->waitForText("signal isRecorded 1", kWaitMs), ann->output());
        CHECK(bob->waitForText("signal isRecorded 1", kWaitMs), bob->output());
        // Two seconds of sound blocks (40 ms each), one picture for two.
        const std::string rec = reportUntil(ann, "recording", [](const std::string &r) {
            return field(r, "blocks") >= 50 && field(r, "pictures") >= 20;
        });
        CHECK(field(rec, "blocks") >= 50 && field(rec, "pictures") >= 20, rec);
        media = reportUntil(ann, "media", [&](const std::string &m) { return field(m, "speech") > speechBefore; });
        CHECK(field(media, "speech") > speechBefore, media);
        const long blocks = field(report(ann, "recording"), "blocks");
        CHECK(command(ann, "record 0"), ann->output());
        const double wall = seconds(begun);
        CHECK(bob->waitForText("signal isRecorded 0", kWaitMs), bob->output());
        const std::string after = reportUntil(ann, "recording", [](const std::string &r) {
            return r.rfind("recording none ", 0) == 0;
        });
        const std::string path = quoted(after);
        CHECK(path.rfind(saveDirOf(6000) + "/My Brevonix Recordings/", 0) == 0
                  && has(path, "_Bob Roe_bob@example.org.mp4"),
              after);
        // As long as the blocks recorded before the stop, at most the time it ran.
        return checkRecording(path, blocks * 0.04 - 0.3, wall + 0.5);
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST_F(FrontMediaProcess, AFilePlayedIntoTheConferenceArrivesAsPicturesAndSound)
{
    const std::string clip = work + "/clip.mp4";
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -pix_fmt yuv420p "
                                  "-c:a aac -shortest '" + clip + "'"));
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *ann = nullptr, *bob = nullptr;
        const std::string started = startCall(launcher, &ann, &bob);
        CHECK(started.empty(), started);
        CHECK(command(ann, "playfile " + q(clip)), ann->output());
        CHECK(ann->waitForText("signal isVideoplay 1", kWaitMs), ann->output());
        CHECK(has(ann->output(), "signal isShare 1"), ann->output());
        // Bob decodes the file's pictures at its size and gets its sound
        // (20 ms of G.722 a message, 160 bytes).
        const std::string media = reportUntil(bob, "media", [](const std::string &m) {
            return field(m, "pictures") >= 5 && field(m, "filesound") >= 20 * 160;
        });
        CHECK(field(media, "pictures") >= 5 && field(media, "filesound") >= 20 * 160,
              media + "\n" + ann->output() + "\n" + bob->output());
        CHECK(has(media, " size=320x240 "), media);
        // It ends by itself, and sharing with it.
        CHECK(ann->waitForText("signal isVideoplay 0", kWaitMs), ann->output());
        CHECK(ann->waitForText("signal isShare 0", kWaitMs), ann->output());
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
