#pragma once
// The camera's viewfinder: keeps only the newest frame and wakes the reader.

#include <QAbstractVideoSurface>
#include <QVideoFrame>

#include "Semaphore.h"

#include <mutex>

class VidCapSurface : public QAbstractVideoSurface
{
public:

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    QVideoSurfaceFormat nearestFormat(const QVideoSurfaceFormat &format) const override;
    bool start(const QVideoSurfaceFormat &format) override;
    void stop() override;
    bool present(const QVideoFrame &frame) override;

    // Waits up to timeoutMs for a presented frame; false when none came.
    bool waitFrame(int timeoutMs);
    // Runs fn(frame) on the kept frame under the mutex; false without one.
    template <class F>
    bool withFrame(F &&fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_frame.isValid())
            return false;
        fn(m_frame);
        return true;
    }

private:
    Semaphore m_presented;   // one release per presented frame
    std::mutex m_mutex;      // guards m_frame
    QVideoFrame m_frame;     // the newest frame, or invalid
};
