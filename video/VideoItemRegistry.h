#pragma once
// Which video item shows what, for producers on any thread. Entries are
// atomic; a producer that calls into an item holds the registry lock
// (withVideoItem / withAppItem) so the item cannot be destroyed meanwhile.
// The item's destructor takes the same lock to remove itself.

#include <atomic>
#include <mutex>

class MyVideoItem;

constexpr int MAX_NUM_VIDEO_ITEMS = 18;
constexpr int kOwnPreviewVidId = 0;        // own camera preview
constexpr int kOwnSecondStreamVidId = 17;  // own second stream; 1..16 members' windows

extern std::atomic<MyVideoItem *> myvideoitem[MAX_NUM_VIDEO_ITEMS];
extern std::atomic<MyVideoItem *> myappitem; // role "APP": sharing pictures and the played file

// Recursive: an item's GUI-thread setter run under the lock may make QML
// create or destroy other items.
std::recursive_mutex &videoItemRegistryMutex();

// Calls fn(item) with the item registered under vidID (null when there is
// none or vidID is out of range) while holding the registry lock.
template <class F>
auto withVideoItem(int vidID, F &&fn)
{
    std::lock_guard<std::recursive_mutex> lock(videoItemRegistryMutex());
    MyVideoItem *item = (vidID >= 0 && vidID < MAX_NUM_VIDEO_ITEMS) ? myvideoitem[vidID].load() : nullptr;
    return fn(item);
}

template <class F>
auto withAppItem(F &&fn)
{
    std::lock_guard<std::recursive_mutex> lock(videoItemRegistryMutex());
    return fn(myappitem.load());
}
