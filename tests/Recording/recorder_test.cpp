// The conference recorder on the offscreen platform: file names, pacing by
// the own microphone, grabs on the GUI thread, stopping, the factory entry.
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

TEST(NewRecording, FileNamesAreDatedCleanAndBounded)
{
    // The last file name is static, shared by every recorder in the process, so this holds only
    // while no earlier test in the program has made one.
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
    // Each of these 400 characters takes two bytes in UTF-8, 800 in all, so a limit counted in
    // characters could still exceed the 160 bytes checked below.
    const QString longName = NewRecording::fileNameFor(QString(400, QChar(0x00e9)), when);
    EXPECT_LE(longName.toUtf8().size(), 160);
    EXPECT_TRUE(longName.endsWith(".mp4"));
    EXPECT_EQ(NewRecording::recordingsPath("/x/y"), "/x/y/My Brevonix Recordings/");
}

TEST(NewRecording, PendingBlocksAreRecordedWithOneGrab)
{
    QTemporaryDir dir;
    Window w(64, 48, QColor(20, 20, 20));
    // The helper's recorder is destroyed as it returns, with the fifth block's grab still pending,
    // so the file is read only after recording has stopped.
    const std::string path = recordPendingBlocks(w.window, dir.path());
    ASSERT_FALSE(path.empty());
    const auto streams = mediatest::readPackets(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].packets, 3); // blocks 0, 2 and the stopped 4 (last picture again)
    EXPECT_TRUE(streams[0].dtsIncreasing && streams[1].dtsIncreasing);
}

TEST(NewRecording, FactoryRecorderIsDeletedOnTheGuiThread)
{
    QTemporaryDir dir;
    Window w(32, 32, Qt::white);
    ServiceFactory f;
    // The lambdas hold references to the window and folder, so both are declared before the
    // factory and outlive it.
    addRecordingServices(f, [&] { return &w.window; }, [&] { return dir.path(); }, paintWindow);
    std::shared_ptr<IRecorder> rec = f.createRecorder("Cy/cy@example.org");
    ASSERT_TRUE(rec);
    std::weak_ptr<IRecorder> watch = rec;
    // The thread takes over rec's reference, so the release happens off the GUI thread; the weak
    // pointer does not keep the recorder alive.
    std::thread other([r = std::move(rec)]() mutable { r.reset(); });
    other.join();
    EXPECT_TRUE(spinUntil([&] { return QDir(dir.path() + "/My Brevonix Recordings").entryList(QDir::Files).size() == 1; }));
    EXPECT_TRUE(watch.expired());
}

} // namespace

RECORDER_TEST_MAIN()
