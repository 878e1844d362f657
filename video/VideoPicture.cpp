/*
 * Follows the output's source and turns its newest picture into an RGB image for the software
 * scene graph. Presented pictures are only stored and marked pending on arrival; updatePaintNode()
 * converts the latest one, halving it first for small tiles, and uploads a texture when the image
 * changed. A change of output, source or window leads back to followSource(), which drops the old
 * picture.
 */
#include "VideoPicture.h"

#include "ColorConv.h"
#include "ImageNodeTexture.h"
#include "MyVideoItem.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>

#include <algorithm>

VideoPicture::VideoPicture(QQuickItem *parent) : QQuickItem(parent) {}

VideoPicture::~VideoPicture() = default;

void VideoPicture::setOutput(QQuickItem *output)
{
    if (output == m_output)
        return;
    disconnect(m_outputConnection);
    m_output = output;
    // VideoOutput announces a new source with this signal.
    if (output && output->metaObject()->indexOfSignal("sourceChanged()") >= 0)
        m_outputConnection = connect(output, SIGNAL(sourceChanged()), this, SLOT(followSource()));
    followSource();
    emit outputChanged();
}

void VideoPicture::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        // The window is null when the item leaves its scene; drawing then stops and followSource()
        // lets go of the source.
        const QQuickWindow *window = value.window;
        m_drawing = window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        setFlag(ItemHasContents, m_drawing);
        followSource();
    }
    QQuickItem::itemChange(change, value);
}

void VideoPicture::followSource()
{
    MyVideoItem *source = nullptr;
    if (m_drawing && m_output)
        source = qobject_cast<MyVideoItem *>(m_output->property("source").value<QObject *>());
    if (source == m_source)
        return;
    disconnect(m_sourceConnection);
    m_source = source;
    // Drops the reference to the old source's buffer so that it can be reused. With the image null
    // as well, the next paint removes the node.
    m_picture.reset(nullptr);
    m_pending = false;
    m_image = QImage();
    m_imageChanged = true;
    if (source)
        m_sourceConnection = connect(source, &MyVideoItem::picturePresented, this, &VideoPicture::takePicture);
    update();
}

void VideoPicture::takePicture(const VideoBufferPool::VideoBufferHandle &buffer)
{
    // The copied handle holds a reference until the next picture replaces it, so pictures arriving
    // between two paints are never converted.
    m_picture = buffer;
    m_pending = true;
    update();
}

void VideoPicture::geometryChanged(const QRectF &now, const QRectF &before)
{
    QQuickItem::geometryChanged(now, before);
    // A larger tile needs the kept picture at more of its pixels.
    if (m_picture && !m_pending && halvingsNow() != m_halvings) {
        m_pending = true;
        update();
    }
}

int VideoPicture::halvings(QSize picture, QSizeF shown)
{
    int n = 0;
    // Both sides must still cover the shown size after the next halving. 1280x720 shown at 300x170
    // passes with 640x360 and 320x180 but not with 160x90, giving 2. The floor of 2 pixels leaves
    // each chroma plane at least one sample per side.
    while (n < 4 && (picture.width() >> (n + 1)) >= std::max(2.0, shown.width())
           && (picture.height() >> (n + 1)) >= std::max(2.0, shown.height()))
        ++n;
    return n;
}

int VideoPicture::halvingsNow() const
{
    // Item sizes are in logical pixels, so they are scaled to device pixels before the comparison.
    // The caller must make sure that m_picture holds a buffer.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return halvings(m_picture.get()->size(), size() * dpr);
}

void VideoPicture::convert()
{
    const VideoBufferPool::VideoBuffer *buffer = m_picture.get();
    QSize size = buffer->size();
    int ys = buffer->bytesPerLine();
    int cs = MyVideoItem::chromaStride(size.width());
    int cw = size.width() / 2;
    int ch = size.height() / 2;
    // The buffer as the item fills it: Y, then U and V of ch rows each.
    const size_t yBytes = size_t(ys) * size.height();
    // A buffer too small for its three planes is not read; the image converted before stays.
    if (yBytes + 2 * size_t(cs) * ch > size_t(buffer->byteCount()))
        return;
    const uchar *y = buffer->constData();
    const uchar *u = y + yBytes;
    const uchar *v = u + (size_t(cs) * size.height()) / 2;
    m_halvings = halvingsNow();
    for (int i = 0; i < m_halvings; ++i) {
        // Planes packed back to back, Y then U then V.
        const QSize half(size.width() / 2, size.height() / 2);
        const int hcw = half.width() / 2, hch = half.height() / 2;
        // The two buffers alternate because each pass after the first reads the planes the pass
        // before it wrote. Resizing the one being read could move its data.
        std::vector<unsigned char> &out = m_halved[i % 2];
        out.resize(size_t(half.width()) * half.height() + 2 * size_t(hcw) * hch);
        unsigned char *oy = out.data();
        unsigned char *ou = oy + size_t(half.width()) * half.height();
        unsigned char *ov = ou + size_t(hcw) * hch;
        halvePlane(oy, half.width(), y, ys, half.width(), half.height());
        halvePlane(ou, hcw, u, cs, hcw, hch);
        halvePlane(ov, hcw, v, cs, hcw, hch);
        // The output becomes the next input, now with strides equal to the plane widths: after two
        // passes 1280x720 is 320x180 with chroma planes of 160x90.
        y = oy, u = ou, v = ov;
        size = half, ys = half.width(), cs = hcw, cw = hcw, ch = hch;
    }
    // While another QImage shares the pixels, bits() would first copy them all just to be
    // overwritten, so a new image is made instead.
    if (m_image.size() != size || !m_image.isDetached())
        m_image = QImage(size, QImage::Format_RGB32);
    colorConvYUV420toRGB32(reinterpret_cast<uint32_t *>(m_image.bits()), m_image.bytesPerLine(), y, ys, u, v, cs,
                           cw, ch, size.width(), size.height());
    m_imageChanged = true;
}

QSGNode *VideoPicture::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // Converting here is free of races with takePicture(), since Qt blocks the GUI thread during
    // this call.
    if (m_pending && m_picture)
        convert();
    m_pending = false;
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture, so the image is uploaded even if unchanged, as when the item
        // regains a size after being empty.
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        replaceNodeTexture(node, window()->createTextureFromImage(m_image));
        m_imageChanged = false;
    }
    node->setRect(boundingRect());
    // The source is the whole image in its own, perhaps halved, pixels; the node stretches it over
    // the item.
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(m_image.size())));
    return node;
}
