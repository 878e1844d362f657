#include "FrontVideo.h"

#include "video/MyVideoItem.h"
#include "video/VideoItemRegistry.h"

namespace {

// The video library's items, each call under the registry lock so an item
// cannot go away meanwhile.
class RegistryVideoItems : public IVideoItems
{
public:
    bool exists(int i) override
    {
        return withVideoItem(i, [](MyVideoItem *item) { return item != nullptr; });
    }
    bool hasVideo(int i) override
    {
        return withVideoItem(i, [](MyVideoItem *item) { return item && item->hasVideo(); });
    }
    QString name(int i) override
    {
        return withVideoItem(i, [](MyVideoItem *item) { return item ? item->name() : QString(); });
    }
    void setNum(int i, int num) override
    {
        withVideoItem(i, [num](MyVideoItem *item) {
            if (item)
                item->setNum(num);
        });
    }
    void setName(int i, const QString &name) override
    {
        withVideoItem(i, [&name](MyVideoItem *item) {
            if (item)
                item->setName(name);
        });
    }
    void setHasVideo(int i, bool on) override
    {
        withVideoItem(i, [on](MyVideoItem *item) {
            if (item)
                item->setHasVideo(on);
        });
    }
    void setQuality(int i, int quality) override
    {
        withVideoItem(i, [quality](MyVideoItem *item) {
            if (item)
                item->setQuality(quality);
        });
    }
    void setVoiceActivity(int i, bool active) override
    {
        withVideoItem(i, [active](MyVideoItem *item) {
            if (item)
                item->setVoiceActivity(active);
        });
    }
    void newYuvData(int i, const unsigned char *picture, int width, int height) override
    {
        withVideoItem(i, [=](MyVideoItem *item) {
            if (item)
                item->newYuvData(reinterpret_cast<const char *>(picture), width, height);
        });
    }
    bool appItemExists() override
    {
        return withAppItem([](MyVideoItem *item) { return item != nullptr; });
    }
    void setAppItemHasVideo(bool on) override
    {
        withAppItem([on](MyVideoItem *item) {
            if (item)
                item->setHasVideo(on);
        });
    }
};

RegistryVideoItems g_registryItems;
IVideoItems *g_videoItems = &g_registryItems;

} // namespace

IVideoItems *setVideoItems(IVideoItems *items)
{
    IVideoItems *old = g_videoItems;
    g_videoItems = items ? items : &g_registryItems;
    return old;
}

IVideoItems *videoItems()
{
    return g_videoItems;
}
