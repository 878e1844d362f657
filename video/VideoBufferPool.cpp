/*
 * Moves buffers between the pool's free list, which holds no references, and handles, which hold
 * one each. Dropping the last reference sends a buffer through internalRelease(), which returns it
 * to the list or destroys it. The mutex guards the list alone; the reference count and the deleted
 * mark are atomic.
 */
#include "VideoBufferPool.h"

#include <utility>

VideoBufferPool::VideoBuffer::VideoBuffer(const QByteArray &data, int bytesPerLine, QSize size,
                                          QWeakPointer<VideoBufferPool> pool)
    : QAbstractVideoBuffer(NoHandle),
      m_data(data),
      m_byteCount(data.size()),
      m_bytesPerLine(bytesPerLine),
      m_size(size),
      m_pool(std::move(pool))
{
}

VideoBufferPool::VideoBuffer::~VideoBuffer() = default;

uchar *VideoBufferPool::VideoBuffer::map(MapMode mode, int *numBytes, int *bytesPerLine)
{
    // A second map() before unmap() gets null, as does an empty buffer.
    if (m_mapMode != NotMapped || mode == NotMapped || m_data.isEmpty())
        return nullptr;
    m_mapMode = mode;
    if (numBytes)
        *numBytes = m_data.size();
    if (bytesPerLine)
        *bytesPerLine = m_bytesPerLine;
    return reinterpret_cast<uchar *>(m_data.data());
}

void VideoBufferPool::VideoBuffer::release()
{
    // acq_rel: whoever drops the last reference sees every write made under
    // the others before it reuses or destroys the buffer.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        internalRelease();
}

void VideoBufferPool::VideoBuffer::internalRelease()
{
    if (isDeleted()) {
        delete this;
        return;
    }
    // The strong reference keeps the pool alive during giveBack(). Once listed, the buffer may be
    // dequeued by another thread, so nothing here touches it afterwards.
    if (QSharedPointer<VideoBufferPool> pool = m_pool.toStrongRef()) {
        pool->giveBack(this);
        return;
    }
    delete this;
}

void VideoBufferPool::VideoBufferHandle::reset(VideoBuffer *buffer)
{
    // The new reference is taken before the old one is dropped: resetting to the buffer already
    // held goes 1, 2, 1 and never reaches 0, which would free it.
    if (buffer)
        buffer->addRef();
    VideoBuffer *old = std::exchange(m_buffer, buffer);
    if (old)
        old->release();
}

VideoBufferPool::VideoBuffer *VideoBufferPool::VideoBufferHandle::getLocked() const
{
    if (m_buffer)
        m_buffer->addRef();
    return m_buffer;
}

void VideoBufferPool::VideoBufferHandle::deleteBuffer()
{
    if (!m_buffer)
        return;
    // Marked first, because the reset may drop the last reference, and internalRelease() reads the
    // mark then.
    m_buffer->markDeleted();
    reset(nullptr);
}

VideoBufferPool::~VideoBufferPool()
{
    clear();
}

VideoBufferPool::VideoBufferHandle VideoBufferPool::dequeue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty())
        return VideoBufferHandle();
    VideoBuffer *buffer = m_free.front();
    m_free.pop_front();
    return VideoBufferHandle(buffer);
}

void VideoBufferPool::clear()
{
    std::deque<VideoBuffer *> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone.swap(m_free);
    }
    // Free buffers hold no reference, so nothing else can reach them.
    for (VideoBuffer *buffer : gone) {
        buffer->markDeleted();
        delete buffer;
    }
}

int VideoBufferPool::freeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_free.size());
}

void VideoBufferPool::giveBack(VideoBuffer *buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(buffer);
}
