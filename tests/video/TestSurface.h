/*
 * Records each presented frame in arrival order and counts starts, so tests can compare pictures
 * afterwards.
 */
#pragma once
// A video surface that keeps what it is shown, as a QML VideoOutput would.

#include <QAbstractVideoSurface>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <vector>

class TestSurface : public QAbstractVideoSurface
{
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override
    {
        // Only frames in plain memory are offered, not GPU handles.
        if (type != QAbstractVideoBuffer::NoHandle)
            return {};
        return {QVideoFrame::Format_YUV420P};
    }
    bool start(const QVideoSurfaceFormat &format) override
    {
        ++starts;
        return QAbstractVideoSurface::start(format);
    }
    bool present(const QVideoFrame &frame) override
    {
        // The copy shares the frame's buffer, keeping it referenced until the vector is cleared.
        frames.push_back(frame);
        return true;
    }
    int starts = 0;
    std::vector<QVideoFrame> frames;
};
