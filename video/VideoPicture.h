#pragma once
// Draws the picture of a VideoOutput when the window's scene graph renders in
// software, which cannot run the shaders VideoOutput draws with. It follows
// the output's source: while that is a MyVideoItem, each picture the item
// presents is converted to RGB and drawn at the item's geometry (the output's
// content rectangle, bound in QML). A picture at least twice the drawn size is
// halved first (2x2 means), as often as that holds, so a small tile converts
// and scales few pixels. Under OpenGL it has no contents.

#include "VideoBufferPool.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include <vector>

class MyVideoItem;

class VideoPicture : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *output READ output WRITE setOutput NOTIFY outputChanged)

public:
    explicit VideoPicture(QQuickItem *parent = nullptr);
    ~VideoPicture() override;

    QQuickItem *output() const { return m_output; }
    void setOutput(QQuickItem *output);

    // Whether the item draws (its window renders in software).
    bool drawing() const { return m_drawing; }
    // Halvings a picture takes to be drawn at `shown` device pixels.
    static int halvings(QSize picture, QSizeF shown);

signals:
    void outputChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChanged(const QRectF &now, const QRectF &before) override;

private slots:
    // Takes the output's current source.
    void followSource();

private:
    void takePicture(const VideoBufferPool::VideoBufferHandle &buffer);
    int halvingsNow() const;
    void convert();

    QPointer<QQuickItem> m_output;
    QPointer<MyVideoItem> m_source;
    QMetaObject::Connection m_outputConnection;
    QMetaObject::Connection m_sourceConnection;
    bool m_drawing = false;
    // The newest picture, whether it still waits for conversion, and the
    // converted one at m_halvings (written on the GUI thread, or in the sync
    // step while the GUI thread waits).
    VideoBufferPool::VideoBufferHandle m_picture;
    bool m_pending = false;
    int m_halvings = 0;
    QImage m_image;
    bool m_imageChanged = false;
    std::vector<unsigned char> m_halved[2];
};
