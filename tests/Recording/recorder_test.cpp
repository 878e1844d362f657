// The conference recorder on the offscreen platform: file names, pacing by
// the own microphone, grabs on the GUI thread, pointer, resizing, stopping.
#include "Recording/NewRecording.h"
#include "Recording/RecordingFactory.h"

#include "media_tools.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPixmap>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

std::vector<short> toneBlock(int index, double amplitude)
{
    std::vector<short> b(640);
    for (int i = 0; i < 640; ++i)
        b[size_t(i)] = short(amplitude * std::sin(2 * M_PI * 500.0 * (index * 640 + i) / 16000.0));
    return b;
}

// Runs the GUI thread's events until `done` or a generous bound (a stuck
// recorder fails the test instead of hanging it).
template <typename F>
bool spinUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// The offscreen platform renders no window pictures; the test paints what
// the window would show: its colour over its current size.
QImage paintWindow(QQuickWindow *w)
{
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(w->color());
    return image;
}

struct Window {
    Window(int w, int h, QColor color)
    {
        window.setColor(color);
        window.resize(w, h);
        window.setPosition(0, 0);
        window.show();
        spinUntil([&] { return window.isExposed(); });
    }
    QQuickWindow window;
};

// Own microphone blocks of silence and member blocks of a tone, one pair per
// block, each waited for like the audio threads' pacing.
void feed(NewRecording &rec, int blocks, int first = 0)
{
    for (int b = first; b < first + blocks; ++b) {
        std::vector<short> member = toneBlock(b, 8000);
        rec.audioFrame(reinterpret_cast<unsigned char *>(member.data()), 1280, 3);
        rec.audioFrame(nullptr, 0, 0); // muted own microphone still paces
        ASSERT_TRUE(spinUntil([&] { return rec.blocksRecorded() == b + 1; })) << b;
    }
}

TEST(NewRecording, FileNamesAreDatedCleanAndBounded)
{
    EXPECT_EQ(NewRecording::lastFileName(), QString()); // before any recording
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    struct Case {
        QString name, want;
    } cases[] = {
        {"", "2026-03-04_05-06-07_all-in-one.mp4"},
        {"Ann/ann@example.org", "2026-03-04_05-06-07_Ann_ann@example.org.mp4"},
        {"../../etc/passwd", "2026-03-04_05-06-07_._._etc_passwd.mp4"},
        {"a\\b:c\nd", "2026-03-04_05-06-07_a_b_c_d.mp4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NewRecording::fileNameFor(c.name, when), c.want) << c.name.toStdString();
    const QString longName = NewRecording::fileNameFor(QString(400, QChar(0x00e9)), when);
    EXPECT_LE(longName.toUtf8().size(), 160);
    EXPECT_TRUE(longName.endsWith(".mp4"));
    EXPECT_EQ(NewRecording::recordingsPath("/x/y"), "/x/y/My Brevonix Recordings/");
}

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

TEST(NewRecording, PendingBlocksAreRecordedWithOneGrabAndThePointerIsDrawn)
{
    QTemporaryDir dir;
    Window w(64, 48, QColor(20, 20, 20));
    QPixmap green(6, 6);
    green.fill(QColor(0, 255, 0));
    w.window.setCursor(QCursor(green, 0, 0));
    QCursor::setPos(w.window.screen(), w.window.geometry().topLeft() + QPoint(30, 20));
    std::string path;
    {
        NewRecording rec("", &w.window, dir.path(), paintWindow);
        path = rec.filePath().toStdString();
        EXPECT_TRUE(rec.filePath().endsWith("_all-in-one.mp4"));
        ASSERT_TRUE(spinUntil([&] { return rec.isRecording(); }));
        // Four blocks while the GUI thread is busy: the first waits for its
        // grab, the other three follow it without grabbing.
        for (int i = 0; i < 4; ++i)
            rec.audioFrame(nullptr, 0, 0);
        QThread::msleep(50);
        ASSERT_TRUE(spinUntil([&] { return rec.blocksRecorded() == 4; }));
        EXPECT_EQ(rec.picturesGrabbed(), 1);
        // Then a grab is pending when the recording stops: the stop answers it.
        rec.audioFrame(nullptr, 0, 0);
        QThread::msleep(20);
    }
    const auto pictures = mediatest::decodeVideo(path, 64, 48);
    ASSERT_EQ(pictures.size(), 3u); // blocks 0, 2 and the stopped 4 (last picture again)
    for (const auto &p : pictures) {
        EXPECT_GT(p[size_t(22 * 64 + 32)], 120) << "pointer";   // green is bright in Y
        EXPECT_LT(p[size_t(40 * 64 + 10)], 40) << "background";
    }
}

TEST(NewRecording, FactoryRecorderIsDeletedOnTheGuiThread)
{
    QTemporaryDir dir;
    Window w(32, 32, Qt::white);
    ServiceFactory f;
    addRecordingServices(f, [&] { return &w.window; }, [&] { return dir.path(); }, paintWindow);
    std::shared_ptr<IRecorder> rec = f.createRecorder("Cy/cy@example.org");
    ASSERT_TRUE(rec);
    std::weak_ptr<IRecorder> watch = rec;
    std::thread other([r = std::move(rec)]() mutable { r.reset(); });
    other.join();
    EXPECT_TRUE(spinUntil([&] { return QDir(dir.path() + "/My Brevonix Recordings").entryList(QDir::Files).size() == 1; }));
    EXPECT_TRUE(watch.expired());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
