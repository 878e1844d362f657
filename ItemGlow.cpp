/*
 * Draws a blurred picture of another item. Changes to the source or to a property go through
 * scheduleGrab, which merges them into one delayed grab; the grab finishes later, its picture goes
 * through glowOf, and update() asks the scene graph to call updatePaintNode. The result is kept in
 * m_effect together with the radius it was made with, and m_effectChanged tells the paint step
 * that a new texture is due.
 */
#include "ItemGlow.h"

#include "video/ImageNodeTexture.h"

#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QtQml>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// One box pass of half-width h along rows (step 1) or columns (step w) of a
// w x h plane, with nothing beyond its edges.
void boxPass(std::vector<float> &plane, int w, int h, int half, bool rows)
{
    const int n = rows ? w : h, lines = rows ? h : w;
    const size_t step = rows ? 1 : size_t(w), next = rows ? size_t(w) : 1;
    const float scale = 1.0f / float(2 * half + 1);
    // The results overwrite the plane, so the window sums need a copy of the line's old values.
    std::vector<float> line(static_cast<size_t>(n));
    for (int l = 0; l < lines; ++l) {
        float *p = plane.data() + size_t(l) * next;
        for (int i = 0; i < n; ++i)
            line[size_t(i)] = p[size_t(i) * step];
        float sum = 0;
        for (int i = 0; i < std::min(half, n); ++i)
            sum += line[size_t(i)];
        for (int i = 0; i < n; ++i) {
            if (i + half < n)
                sum += line[size_t(i + half)];
            if (i - half - 1 >= 0)
                sum -= line[size_t(i - half - 1)];
            p[size_t(i) * step] = sum * scale;
        }
    }
}

void blur(std::vector<float> &plane, int w, int h, int half)
{
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(plane, w, h, half, true);
        boxPass(plane, w, h, half, false);
    }
}
} // namespace

ItemGlow::ItemGlow(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode.
    setFlag(ItemHasContents);
}

void ItemGlow::qmlRegisterType()
{
    ::qmlRegisterType<ItemGlow>("ItemGlow", 1, 0, "ItemGlow");
}

void ItemGlow::setSource(QQuickItem *source)
{
    if (source == m_source)
        return;
    // Otherwise the former source would go on triggering grabs.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &QQuickItem::widthChanged, this, &ItemGlow::scheduleGrab);
        connect(source, &QQuickItem::heightChanged, this, &ItemGlow::scheduleGrab);
        connect(source, &QQuickItem::visibleChanged, this, &ItemGlow::scheduleGrab);
        // A picture item tells when it has loaded a new picture.
        const QMetaObject *meta = source->metaObject();
        // Looked up by its text at run time, so the source may be of a type without this signal;
        // the index is then -1 and nothing is connected.
        const int status = meta->indexOfSignal("statusChanged(QQuickImageBase::Status)");
        if (status >= 0)
            connect(source, meta->method(status), this,
                    metaObject()->method(metaObject()->indexOfSlot("scheduleGrab()")));
    }
    scheduleGrab();
    emit sourceChanged();
}

void ItemGlow::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    scheduleGrab();
    emit radiusChanged();
}

void ItemGlow::setSpread(qreal spread)
{
    if (qFuzzyCompare(spread, m_spread))
        return;
    m_spread = spread;
    scheduleGrab();
    emit spreadChanged();
}

void ItemGlow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    scheduleGrab();
    emit colorChanged();
}

void ItemGlow::componentComplete()
{
    QQuickItem::componentComplete();
    // Setters that ran while QML was still building the item were ignored by scheduleGrab, so the
    // first grab is asked for here.
    scheduleGrab();
}

void ItemGlow::scheduleGrab()
{
    // Pictures (SVG icons) of the source load after it is laid out: the
    // picture is taken a little later, once for a burst of changes.
    if (m_grabQueued || !isComponentComplete())
        return;
    m_grabQueued = true;
    QTimer::singleShot(50, this, &ItemGlow::grab);
}

void ItemGlow::grab()
{
    // Cleared before the early returns; otherwise one skipped grab would block all later ones.
    m_grabQueued = false;
    if (!m_source || !m_source->isVisible() || m_source->width() < 1 || m_source->height() < 1 || !window())
        return;
    // Pictures are taken only in a shown window: until then, wait for it.
    if (!window()->isVisible()) {
        // Kept as a member so that repeated grabs on a hidden window do not add further
        // connections.
        if (!m_windowShown)
            m_windowShown = connect(window(), &QWindow::visibleChanged, this, [this](bool visible) {
                if (!visible)
                    return;
                disconnect(m_windowShown);
                m_windowShown = {};
                scheduleGrab();
            });
        return;
    }
    m_grab = m_source->grabToImage();
    if (!m_grab)
        return;
    connect(m_grab.data(), &QQuickItemGrabResult::ready, this, [this, grab = m_grab] {
        // A newer grab has replaced this one, so its picture is out of date.
        if (grab != m_grab)
            return;
        const QImage picture = grab->image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_grab.reset();
        // Rounded up to whole pixels, since the margin is made of pixels: 8.2 becomes 9.
        m_effectRadius = int(std::ceil(m_radius));
        m_effect = glowOf(picture, m_effectRadius, m_spread, m_color);
        m_effectChanged = true;
        update();
    });
}

QImage ItemGlow::glowOf(const QImage &picture, int radius, qreal spread, const QColor &color)
{
    if (picture.isNull() || radius < 0)
        return QImage();
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The margin gives the blur room to run out: a 100 x 40 picture with radius 8 becomes 116 x
    // 56.
    const int w = src.width() + 2 * radius, h = src.height() + 2 * radius;
    // Gaussian deviation of a radius, as the shader effects take it; three
    // box passes of half-width about the deviation come close to it.
    const int half = std::max(1, int(std::lround((radius + 1) / 3.3333)));
    const bool glow = color.isValid();
    // A glow needs only the coverage, a blur also the three colours. These stay premultiplied, so
    // transparent pixels add no colour of their own.
    const int channels = glow ? 1 : 4;
    std::vector<std::vector<float>> planes(size_t(channels), std::vector<float>(size_t(w) * h, 0.0f));
    for (int y = 0; y < src.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const size_t at = size_t(y + radius) * w + size_t(x + radius);
            planes[0][at] = float(qAlpha(row[x]));
            if (!glow) {
                planes[1][at] = float(qRed(row[x]));
                planes[2][at] = float(qGreen(row[x]));
                planes[3][at] = float(qBlue(row[x]));
            }
        }
    }
    for (auto &plane : planes)
        blur(plane, w, h, half);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    // The spread makes the coverage near the source solid: coverage from 0
    // to `edge` eases from none to full.
    const float edge = float(1.0 - 0.98 * std::clamp<qreal>(spread, 0, 1));
    auto strength = [edge](float coverage) {
        const float t = std::clamp(coverage / edge, 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    };
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + size_t(x);
            auto byte = [](float v) { return int(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
            if (glow) {
                const float a = strength(planes[0][at] / 255.0f) * float(color.alphaF());
                row[x] = qRgba(byte(float(color.red()) * a), byte(float(color.green()) * a),
                               byte(float(color.blue()) * a), byte(255.0f * a));
            } else {
                const int a = byte(planes[0][at]);
                // In a premultiplied pixel no colour may exceed the alpha; the limit catches small
                // differences from the separately blurred planes.
                row[x] = qRgba(std::min(a, byte(planes[1][at])), std::min(a, byte(planes[2][at])),
                               std::min(a, byte(planes[3][at])), a);
            }
        }
    }
    return out;
}

QSGNode *ItemGlow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_effect.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setFiltering(QSGTexture::Linear);
        node->setOwnsTexture(true);
        // A new node has no texture yet, so it needs one even if the effect is the same as before.
        m_effectChanged = true;
    }
    if (m_effectChanged) {
        replaceNodeTexture(node, window()->createTextureFromImage(m_effect));
        m_effectChanged = false;
    }
    // The effect covers the source's area (which this item fills) and the
    // radius around it.
    const qreal r = m_effectRadius;
    node->setRect(QRectF(-r, -r, width() + 2 * r, height() + 2 * r));
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(m_effect.size())));
    return node;
}
