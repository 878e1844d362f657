#pragma once
// The application-sharing video item (role "APP") as the sharer's local view
// and the viewer see it. The video library's registry stands behind it
// unless a test installs its own. Every call checks that the item exists;
// callable from any thread.

#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdint>

class AppItem
{
public:
    virtual ~AppItem() = default;
    virtual bool exists() = 0;
    virtual bool hasVideo() = 0;
    virtual void setHasVideo(bool on) = 0;
    virtual void setName(const QString &name) = 0;
    // An I420 picture of width x height (copied before the call returns).
    virtual void newYuvData(const uint8_t *i420, int width, int height) = 0;
    virtual void setCursorImage(const QImage &image) = 0;
    virtual void setCursorOffs(QPointF offset) = 0;
    virtual void setCursorPos(QPointF pos) = 0;
};

// Installs another item (null: the registry's again) and returns the previous one.
AppItem *setAppItem(AppItem *item);
AppItem *appItem();
