/*
 * Passes the front's calls on video items to whichever set of items is installed. By default that
 * is the registry-backed set, which looks the item up by number for each call and runs a small
 * lambda on it. A number without an item is no error: queries then give false or an empty name,
 * and setters do nothing.
 */
#include "FrontVideo.h"

#include "video/MyVideoItem.h"
#include "video/VideoItemRegistry.h"

#include <utility>

namespace {

// The item of a number, the sharing item for kAppItem, under the registry lock.
template <class F> auto withItem(int i, F &&fn)
{
    // Both lookups must return the same type for the same lambda. The lambda may get null, so each
    // one tests its argument.
    return i == IVideoItems::kAppItem ? withAppItem(std::forward<F>(fn)) : withVideoItem(i, std::forward<F>(fn));
}

// The video library's items, each call under the registry lock so an item
// cannot go away meanwhile.
class RegistryVideoItems : public IVideoItems
{
public:
    bool exists(int i) override
    {
        return withItem(i, [](MyVideoItem *item) { return item != nullptr; });
    }
    bool hasVideo(int i) override
    {
        return withItem(i, [](MyVideoItem *item) { return item && item->hasVideo(); });
    }
    QString name(int i) override
    {
        return withItem(i, [](MyVideoItem *item) { return item ? item->name() : QString(); });
    }
    void setNum(int i, int num) override
    {
        withItem(i, [num](MyVideoItem *item) {
            if (item)
                item->setNum(num);
        });
    }
    void setName(int i, const QString &name) override
    {
        // The name is captured by reference, so the lambda must run before this call returns.
        withItem(i, [&name](MyVideoItem *item) {
            if (item)
                item->setName(name);
        });
    }
    void setHasVideo(int i, bool on) override
    {
        withItem(i, [on](MyVideoItem *item) {
            if (item)
                item->setHasVideo(on);
        });
    }
    void setQuality(int i, int quality) override
    {
        withItem(i, [quality](MyVideoItem *item) {
            if (item)
                item->setQuality(quality);
        });
    }
    void setVoiceActivity(int i, bool active) override
    {
        withItem(i, [active](MyVideoItem *item) {
            if (item)
                item->setVoiceActivity(active);
        });
    }
    void newYuvData(int i, const unsigned char *picture, int width, int height) override
    {
        withItem(i, [=](MyVideoItem *item) {
            if (item)
                item->newYuvData(reinterpret_cast<const char *>(picture), width, height);
        });
    }
};

RegistryVideoItems g_registryItems;
IVideoItems *g_videoItems = &g_registryItems;

} // namespace

IVideoItems *setVideoItems(IVideoItems *items)
{
    IVideoItems *old = g_videoItems;
    // Null selects the registry set, so the pointer is never null and callers of videoItems() need
    // no test. Nothing here deletes an installed object: its owner keeps it alive until another is
    // set.
    g_videoItems = items ? items : &g_registryItems;
    return old;
}

IVideoItems *videoItems()
{
    return g_videoItems;
}
