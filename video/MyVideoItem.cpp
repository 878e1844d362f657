/*
 * Moves each accepted picture from a producer thread to the video surface by way of a pooled
 * buffer. newYuvData copies the picture and parks it in m_pending, the frame clock later calls
 * presentPending, and doUpdate starts the surface if needed and presents. m_lastBuffer keeps the
 * newest picture so that replayLastBuffer can fill a surface attached later. m_bufferMutex guards
 * what producers share with the item's thread, while the registry mutex guards the global item
 * tables. The tile setters go through callTwin, so their fields change on the item's thread alone
 * and need no lock.
 */
#include "MyVideoItem.h"

#include "FrameClock.h"
#include "VideoPicture.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <cstring>

// Raw pointers indexed by vidID: setVidID fills an entry, and setVidID or the destructor clears
// it. An entry is null while no item holds that id.
std::atomic<MyVideoItem *> myvideoitem[MAX_NUM_VIDEO_ITEMS];
std::atomic<MyVideoItem *> myappitem{nullptr};

// Recursive, so a thread that already holds it may call setVidID or destroy an item without
// blocking itself. The destructor needs it too, so a thread that holds it while using a pointer
// from the tables keeps that item from being torn down.
std::recursive_mutex &videoItemRegistryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {
// Keeps the int arithmetic in newYuvData in range: 8192 x 8192 needs (8192 + 4096) * 8192 =
// 100,663,296 bytes.
constexpr int kMaxSide = 8192;

// Relative tolerance, and absolute near zero where a relative one means nothing.
bool fuzzyEqual(double a, double b)
{
    // With a = 0 and b = 1e-13 the relative test fails, because the smaller magnitude is 0, but
    // the difference passes as null and the two count as equal.
    return qFuzzyCompare(a, b) || qFuzzyIsNull(a - b);
}

bool fuzzyEqual(QPointF a, QPointF b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y());
}
} // namespace

MyVideoItem::MyVideoItem(QQuickItem *parent)
    : QQuickItem(parent), m_pool(QSharedPointer<VideoBufferPool>::create())
{
    // Qt can carry a handle through a queued signal or call only once its type is registered.
    qRegisterMetaType<VideoBufferPool::VideoBufferHandle>("VideoBufferPool::VideoBufferHandle");
    m_cursorImage = QImage(QStringLiteral(":/icons/cursor-hand.png"));
    emit cursorImageChanged(m_cursorImage);
    emit cursorOffsChanged(m_cursorOffs);
    connect(this, &MyVideoItem::videoSurfaceChanged, this, &MyVideoItem::replayLastBuffer);
    connect(this, &MyVideoItem::hasVideoChanged, this, &MyVideoItem::resetReplayBuffer);
}

// Takes the item out of the global tables before anything is released, so that a lookup under the
// registry mutex cannot find a half-destroyed item.
MyVideoItem::~MyVideoItem()
{
    {
        std::lock_guard<std::recursive_mutex> lock(videoItemRegistryMutex());
        for (auto &entry : myvideoitem) {
            // A failed exchange overwrites self with the entry's value, so it is set afresh for
            // each slot. Comparing first leaves alone a slot that another item has since taken.
            MyVideoItem *self = this;
            entry.compare_exchange_strong(self, nullptr);
        }
        MyVideoItem *self = this;
        myappitem.compare_exchange_strong(self, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_lastBuffer.deleteBuffer();
        m_pending.reset(nullptr);
    }
    // Comes after the two handles are let go, so that a buffer they give back to the pool is
    // cleared as well.
    m_pool->clear();
    // Buffers still held by a surface or a queued call find the pool gone
    // when they are released and destroy themselves.
    m_pool.reset();
}

void MyVideoItem::registerQmlTypes()
{
    qmlRegisterType<MyVideoItem>("MyVideo", 1, 0, "MyVideoItem");
    qmlRegisterType<VideoPicture>("MyVideo", 1, 0, "VideoPicture");
    qmlRegisterSingletonType<FrameClock>("MyVideo", 1, 0, "FrameClock", [](QQmlEngine *, QJSEngine *) -> QObject * {
        FrameClock *clock = FrameClock::instance();
        // Without this the QML engine would own the singleton and delete it along with itself,
        // although C++ code goes on using the same instance.
        QQmlEngine::setObjectOwnership(clock, QQmlEngine::CppOwnership);
        return clock;
    });
}

QSize MyVideoItem::vidSize() const
{
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    return m_vidSize;
}

// Moves the item between table slots under one lock. Going from 2 to 5 clears slot 2 only if it
// still holds this item, then takes slot 5 from whichever item was there. An id outside the table
// is kept and announced but not registered.
void MyVideoItem::setVidID(int id)
{
    if (id == m_vidID)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(videoItemRegistryMutex());
        if (m_vidID >= 0 && m_vidID < MAX_NUM_VIDEO_ITEMS) {
            MyVideoItem *self = this;
            myvideoitem[m_vidID].compare_exchange_strong(self, nullptr);
        }
        m_vidID = id;
        if (id >= 0 && id < MAX_NUM_VIDEO_ITEMS)
            myvideoitem[id].store(this);
    }
    emit vidIDChanged(id);
}

void MyVideoItem::setRole(const QString &role)
{
    // The role registers the item only while it has no id, so "APP" has to be set before any vidID
    // other than -1.
    if (role == QLatin1String("APP") && m_vidID == -1) {
        std::lock_guard<std::recursive_mutex> lock(videoItemRegistryMutex());
        myappitem.store(this);
    }
    m_role = role;
    emit roleChanged(role);
}

void MyVideoItem::newYuvData(const char *picture, int width, int height)
{
    // Reads the atomic flag rather than m_videoSurface, which belongs to the item's thread.
    if (!m_korvan || m_korvan->isClosing() || !m_hasSurface.load())
        return;
    if (!picture || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return;

    const QSize size(width, height);
    bool sizeChanged = false;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        if (m_vidSize != size) {
            m_vidSize = size;
            sizeChanged = true;
        }
    }
    // Emitted on the producer's thread and after the lock is released: a directly connected slot
    // may call vidSize(), which takes the same non-recursive mutex.
    if (sizeChanged)
        emit vidSizeChanged(size);

    // Rows are padded to multiples of 4 bytes. A width of 322 gives sy = 324 and sc = 164, where
    // the source rows have 322 and 161. The two chroma planes have half the rows each, so together
    // they take sc * height.
    const int sy = lumaStride(width);
    const int sc = chromaStride(width);
    const int total = sy * height + sc * height;

    VideoBufferPool::VideoBufferHandle handle;
    // Buffers of another size or layout are destroyed on the way, so after a size change the pool
    // empties itself of old ones. The loop ends at a fitting buffer or an empty pool.
    for (;;) {
        handle = m_pool->dequeue();
        if (!handle)
            break;
        VideoBufferPool::VideoBuffer *b = handle.get();
        if (b->size() == size && b->bytesPerLine() == sy && b->byteCount() == total)
            break;
        handle.deleteBuffer();
    }
    if (!handle)
        handle.reset(new VideoBufferPool::VideoBuffer(QByteArray(total, '\0'), sy, size, m_pool));

    VideoBufferPool::VideoBuffer *buffer = handle.get();
    int mappedBytes = 0;
    int mappedStride = 0;
    uchar *dst = buffer->map(QAbstractVideoBuffer::WriteOnly, &mappedBytes, &mappedStride);
    if (!dst || mappedBytes != total || mappedStride != sy) {
        if (dst)
            buffer->unmap();
        handle.deleteBuffer();
        return;
    }

    const int cw = width / 2;
    const int ch = height / 2;
    const auto *src = reinterpret_cast<const uchar *>(picture);
    const uchar *srcU = src + size_t(width) * height;
    const uchar *srcV = srcU + size_t(cw) * ch;
    uchar *dstU = dst + size_t(sy) * height;
    uchar *dstV = dstU + (size_t(sc) * height) / 2;
    // One copy does only when source and buffer have the same layout, as at 640 x 480. At width
    // 644 sc is 324 but cw is 322, so the planes go row by row.
    if (sy == width && sc == cw && height % 2 == 0) {
        std::memcpy(dst, src, size_t(width) * height + 2 * size_t(cw) * ch);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + size_t(y) * sy, src + size_t(y) * width, width);
        for (int y = 0; y < ch; ++y) {
            std::memcpy(dstU + size_t(y) * sc, srcU + size_t(y) * cw, cw);
            std::memcpy(dstV + size_t(y) * sc, srcV + size_t(y) * cw, cw);
        }
    }
    buffer->unmap();

    // One picture waits for the item's thread at most: a newer one takes
    // the place of one not shown yet, so a busy GUI thread sees only the
    // newest picture and the buffers in flight stay few.
    bool replaced = false;
    // Set only by the picture that finds no call outstanding. If three pictures arrive before the
    // frame, the first queues the call, the other two just replace m_pending, and two drops are
    // counted.
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_lastBuffer = handle;
        replaced = bool(m_pending);
        m_pending = handle;
        queue = !m_presentQueued;
        m_presentQueued = true;
    }
    if (replaced)
        mediadrops::add(mediadrops::kPictures);
    // Qt drops the queued call when the item is gone before it runs.
    if (queue)
        QMetaObject::invokeMethod(this, [this] { FrameClock::instance()->pictureArrived(this); },
                                  Qt::QueuedConnection);
}

// Clears the flag together with m_pending, so the next picture queues a new call. The lock is
// released before doUpdate, whose signal handlers may need it.
void MyVideoItem::presentPending()
{
    VideoBufferPool::VideoBufferHandle handle;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        handle = m_pending;
        m_pending.reset(nullptr);
        m_presentQueued = false;
    }
    doUpdate(handle);
}

void MyVideoItem::doUpdate(VideoBufferPool::VideoBufferHandle handle)
{
    if (!m_videoSurface || !handle)
        return;
    VideoBufferPool::VideoBuffer *buffer = handle.get();
    const QVideoSurfaceFormat current = m_videoSurface->surfaceFormat();
    // A surface runs with one fixed format and size, so a picture of another size, or a surface
    // not yet started, needs a stop and a new start. If the start fails, this picture is not
    // presented.
    if (!current.isValid() || current.pixelFormat() != QVideoFrame::Format_YUV420P ||
        current.frameSize() != buffer->size()) {
        if (m_videoSurface->isActive())
            m_videoSurface->stop();
        QVideoSurfaceFormat format(buffer->size(), QVideoFrame::Format_YUV420P,
                                   QAbstractVideoBuffer::NoHandle);
        if (!m_videoSurface->start(format))
            return;
    }
    if (m_videoSurface->isActive()) {
        // A software scene graph cannot draw the output's frames (the
        // output's picture items draw them); the started surface still gives
        // the output its shape.
        const QQuickWindow *w = window();
        if (!w || w->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            // The frame holds one reference until the surface lets it go.
            QVideoFrame frame(handle.getLocked(), buffer->size(), QVideoFrame::Format_YUV420P);
            m_videoSurface->present(frame);
        }
        emit picturePresented(handle);
    }
}

void MyVideoItem::setVideoSurface(QAbstractVideoSurface *surface)
{
    if (surface == m_videoSurface)
        return;
    m_videoSurface = surface;
    // Both members are set before the signal, because replayLastBuffer runs from it. With a null
    // surface newYuvData turns pictures away from here on.
    m_hasSurface.store(surface != nullptr);
    emit videoSurfaceChanged(surface);
}

// Shows the last picture on a newly attached surface, which would otherwise stay empty until the
// producer sends another. The call is queued so that the other handlers of the surface change
// finish first, and the captured handle keeps the buffer alive until then.
void MyVideoItem::replayLastBuffer(QAbstractVideoSurface *surface)
{
    if (!surface)
        return;
    VideoBufferPool::VideoBufferHandle last;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        last = m_lastBuffer;
    }
    if (last)
        QMetaObject::invokeMethod(this, [this, last] { doUpdate(last); }, Qt::QueuedConnection);
}

// Once the video is off, a surface attached later must not show its last picture.
void MyVideoItem::resetReplayBuffer(bool videoActivated)
{
    if (videoActivated)
        return;
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    m_lastBuffer.reset(nullptr);
}

// From another thread the setter returns before the field changes, so a getter called right after
// it may still give the old value. Calls from one thread keep their order.
template <class T>
void MyVideoItem::callTwin(void (MyVideoItem::*twin)(T), T value)
{
    if (QThread::currentThread() == thread())
        (this->*twin)(std::move(value));
    else
        QMetaObject::invokeMethod(this, [this, twin, value] { (this->*twin)(value); }, Qt::QueuedConnection);
}

void MyVideoItem::setQuality(int quality) { callTwin(&MyVideoItem::p_setQuality, quality); }
void MyVideoItem::setVoiceActivity(bool state) { callTwin(&MyVideoItem::p_setVoiceActivity, state); }
void MyVideoItem::setHasVideo(bool state) { callTwin(&MyVideoItem::p_setHasVideo, state); }
void MyVideoItem::setName(QString name) { callTwin(&MyVideoItem::p_setName, std::move(name)); }
void MyVideoItem::setNum(int num) { callTwin(&MyVideoItem::p_setNum, num); }
void MyVideoItem::setCursorImage(QImage img) { callTwin(&MyVideoItem::p_setCursorImage, std::move(img)); }
void MyVideoItem::setCursorPos(QPointF pos) { callTwin(&MyVideoItem::p_setCursorPos, pos); }
void MyVideoItem::setCursorOffs(QPointF offs) { callTwin(&MyVideoItem::p_setCursorOffs, offs); }

namespace {
// Stores a tile value and announces it only when it changed.
template <class T, class Equal>
void storeIfChanged(MyVideoItem *item, T &field, T value, void (MyVideoItem::*changed)(T), Equal equal)
{
    if (equal(field, value))
        return;
    // Stored before the signal, so a handler that reads the property sees the new value.
    field = value;
    emit(item->*changed)(value);
}

template <class T>
void storeIfChanged(MyVideoItem *item, T &field, T value, void (MyVideoItem::*changed)(T))
{
    storeIfChanged(item, field, std::move(value), changed, [](const T &a, const T &b) { return a == b; });
}
} // namespace

// The p_ twins write their fields without a lock and must run on the item's thread; other threads
// use the setters above.
void MyVideoItem::p_setQuality(int quality) { storeIfChanged(this, m_quality, quality, &MyVideoItem::qualityChanged); }
void MyVideoItem::p_setVoiceActivity(bool state)
{
    storeIfChanged(this, m_voiceActivity, state, &MyVideoItem::voiceActivityChanged);
}
void MyVideoItem::p_setHasVideo(bool state) { storeIfChanged(this, m_hasVideo, state, &MyVideoItem::hasVideoChanged); }
void MyVideoItem::p_setName(QString name) { storeIfChanged(this, m_name, std::move(name), &MyVideoItem::nameChanged); }
void MyVideoItem::p_setNum(int num) { storeIfChanged(this, m_num, num, &MyVideoItem::numChanged); }
void MyVideoItem::p_setCursorImage(QImage img)
{
    storeIfChanged(this, m_cursorImage, std::move(img), &MyVideoItem::cursorImageChanged);
}
void MyVideoItem::p_setCursorPos(QPointF pos)
{
    storeIfChanged(this, m_cursorPos, pos, &MyVideoItem::cursorPosChanged,
                   [](QPointF a, QPointF b) { return fuzzyEqual(a, b); });
}
void MyVideoItem::p_setCursorOffs(QPointF offs)
{
    storeIfChanged(this, m_cursorOffs, offs, &MyVideoItem::cursorOffsChanged,
                   [](QPointF a, QPointF b) { return fuzzyEqual(a, b); });
}
