#pragma once
// Reference-counted frame buffers of one video item. A buffer goes back to its
// pool when its last reference is dropped, on whatever thread that happens
// (producer, GUI or render thread), or is destroyed when it was marked deleted
// or its pool is gone.

#include <QAbstractVideoBuffer>
#include <QByteArray>
#include <QMetaType>
#include <QSharedPointer>
#include <QSize>
#include <QWeakPointer>

#include <atomic>
#include <deque>
#include <mutex>

class VideoBufferPool
{
public:
    // A picture in memory (the byte array and its luma stride), as Qt's own
    // memory buffer holds it; Qt does not export that class.
    class VideoBuffer : public QAbstractVideoBuffer
    {
    public:
        VideoBuffer(const QByteArray &data, int bytesPerLine, QSize size, QWeakPointer<VideoBufferPool> pool);
        ~VideoBuffer() override;
        // Drops one reference (the one a QVideoFrame holds, too).
        void release() override;
        MapMode mapMode() const override { return m_mapMode; }
        uchar *map(MapMode mode, int *numBytes, int *bytesPerLine) override;
        void unmap() override { m_mapMode = NotMapped; }

        int byteCount() const { return m_byteCount; }
        // For readers that hold a reference and do not map it.
        const uchar *constData() const { return reinterpret_cast<const uchar *>(m_data.constData()); }
        int bytesPerLine() const { return m_bytesPerLine; }
        QSize size() const { return m_size; }
        void addRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
        void markDeleted() { m_deleted.store(true, std::memory_order_release); }
        bool isDeleted() const { return m_deleted.load(std::memory_order_acquire); }

    private:
        void internalRelease();

        QByteArray m_data;
        MapMode m_mapMode = NotMapped;
        int m_byteCount;
        int m_bytesPerLine;
        QSize m_size;
        std::atomic<bool> m_deleted{false};
        std::atomic<int> m_refCount{0};
        QWeakPointer<VideoBufferPool> m_pool;
    };

    // Holds one reference to a buffer (or none).
    class VideoBufferHandle
    {
    public:
        VideoBufferHandle() = default;
        explicit VideoBufferHandle(VideoBuffer *buffer) { reset(buffer); }
        VideoBufferHandle(const VideoBufferHandle &other) { reset(other.m_buffer); }
        VideoBufferHandle &operator=(const VideoBufferHandle &other)
        {
            reset(other.m_buffer);
            return *this;
        }
        ~VideoBufferHandle() { reset(nullptr); }

        void reset(VideoBuffer *buffer);
        VideoBuffer *get() const { return m_buffer; }
        explicit operator bool() const { return m_buffer != nullptr; }
        // The buffer with one more reference, which the caller must drop
        // (handing it to a QVideoFrame does that).
        VideoBuffer *getLocked() const;
        // Marks the buffer deleted and lets go of it; it is destroyed when its
        // last reference goes instead of returning to the pool.
        void deleteBuffer();

    private:
        VideoBuffer *m_buffer = nullptr;
    };

    VideoBufferPool() = default;
    ~VideoBufferPool();
    VideoBufferPool(const VideoBufferPool &) = delete;
    VideoBufferPool &operator=(const VideoBufferPool &) = delete;

    // The oldest free buffer, or an empty handle.
    VideoBufferHandle dequeue();
    // Destroys every free buffer.
    void clear();
    int freeCount() const;

private:
    void giveBack(VideoBuffer *buffer);

    mutable std::mutex m_mutex;          // guards m_free
    std::deque<VideoBuffer *> m_free;    // first in, first out
};

Q_DECLARE_METATYPE(VideoBufferPool::VideoBufferHandle)
