/*
 * Opens a camera, lets it deliver frames to a VidCapSurface and converts the newest one into
 * m_buffer when asked. Init has to succeed before Get can return a picture, and Exit stops the
 * delivery and frees the buffer. The picture handed out by Get stays the object's own: a later Get
 * overwrites it, and a change of capture size or Exit invalidates the pointer.
 */
#include "QtVideoIn.h"

#include "ColorConv.h"

#include <QDebug>
#include <QVideoSurfaceFormat>

namespace {
constexpr int kMaxSide = 8192;

QString formatName(QVideoFrame::PixelFormat f)
{
    QString name;
    // The temporary QDebug writes its text to name by the end of this statement, so the prefix can
    // be tested right after it.
    QDebug(&name).noquote().nospace() << f;
    // Qt writes the enumerator, e.g. "Format_YUYV".
    if (name.startsWith(QLatin1String("Format_")))
        name.remove(0, 7);
    return name;
}

// 0 stands for a format without a converter here; convert then skips its row length check.
int bytesPerPixel(QVideoFrame::PixelFormat f)
{
    switch (f) {
    case QVideoFrame::Format_YUYV:
    case QVideoFrame::Format_UYVY:
        return 2;
    case QVideoFrame::Format_RGB24:
        return 3;
    case QVideoFrame::Format_RGB32:
    case QVideoFrame::Format_ARGB32:
        return 4;
    default:
        return 0;
    }
}
} // namespace

QtVideoIn::QtVideoIn() = default;

QtVideoIn::~QtVideoIn()
{
    m_surface.reset();
    m_camera.reset();
}

QStringList QtVideoIn::GetDevices()
{
    QStringList names;
    for (const QCameraInfo &info : QCameraInfo::availableCameras())
        names << info.description();
    return names;
}

QString QtVideoIn::GetCurrentDevice() const
{
    if (!m_camera || m_cameraInfo.isNull())
        return QString();
    return m_cameraInfo.description();
}

bool QtVideoIn::Init(int width, int height, float, const char *name)
{
    initColorLUT();
    if (m_camera)
        stopCamera();
    if (!openCamera(QString::fromUtf8(name ? name : ""), width, height))
        return false;
    auto surface = std::make_unique<VidCapSurface>();
    startCamera(surface.get());
    // The previous surface is freed only here, after openCamera has replaced the previous camera,
    // so that camera does not outlive its viewfinder.
    m_surface = std::move(surface);
    return true;
}

bool QtVideoIn::openCamera(const QString &name, int width, int height)
{
    QCameraInfo chosen;
    for (const QCameraInfo &info : QCameraInfo::availableCameras())
        if (info.description() == name) {
            chosen = info;
            break;
        }
    if (chosen.isNull())
        chosen = QCameraInfo::defaultCamera();
    if (chosen.isNull())
        return false;
    m_cameraInfo = chosen;
    m_camera = std::make_unique<QCamera>(chosen);
    // The supported resolutions can be asked for only once the camera is loaded.
    m_camera->load();
    const QList<QSize> sizes = m_camera->supportedViewfinderResolutions();
    qDebug() << "Resolutions:" << sizes;
    // Takes the first size that covers both sides: asked for 640 x 360 with 320 x 240, 640 x 480
    // and 1280 x 720 on offer, it picks 640 x 480. When none is large enough the camera keeps its
    // own setting.
    for (const QSize &s : sizes) {
        if (s.width() >= width && s.height() >= height) {
            qDebug() << "Resolution: " << s;
            QCameraViewfinderSettings settings = m_camera->viewfinderSettings();
            settings.setResolution(s);
            m_camera->setViewfinderSettings(settings);
            break;
        }
    }
    return true;
}

void QtVideoIn::startCamera(VidCapSurface *surface)
{
    if (!m_camera)
        return;
    m_camera->setViewfinder(surface);
    m_camera->start();
}

void QtVideoIn::stopCamera()
{
    if (m_camera)
        m_camera->stop();
}

bool QtVideoIn::cameraActive() const
{
    return m_camera && m_camera->status() == QCamera::ActiveStatus;
}

int QtVideoIn::Get(unsigned char **picture, int &width, int &height)
{
    if (!m_surface || !m_surface->isActive() || !m_surface->waitFrame(kFrameWaitMs))
        return 1;
    // Asked after the wait, so a camera that stopped meanwhile counts as a failure.
    if (!cameraActive())
        return 1;
    m_surface->withFrame([this](QVideoFrame &frame) {
        if (!frame.map(QAbstractVideoBuffer::ReadOnly))
            return;
        convert(frame);
        frame.unmap();
    });
    // Empty only until the first conversion, or after Exit. A frame that cannot be mapped or is
    // refused leaves the buffer alone, so Get then succeeds with the earlier picture.
    if (m_buffer.empty())
        return 1;
    if (picture)
        *picture = m_buffer.data();
    width = m_captureW;
    height = m_captureH;
    return 0;
}

bool QtVideoIn::convert(const QVideoFrame &frame)
{
    const int w = frame.width(), h = frame.height();
    const QVideoFrame::PixelFormat f = frame.pixelFormat();
    const int bpp = bytesPerPixel(f);
    // The converters read rows of w pixels at the frame's row stride
    // (capture devices often pad rows); a frame that holds less, or an
    // absurd size, is refused and the previous picture stays.
    if (w < 2 || h < 2 || w > kMaxSide || h > kMaxSide)
        return false;
    const int stride = frame.bytesPerLine();
    // The last row may lack its padding. A 640 x 480 YUYV frame with a stride of 1344 needs 1344 *
    // 479 + 1280 = 645,056 bytes, not 1344 * 480.
    if (bpp && (stride < w * bpp || int64_t(frame.mappedBytes()) < int64_t(stride) * (h - 1) + int64_t(w) * bpp)) {
        if (!m_refusedWarned)
            qWarning() << "WARNING: camera frame refused:" << w << "x" << h << f << "bytes per line" << stride
                       << "mapped" << frame.mappedBytes();
        m_refusedWarned = true;
        return false;
    }
    m_refusedWarned = false;
    // The empty test matters after Exit, which frees the buffer but keeps the capture size;
    // without it a restart at the same size would convert into no memory.
    if (m_buffer.empty() || w != m_captureW || h != m_captureH) {
        qDebug() << w << "x" << h << f << frame.bytesPerLine() << frame.mappedBytes();
        m_captureW = w;
        m_captureH = h;
        m_buffer.assign(size_t(w) * h * 3, 0);
        m_info = QStringLiteral("Capture Mode: %1 %2x%3").arg(formatName(f)).arg(w).arg(h);
    }
    const unsigned char *src = frame.bits();
    unsigned char *dst = m_buffer.data();
    switch (f) {
    case QVideoFrame::Format_YUYV:
        colorConvYUYVtoYUV420(dst, nullptr, src, w, h, stride);
        break;
    case QVideoFrame::Format_UYVY:
        colorConvUYVYtoYUV420(dst, nullptr, src, w, h, stride);
        break;
    case QVideoFrame::Format_RGB32:
    case QVideoFrame::Format_ARGB32:
        // Qt's 32-bit pixels are 0xAARRGGBB words, which lie in memory as B, G, R, A on a
        // little-endian machine, hence the BGR converter.
        colorConvBGR32toYUV420(dst, w, h, 0, 0, src, w, h, stride);
        break;
    case QVideoFrame::Format_RGB24:
        colorConvRGB24toYUV420(dst, w, h, 0, 0, src, w, h, stride);
        break;
    default:
        break;
    }
    return true;
}

// Keeps the camera and surface objects, so Init can be called again. Clearing alone would hold on
// to the memory, so shrink_to_fit asks for it to be given back.
void QtVideoIn::Exit()
{
    if (m_camera || m_surface) {
        if (m_surface)
            m_surface->stop();
        stopCamera();
        m_buffer.clear();
        m_buffer.shrink_to_fit();
    }
}
