// The conference recorder's files read back by ffprobe and ffmpeg: the
// window's pictures (scaled after a resize, pointer drawn) and the sound.
#include "Recording/NewRecording.h"
#include "Recording/RecordingFactory.h"

#include "media_tools.h"
#include "recorder_fixtures.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace rectest;

TEST(NewRecording, RecordsWindowAndSoundPacedByTheOwnMicrophone)
{
    QTemporaryDir dir;
    Window w(100, 70, QColor(200, 30, 30));
    std::vector<std::string> paths;
    {
        NewRecording rec("Bob/bob@example.org", &w.window, dir.path(), paintWindow);
        EXPECT_EQ(rec.width(), 112); // raised to multiples of 16
        EXPECT_EQ(rec.height(), 80);
        paths.push_back(rec.filePath().toStdString());
        EXPECT_TRUE(rec.filePath().startsWith(dir.path() + "/My Brevonix Recordings/"));
        EXPECT_EQ(NewRecording::lastFileName(), QFileInfo(rec.filePath()).fileName());
        EXPECT_TRUE(NewRecording::lastFileName().endsWith("_Bob_bob@example.org.mp4"));
        ASSERT_TRUE(spinUntil([&] { return rec.isRecording(); }));
        // Member sound alone records nothing.
        std::vector<short> member = toneBlock(0, 8000);
        for (int i = 0; i < 5; ++i)
            rec.audioFrame(reinterpret_cast<unsigned char *>(member.data()), 1280, 3);
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(rec.blocksRecorded(), 0);

        feed(rec, 50);
        EXPECT_EQ(rec.picturesGrabbed(), 25);
        // A wider window is scaled into the recording size, black below.
        w.window.resize(200, 70);
        w.window.setColor(QColor(30, 30, 200));
        spinUntil([&] { return w.window.width() == 200; });
        feed(rec, 50, 50);
        // A second recording in the same second never takes the first's file.
        NewRecording again("Bob/bob@example.org", &w.window, dir.path(), paintWindow);
        paths.push_back(again.filePath().toStdString());
        EXPECT_NE(paths[0], paths[1]);
    }
    ASSERT_EQ(QDir(dir.path() + "/My Brevonix Recordings").entryList(QDir::Files).size(), 2);

    const QJsonObject info = mediatest::probe(paths[0]);
    QJsonObject video;
    for (const auto &s : info["streams"].toArray())
        if (s.toObject()["codec_type"] == "video")
            video = s.toObject();
    EXPECT_EQ(video["width"].toInt(), 112);
    EXPECT_EQ(video["height"].toInt(), 80);
    EXPECT_EQ(video["nb_frames"].toString(), "50");
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 4.0, 0.1);

    const auto pictures = mediatest::decodeVideo(paths[0], 112, 80);
    ASSERT_EQ(pictures.size(), 50u);
    auto at = [&](int pic, int x, int y, int plane) {
        const int o[3] = {0, 112 * 80, 112 * 80 * 5 / 4};
        const int stride = plane ? 56 : 112;
        if (plane)
            x /= 2, y /= 2;
        return int(pictures[size_t(pic)][size_t(o[plane] + y * stride + x)]);
    };
    // Early pictures are red (V high), late ones blue (U high) and black
    // below the scaled window (200x70 into 112x80 leaves 112x39).
    EXPECT_GT(at(10, 50, 40, 2), 190);
    EXPECT_GT(at(40, 50, 20, 1), 190);
    EXPECT_LT(at(40, 50, 70, 0), 30);
    EXPECT_NEAR(at(40, 50, 70, 1), 128, 6);

    // The member's tone is in the sound.
    std::vector<short> want;
    for (int b = 0; b < 100; ++b) {
        const std::vector<short> t = toneBlock(b, 8000);
        want.insert(want.end(), t.begin(), t.end());
    }
    EXPECT_GT(mediatest::snrDb(want, mediatest::decodeAudio(paths[0]), 1200, 40000), 12.0);
}

TEST(NewRecording, PointerIsDrawnIntoThePictures)
{
    QTemporaryDir dir;
    Window w(64, 48, QColor(20, 20, 20));
    QPixmap green(6, 6);
    green.fill(QColor(0, 255, 0));
    w.window.setCursor(QCursor(green, 0, 0));
    QCursor::setPos(w.window.screen(), w.window.geometry().topLeft() + QPoint(30, 20));
    const std::string path = recordPendingBlocks(w.window, dir.path());
    ASSERT_FALSE(path.empty());
    const auto pictures = mediatest::decodeVideo(path, 64, 48);
    ASSERT_EQ(pictures.size(), 3u); // blocks 0, 2 and the stopped 4 (last picture again)
    for (const auto &p : pictures) {
        EXPECT_GT(p[size_t(22 * 64 + 32)], 120) << "pointer";   // green is bright in Y
        EXPECT_LT(p[size_t(40 * 64 + 10)], 40) << "background";
    }
}

} // namespace

RECORDER_TEST_MAIN()
