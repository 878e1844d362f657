/*
 * Keeps one running total per kind for the whole process, raised and read from any thread without
 * a lock.
 */
#include "engine/services/MediaDrops.h"

#include <atomic>
#include <cstdio>

namespace mediadrops {

namespace {
std::atomic<uint64_t> g_counts[kKinds];
} // namespace

void add(Kind kind, uint64_t n)
{
    // kKinds is the array's size, not a kind, so it is ignored here.
    if (kind >= 0 && kind < kKinds)
        g_counts[kind].fetch_add(n, std::memory_order_relaxed);
}

uint64_t count(Kind kind)
{
    return kind >= 0 && kind < kKinds ? g_counts[kind].load(std::memory_order_relaxed) : 0;
}

const char *summary(char *out, int capacity)
{
    // The counts are loaded one by one, not as a single snapshot; text beyond the capacity is cut.
    std::snprintf(out, size_t(capacity), "video %llu pictures %llu speech %llu playback %llu",
                  static_cast<unsigned long long>(count(kVideoUnits)),
                  static_cast<unsigned long long>(count(kPictures)),
                  static_cast<unsigned long long>(count(kSpeechPackets)),
                  static_cast<unsigned long long>(count(kPlaybackBlocks)));
    return out;
}

} // namespace mediadrops
