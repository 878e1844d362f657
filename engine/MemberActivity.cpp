#include "MemberActivity.h"

#include "engine/ChannelTable.h"

#include <mutex>

namespace activity {
namespace {

struct Entry {
    uint32_t id = 0; // 0: no entry kept
    bool vouched = false;
    bool heard = false;
    bool asked = false;
    uint32_t since = 0; // entered, or last asked
    bool video[2] = {false, false};
    uint32_t videoAt[2] = {0, 0};
};

std::mutex g_mutex; // guards g_entries
Entry g_entries[kMaxChannels];

bool validSlot(int slot)
{
    return slot >= 1 && slot < kMaxChannels;
}

bool validStream(int stream)
{
    return stream == 0 || stream == 1;
}

} // namespace

void entered(int slot, uint32_t id, bool vouched, uint32_t nowMs)
{
    if (!validSlot(slot) || id == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Entry &e = g_entries[slot];
    if (e.id == id) {
        e.vouched = e.vouched || vouched;
        return;
    }
    e = Entry{};
    e.id = id;
    e.vouched = vouched;
    e.since = nowMs;
}

void heard(int slot, uint32_t id)
{
    if (!validSlot(slot))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_entries[slot].id == id)
        g_entries[slot].heard = true;
}

int dueForLookUp(uint32_t nowMs, int *members, uint32_t *ids, int capacity)
{
    int n = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int slot = 1; slot < kMaxChannels && n < capacity; ++slot) {
        Entry &e = g_entries[slot];
        if (e.id == 0 || e.vouched || e.heard || nowMs - e.since < kSilentEntryMs)
            continue;
        e.asked = true;
        e.since = nowMs;
        members[n] = slot;
        ids[n] = e.id;
        ++n;
    }
    return n;
}

bool lookedUp(int slot, uint32_t id, bool found)
{
    if (!validSlot(slot))
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Entry &e = g_entries[slot];
    if (e.id != id || !e.asked)
        return false;
    e.asked = false;
    if (found) {
        e.vouched = true;
        return false;
    }
    return !e.heard;
}

void videoArrived(int slot, int stream, uint32_t nowMs)
{
    if (!validSlot(slot) || !validStream(stream))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Entry &e = g_entries[slot];
    e.video[stream] = true;
    e.videoAt[stream] = nowMs;
}

void videoEnded(int slot, int stream)
{
    if (!validSlot(slot) || !validStream(stream))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries[slot].video[stream] = false;
}

int idleVideo(uint32_t nowMs, int *members, int *streams, int capacity)
{
    int n = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int slot = 1; slot < kMaxChannels; ++slot)
        for (int stream = 0; stream < 2 && n < capacity; ++stream) {
            Entry &e = g_entries[slot];
            if (!e.video[stream] || nowMs - e.videoAt[stream] < kVideoIdleMs)
                continue;
            e.video[stream] = false;
            members[n] = slot;
            streams[n] = stream;
            ++n;
        }
    return n;
}

void forgetSlot(int slot)
{
    if (!validSlot(slot))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_entries[slot] = Entry{};
}

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Entry &e : g_entries)
        e = Entry{};
}

} // namespace activity
