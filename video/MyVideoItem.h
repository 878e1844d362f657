#pragma once
// The QML element that shows one picture stream (own preview, a member's
// video, the sharing picture). Producers on any thread hand it I420 pictures
// with newYuvData; the item copies each into a pooled buffer and presents it
// to the video surface of the QML VideoOutput on its own (GUI) thread. The
// tile state setters may be called from any thread.

#include "VideoBufferPool.h"
#include "VideoItemRegistry.h"

#include <QAbstractVideoSurface>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QSize>
#include <QString>

#include <atomic>
#include <mutex>

class MyVideoItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int vidID READ vidID WRITE setVidID NOTIFY vidIDChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(int num READ num NOTIFY numChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QSize vidSize READ vidSize NOTIFY vidSizeChanged)
    Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY hasVideoChanged)
    Q_PROPERTY(int quality READ quality NOTIFY qualityChanged)
    Q_PROPERTY(bool voiceActivity READ voiceActivity NOTIFY voiceActivityChanged)
    Q_PROPERTY(QImage cursorImage READ cursorImage NOTIFY cursorImageChanged)
    Q_PROPERTY(QPointF cursorPos READ cursorPos NOTIFY cursorPosChanged)
    Q_PROPERTY(QPointF cursorOffs READ cursorOffs NOTIFY cursorOffsChanged)
    Q_PROPERTY(QAbstractVideoSurface *videoSurface READ videoSurface WRITE setVideoSurface NOTIFY
                   videoSurfaceChanged)

public:
    explicit MyVideoItem(QQuickItem *parent = nullptr);
    ~MyVideoItem() override;

    // The QML module "MyVideo" 1.0: MyVideoItem and the FrameClock singleton.
    static void registerQmlTypes();

    int vidID() const { return m_vidID; }
    QString role() const { return m_role; }
    int num() const { return m_num; }
    QString name() const { return m_name; }
    QSize vidSize() const;
    bool hasVideo() const { return m_hasVideo; }
    int quality() const { return m_quality; }
    bool voiceActivity() const { return m_voiceActivity; }
    QImage cursorImage() const { return m_cursorImage; }
    QPointF cursorPos() const { return m_cursorPos; }
    QPointF cursorOffs() const { return m_cursorOffs; }
    QAbstractVideoSurface *videoSurface() const { return m_videoSurface; }

    // GUI thread.
    void setVidID(int id);
    void setRole(const QString &role);

    // Any thread: copies the I420 picture (Y w x h, then U and V w/2 x h/2,
    // no gaps) and shows it; nothing happens while the front is missing or
    // closing or no surface is attached. Sides outside 1..8192 are refused.
    void newYuvData(const char *picture, int width, int height);

    // Strides of a w-wide picture as held in a buffer.
    static int lumaStride(int width) { return (width + 3) & ~3; }
    static int chromaStride(int width) { return (lumaStride(width) / 2 + 3) & ~3; }

    Q_INVOKABLE void setQuality(int quality);
    Q_INVOKABLE void p_setQuality(int quality);
    Q_INVOKABLE void setVoiceActivity(bool state);
    Q_INVOKABLE void p_setVoiceActivity(bool state);
    Q_INVOKABLE void setHasVideo(bool state);
    Q_INVOKABLE void p_setHasVideo(bool state);
    Q_INVOKABLE void setName(QString name);
    Q_INVOKABLE void p_setName(QString name);
    Q_INVOKABLE void setNum(int num);
    Q_INVOKABLE void p_setNum(int num);
    Q_INVOKABLE void setCursorImage(QImage img);
    Q_INVOKABLE void p_setCursorImage(QImage img);
    Q_INVOKABLE void setCursorPos(QPointF pos);
    Q_INVOKABLE void p_setCursorPos(QPointF pos);
    Q_INVOKABLE void setCursorOffs(QPointF offs);
    Q_INVOKABLE void p_setCursorOffs(QPointF offs);
    Q_INVOKABLE void setVideoSurface(QAbstractVideoSurface *surface);
    Q_INVOKABLE void doUpdate(VideoBufferPool::VideoBufferHandle buffer);
    // Item's thread: shows the picture waiting since newYuvData, if any (the
    // frame clock calls it when the window's next frame is due).
    void presentPending();

    // For tests and diagnostics: buffers waiting in the item's pool.
    int freeBufferCount() const { return m_pool->freeCount(); }

signals:
    void vidIDChanged(int vidID);
    void roleChanged(QString role);
    void nameChanged(QString name);
    void numChanged(int num);
    void vidSizeChanged(QSize size);
    void hasVideoChanged(bool state);
    void qualityChanged(int quality);
    void voiceActivityChanged(bool state);
    void cursorImageChanged(QImage img);
    void cursorPosChanged(QPointF pos);
    void cursorOffsChanged(QPointF offs);
    void videoSurfaceChanged(QAbstractVideoSurface *surface);
    // A picture went to the surface (for pictures drawn without it).
    void picturePresented(const VideoBufferPool::VideoBufferHandle &buffer);

private slots:
    void replayLastBuffer(QAbstractVideoSurface *surface);
    void resetReplayBuffer(bool videoActivated);

private:
    // Runs the p_ twin directly on the item's thread, queued from elsewhere.
    template <class T>
    void callTwin(void (MyVideoItem::*twin)(T), T value);

    int m_quality = -1;
    bool m_voiceActivity = false;
    bool m_hasVideo = false;
    QString m_name;
    int m_num = -1;
    QImage m_cursorImage;
    QPointF m_cursorPos{0, 0};
    QPointF m_cursorOffs{9, 1};
    QAbstractVideoSurface *m_videoSurface = nullptr;
    // Whether a surface is attached, for producer threads.
    std::atomic<bool> m_hasSurface{false};
    int m_vidID = -1;
    QString m_role;
    QSize m_vidSize{15, 9};  // guarded by m_bufferMutex: written by producers
    QSharedPointer<VideoBufferPool> m_pool;
    VideoBufferPool::VideoBufferHandle m_lastBuffer;
    // The picture handed in and not yet shown, and whether the frame clock
    // has been told of it.
    VideoBufferPool::VideoBufferHandle m_pending;
    bool m_presentQueued = false;
    mutable std::mutex m_bufferMutex;  // guards m_lastBuffer, m_pending, m_presentQueued and m_vidSize
};
