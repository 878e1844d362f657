/*
 * Forwards each AppItem call to the item that withAppItem supplies, or does nothing when there is
 * none. The rest of the program reaches it through appItem(), which returns this forwarder until
 * setAppItem installs another one.
 */
#include "AppItem.h"

#include "Replaceable.h"

#include "video/MyVideoItem.h"
#include "video/VideoItemRegistry.h"

namespace {

class RegistryAppItem : public AppItem
{
public:
    bool exists() override
    {
        // The lambda's result is passed back through withAppItem, so a missing item reads as
        // false.
        return withAppItem([](MyVideoItem *item) { return item != nullptr; });
    }
    bool hasVideo() override
    {
        return withAppItem([](MyVideoItem *item) { return item && item->hasVideo(); });
    }
    void setHasVideo(bool on) override
    {
        withAppItem([on](MyVideoItem *item) {
            if (item)
                item->setHasVideo(on);
        });
    }
    void setName(const QString &name) override
    {
        withAppItem([&name](MyVideoItem *item) {
            if (item)
                item->setName(name);
        });
    }
    void newYuvData(const uint8_t *i420, int width, int height) override
    {
        // Only the pointer is captured, not the picture, so i420 must stay valid until the call
        // returns.
        withAppItem([=](MyVideoItem *item) {
            if (item)
                item->newYuvData(reinterpret_cast<const char *>(i420), width, height);
        });
    }
    void setCursorImage(const QImage &image) override
    {
        withAppItem([&image](MyVideoItem *item) {
            if (item)
                item->setCursorImage(image);
        });
    }
    void setCursorOffs(QPointF offset) override
    {
        withAppItem([offset](MyVideoItem *item) {
            if (item)
                item->setCursorOffs(offset);
        });
    }
    void setCursorPos(QPointF pos) override
    {
        withAppItem([pos](MyVideoItem *item) {
            if (item)
                item->setCursorPos(pos);
        });
    }
};

// Must stand before g_item, which refers to it: it is then constructed first and destroyed last.
RegistryAppItem g_registryItem;
Replaceable<AppItem> g_item(g_registryItem);

} // namespace

AppItem *setAppItem(AppItem *item)
{
    return g_item.install(item);
}

AppItem *appItem()
{
    return g_item.get();
}
