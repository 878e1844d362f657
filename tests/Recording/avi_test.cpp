// The MP4 writer: refusals and write failures reported, never hidden; the
// sound queue; files that libavformat reads back.
#include "Recording/AVI.h"

#include "avi_fixtures.h"
#include "media_tools.h"

#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace avitest;

TEST(AVI, WritesStreamsThatLibavformatReadsBack)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("a.mp4").toStdString();
    {
        AVI avi(path.c_str(), kW, kH);
        ASSERT_TRUE(avi.isOpen());
        record(avi, tone(30, 10), 5);
    } // the destructor finishes the file
    const auto streams = mediatest::readPackets(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "mpeg4");
    EXPECT_EQ(streams[0].packets, 15);
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_GE(streams[1].packets, 18); // 18 whole frames, plus what the encoder drained
    EXPECT_TRUE(streams[0].dtsIncreasing);
    EXPECT_TRUE(streams[1].dtsIncreasing);
}

// The codecs' details at the end of a stream stay off the console unless the
// logging rules ask for them; the container description stays, in the
// program's own category.
TEST(AVI, CodecDetailsOnlyWhenAskedFor)
{
    QTemporaryDir dir;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "by default");
        QLoggingCategory::setFilterRules(asked ? QStringLiteral("brevonix.ffmpeg.debug=true") : QString());
        const std::string path = dir.filePath(asked ? "b.mp4" : "a.mp4").toStdString();
        testing::internal::CaptureStderr();
        {
            AVI avi(path.c_str(), kW, kH);
            ASSERT_TRUE(avi.isOpen());
            record(avi, tone(30, -1), -1);
        }
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("brevonix.ffmpeg: Output #0, mp4"), std::string::npos) << console;
        EXPECT_EQ(console.find("Qavg") != std::string::npos, asked) << console;
    }
    QLoggingCategory::setFilterRules(QString());
}

TEST(AVI, SoundWaitsForWholeEncoderFrames)
{
    QTemporaryDir dir;
    AVI avi(dir.filePath("q.mp4").toUtf8().constData(), 64, 48);
    ASSERT_TRUE(avi.isOpen());
    ASSERT_EQ(avi.audioFrameSamples(), 1024);
    const std::vector<short> block(kBlock, 100);
    const size_t expect[] = {640, 256, 896, 512, 128};
    for (size_t want : expect) {
        avi.saveAudio(block.data(), kBlock);
        EXPECT_EQ(avi.queuedAudioSamples(), want);
    }
    EXPECT_TRUE(avi.finish());
    EXPECT_TRUE(avi.finish()); // once finished, the same answer
    // A new writer starts with an empty queue.
    AVI second(dir.filePath("r.mp4").toUtf8().constData(), 64, 48);
    EXPECT_EQ(second.queuedAudioSamples(), 0u);
}

TEST(AVI, RefusesWithoutTouchingOtherFiles)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath("taken.mp4");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    struct Case {
        QString path;
        int w, h;
        bool fileAfter;
    } cases[] = {
        {existing, 64, 48, true},                            // never replaced
        {dir.filePath("missing/folder/x.mp4"), 64, 48, false},
        {dir.filePath("odd.mp4"), 63, 48, false},              // I420 needs even sizes
        {dir.filePath("zero.mp4"), 0, 0, false},
    };
    for (const Case &c : cases) {
        AVI avi(c.path.toUtf8().constData(), c.w, c.h);
        EXPECT_FALSE(avi.isOpen()) << c.path.toStdString();
        const std::vector<uint8_t> p(size_t(64 * 48 * 3 / 2), 16);
        const std::vector<short> s(2048, 5);
        avi.saveVideo(p.data(), int(p.size()));
        avi.saveAudio(s.data(), 2048);
        EXPECT_FALSE(avi.finish());
        EXPECT_EQ(QFile::exists(c.path), c.fileAfter) << c.path.toStdString();
    }
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));

    // An extension that names no container falls back to MPEG; whatever it
    // decides, nothing is claimed that was not written.
    const QString unknown = dir.filePath("x.unknownext");
    AVI avi(unknown.toUtf8().constData(), 64, 48);
    if (avi.isOpen())
        EXPECT_TRUE(avi.finish());
    else
        EXPECT_FALSE(QFile::exists(unknown));
}

TEST(AVI, FailedWritesAreReportedNotHidden)
{
    // A child process limited to a small file size: the writer must notice
    // every refused write and say the file is incomplete.
    QTemporaryDir dir;
    const std::string path = dir.filePath("full.mp4").toStdString();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &lim);
        AVI avi(path.c_str(), kW, kH);
        if (!avi.isOpen())
            _exit(2);
        record(avi, tone(40, -1), -1);
        _exit(avi.finish() ? 0 : (avi.writeErrors() > 0 ? 1 : 3));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
