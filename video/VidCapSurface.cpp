/*
 * Takes camera frames from Qt through present(), which stores the newest valid one under the mutex
 * and then releases a permit of m_presented. A reader takes a permit with waitFrame() and then
 * looks at the kept frame through withFrame().
 */
#include "VidCapSurface.h"

#include <QDebug>
#include <QVideoSurfaceFormat>


QList<QVideoFrame::PixelFormat> VidCapSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    return {QVideoFrame::Format_YUYV, QVideoFrame::Format_UYVY, QVideoFrame::Format_RGB24,
            QVideoFrame::Format_ARGB32, QVideoFrame::Format_RGB32};
}

QVideoSurfaceFormat VidCapSurface::nearestFormat(const QVideoSurfaceFormat &format) const
{
    qDebug() << format;
    return format;
}

bool VidCapSurface::start(const QVideoSurfaceFormat &format)
{
    qDebug().nospace() << format.frameSize() << ", " << format.pixelFormat();
    return QAbstractVideoSurface::start(format);
}

void VidCapSurface::stop()
{
    QAbstractVideoSurface::stop();
}

bool VidCapSurface::present(const QVideoFrame &frame)
{
    if (frame.isValid()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frame = frame;
        }
        // Released only after the frame is stored and the mutex dropped, so a woken reader finds
        // it in place.
        m_presented.release();
    }
    return true;
}

bool VidCapSurface::waitFrame(int timeoutMs)
{
    return m_presented.tryAcquireFor(timeoutMs);
}
