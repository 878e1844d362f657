/*
 * Collects timing records from several threads in one preallocated array. A writer claims an index
 * from a shared counter and fills that slot alone, so writers need no lock; start clears the array
 * and the counter before it raises the flag that addAt checks. records copies out the filled
 * slots, and write prints such a copy as text.
 */
#include "AudioTrace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace audiotrace {

namespace detail {
std::atomic<bool> g_on{false};
}

namespace {

// Set up before tracing is switched on and kept to the end of the process,
// so a device thread that still appends while tracing stops writes into
// memory that lives.
Record *g_records = nullptr;
std::size_t g_capacity = 0;
std::atomic<std::size_t> g_next{0};
std::atomic<int32_t> g_captureBlock{0};
std::atomic<int32_t> g_playbackBlock{0};

} // namespace

void start(std::size_t capacity)
{
    if (detail::g_on.load())
        return;
    if (!g_records || capacity > g_capacity) {
        g_records = new Record[capacity](); // kept for good, see above
        g_capacity = capacity;
    }
    std::fill(g_records, g_records + g_capacity, Record());
    g_next = 0;
    detail::g_on.store(true);
}

void stop()
{
    detail::g_on.store(false);
}

int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void addAt(int64_t us, Kind kind, uint16_t stamp, int32_t a, int32_t b, int32_t c)
{
    if (!on())
        return;
    const std::size_t i = g_next.fetch_add(1, std::memory_order_relaxed);
    // The counter runs on past the capacity: with room for 4, the fifth record gets index 4 and is
    // dropped, which is why records() caps the count.
    if (i >= g_capacity)
        return;
    Record &r = g_records[i];
    r.us = us;
    r.a = a;
    r.b = b;
    r.c = c;
    r.stamp = stamp;
    r.kind = kind;
}

void add(Kind kind, uint16_t stamp, int32_t a, int32_t b, int32_t c)
{
    addAt(nowUs(), kind, stamp, a, b, c);
}

int32_t beginCaptureBlock()
{
    // fetch_add returns the old value, so the first block is 1 and 0 means none has begun.
    return g_captureBlock.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t captureBlock()
{
    return g_captureBlock.load(std::memory_order_relaxed);
}

int32_t beginPlaybackBlock()
{
    return g_playbackBlock.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t playbackBlock()
{
    return g_playbackBlock.load(std::memory_order_relaxed);
}

std::vector<Record> records()
{
    const std::size_t n = std::min(g_next.load(), g_capacity);
    std::vector<Record> out;
    out.reserve(n);
    // An index is claimed before its slot is filled, so a snapshot can meet a slot whose kind is
    // still 0; it is left out.
    for (std::size_t i = 0; i < n; ++i)
        if (g_records[i].kind != 0)
            out.push_back(g_records[i]);
    return out;
}

bool write(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    for (const Record &r : records())
        std::fprintf(f, "%d %lld %u %d %d %d\n", int(r.kind), static_cast<long long>(r.us), unsigned(r.stamp), r.a,
                     r.b, r.c);
    return std::fclose(f) == 0;
}

} // namespace audiotrace
