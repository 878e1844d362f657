#pragma once
// Records a running conference into one MP4 file: the conference window with
// the mouse pointer drawn in, at 12.5 pictures per second, and the sound of
// all members mixed with the own microphone. The own microphone paces it:
// every 640-sample block moves the recording on by one audio block and every
// second block also by one picture.

#include "engine/services/RecordingServices.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AVI;
class AudioMixer;
class QQuickWindow;

class NewRecording : public QThread, public IRecorder
{
    Q_OBJECT

public:
    static constexpr int kBlockSamples = 640;
    // Takes the window's rendered picture on the GUI thread; the default is
    // QQuickWindow::grabWindow (platforms without one install their own).
    using GrabFunction = std::function<QImage(QQuickWindow *)>;

    // GUI thread. `window` is the conference window; `saveDir` the folder
    // below which "My Brevonix Recordings" lies (the documents folder when
    // empty). Creates the folder, forms a file name that names no existing
    // file, and starts recording.
    NewRecording(const QString &name, QQuickWindow *window, const QString &saveDir = QString(),
                 GrabFunction grab = GrabFunction());
    // Stops the thread and finishes the file. Runs on the GUI thread.
    ~NewRecording() override;

    // From the audio threads: 16-bit mono samples at 16 kHz; `source` 0 the
    // own microphone (also when `data` is null: the block still counts),
    // 1..99 a member's slot.
    void audioFrame(unsigned char *data, int length, int source) override;

    static QString recordingsPath(const QString &saveDir);
    // The file name (without folder) of the recording started last.
    static QString lastFileName();
    // "yyyy-MM-dd_hh-mm-ss" + "_" + the cleaned name (or "_all-in-one") + ".mp4".
    static QString fileNameFor(const QString &name, const QDateTime &when);

    QString filePath() const { return m_path; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // True once the thread counts own microphone blocks (earlier ones are dropped).
    bool isRecording() const { return m_ready.load(); }
    int64_t blocksRecorded() const { return m_blocks.load(); }
    int64_t picturesGrabbed() const { return m_grabs.load(); }
    // True while the thread waits for the GUI thread's picture.
    bool grabPending() const
    {
        std::lock_guard<std::mutex> lock(m_grabMutex);
        return m_grabPending;
    }

public slots:
    // GUI thread: takes the window's picture and the pointer for the
    // recording thread that asked for it.
    void grabVideoFrame();

protected:
    void run() override;

private:
    bool waitForBlock();
    bool tryTakeBlock();
    void recordBlock(bool newPicture);
    bool grabOnGuiThread();
    void drawCursor();
    void convertFrame();

    const QPointer<QQuickWindow> m_window;
    const GrabFunction m_grab;
    QString m_path;
    int m_width = 0;
    int m_height = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<int64_t> m_blocks{0};
    std::atomic<int64_t> m_grabs{0};

    // The writer and mixer exist while the thread runs; audioFrame reads the
    // mixer pointer under m_mixerMutex (the mixer has its own lock).
    std::shared_ptr<AVI> m_avi;
    std::shared_ptr<AudioMixer> m_mixer;
    std::mutex m_mixerMutex; // guards m_mixer (the pointer only)

    std::mutex m_blockMutex; // guards m_pendingBlocks
    std::condition_variable m_blockCv;
    int64_t m_pendingBlocks = 0; // own microphone blocks not yet recorded

    std::mutex m_mutex; // the recorder mutex: one block at a time

    // Hand-over of one grab from the GUI thread. The recording thread waits
    // for it (or for the stop); the destructor never waits on m_mutex.
    mutable std::mutex m_grabMutex; // guards everything below up to m_buffer
    std::condition_variable m_grabCv;
    bool m_grabPending = false;
    bool m_grabDone = false;
    QImage m_grabImage;       // the last picture of the window
    QImage m_cursorImage;     // the window cursor's own picture, if any
    QPoint m_cursorHotSpot;
    QPoint m_cursorInWindow;  // pointer position in window coordinates
    bool m_cursorInside = false;

    std::vector<unsigned char> m_buffer; // one I420 picture of the recording size
    std::vector<short> m_audio;          // one mixed block
};
