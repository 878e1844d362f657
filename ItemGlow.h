#pragma once
// A glow or blur of a QML item drawn on the CPU, for windows whose scene graph
// renders in software, where the shader effects cannot run. It takes a picture
// of `source` when the source shows, changes size or (a picture) loads, blurs it (three box
// passes, about a Gaussian of `radius`), and draws the result over its own
// area grown by `radius` on every side. With a valid `color` it is a glow: the
// blurred coverage eased to full over 0..(1 - 0.98 x `spread`), in that
// colour; otherwise a blur of the source's own colours.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>

class QQuickItemGrabResult;

class ItemGlow : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY spreadChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit ItemGlow(QQuickItem *parent = nullptr);
    static void qmlRegisterType();

    QQuickItem *source() const { return m_source; }
    void setSource(QQuickItem *source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal spread() const { return m_spread; }
    void setSpread(qreal spread);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // The effect of a premultiplied picture, `radius` larger on every side.
    static QImage glowOf(const QImage &picture, int radius, qreal spread, const QColor &color);

signals:
    void sourceChanged();
    void radiusChanged();
    void spreadChanged();
    void colorChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void componentComplete() override;

private slots:
    void grab();
    void scheduleGrab();

private:
    QPointer<QQuickItem> m_source;
    qreal m_radius = 8;
    qreal m_spread = 0;
    QColor m_color;
    QSharedPointer<QQuickItemGrabResult> m_grab;
    QMetaObject::Connection m_windowShown;  // while waiting for a hidden window
    bool m_grabQueued = false;
    QImage m_effect;
    int m_effectRadius = 0;  // the radius m_effect was made with
    bool m_effectChanged = false;
};
