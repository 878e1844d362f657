// Shared by the recorder tests: a window on the offscreen platform, the
// picture it would show, sound blocks and the GUI-thread wait.
#pragma once

#include "Recording/NewRecording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rectest {


inline std::vector<short> toneBlock(int index, double amplitude)
{
    std::vector<short> b(640);
    for (int i = 0; i < 640; ++i)
        b[size_t(i)] = short(amplitude * std::sin(2 * M_PI * 500.0 * (index * 640 + i) / 16000.0));
    return b;
}

// Runs the GUI thread's events until `done` or a generous bound (a stuck
// recorder fails the test instead of hanging it).
template <typename F>
inline bool spinUntil(F done)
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
inline QImage paintWindow(QQuickWindow *w)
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
inline void feed(NewRecording &rec, int blocks, int first = 0)
{
    for (int b = first; b < first + blocks; ++b) {
        std::vector<short> member = toneBlock(b, 8000);
        rec.audioFrame(reinterpret_cast<unsigned char *>(member.data()), 1280, 3);
        rec.audioFrame(nullptr, 0, 0); // muted own microphone still paces
        ASSERT_TRUE(spinUntil([&] { return rec.blocksRecorded() == b + 1; })) << b;
    }
}

// Records five blocks: four handed over while the GUI thread is busy (the
// first waits for its grab, the other three follow without grabbing), then
// one whose grab is still pending when the recording stops. The file's path,
// empty when the recorder did not behave so.
inline std::string recordPendingBlocks(QQuickWindow &window, const QString &folder)
{
    NewRecording rec("", &window, folder, paintWindow);
    const std::string path = rec.filePath().toStdString();
    EXPECT_TRUE(rec.filePath().endsWith("_all-in-one.mp4"));
    if (!spinUntil([&] { return rec.isRecording(); }))
        return {};
    for (int i = 0; i < 4; ++i)
        rec.audioFrame(nullptr, 0, 0);
    QThread::msleep(50);
    if (!spinUntil([&] { return rec.blocksRecorded() == 4; }))
        return {};
    EXPECT_EQ(rec.picturesGrabbed(), 1);
    rec.audioFrame(nullptr, 0, 0);
    // The GUI thread stays busy until the fifth block waits for its grab.
    QElapsedTimer waited;
    waited.start();
    while (!rec.grabPending() && waited.elapsed() < 20000)
        QThread::msleep(1);
    if (!rec.grabPending())
        return {};
    return path;
}

// The test programs' main: an offscreen GUI application for the recorder.
#define RECORDER_TEST_MAIN()                                                                                    \
    int main(int argc, char **argv)                                                                            \
    {                                                                                                          \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                               \
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);                                    \
        QGuiApplication app(argc, argv);                                                                       \
        ::testing::InitGoogleTest(&argc, argv);                                                                \
        return RUN_ALL_TESTS();                                                                                \
    }

} // namespace rectest
