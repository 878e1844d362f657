#include "FramePacing.h"

#include <algorithm>

int64_t FramePacing::pictureArrived(const void *stream, int64_t now)
{
    Stream &s = m_streams[stream];
    const int64_t gap = s.last < 0 ? -1 : now - s.last;
    // The short gaps count: the estimate follows a shorter gap at once (by
    // half) and a longer one slowly, so it sits near the shortest gaps the
    // stream's jitter gives.
    if (gap >= 0 && gap < kStreamIdleMs)
        s.interval = s.interval <= 0 ? double(gap) : s.interval + (double(gap) - s.interval) / (gap < s.interval ? 2 : 16);
    s.last = now;
    const int wait = waitMs(now);
    if (m_lastTick < 0 || now - m_lastTick >= wait)
        return now;
    return m_lastTick + wait;
}

int FramePacing::waitMs(int64_t now) const
{
    double shortest = 0;
    for (const auto &entry : m_streams) {
        const Stream &s = entry.second;
        if (s.interval > 0 && now - s.last < kStreamIdleMs)
            shortest = shortest > 0 ? std::min(shortest, s.interval) : s.interval;
    }
    if (shortest <= 0)
        return 0;
    return std::clamp(int(shortest * kWaitShare), std::min(m_frameInterval, kMaxWaitMs), kMaxWaitMs);
}
