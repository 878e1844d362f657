#include "FramePacing.h"

#include <algorithm>

int64_t FramePacing::pictureArrived(const void *stream, int64_t now)
{
    Stream &s = m_streams[stream];
    const int64_t gap = s.last < 0 ? -1 : now - s.last;
    // The short gaps count: the estimate takes a shorter gap at once and
    // follows a longer one slowly, so it sits at the shortest gaps the
    // stream's jitter gives.
    if (gap >= 0 && gap < kStreamIdleMs)
        s.interval = s.interval <= 0 || gap < s.interval ? double(gap) : s.interval + (double(gap) - s.interval) / 16;
    s.last = now;
    const int wait = waitOf(s);
    if (m_lastTick < 0 || now - m_lastTick >= wait)
        return now;
    if (m_due < 0 || now + wait < m_due)
        m_due = now + wait;
    return std::max(m_due, m_lastTick + std::min(m_frameInterval, kMaxWaitMs));
}

int FramePacing::waitOf(const Stream &s) const
{
    if (s.interval <= 0)
        return 0;
    return std::clamp(int(s.interval * kWaitShare), std::min(m_frameInterval, kMaxWaitMs), kMaxWaitMs);
}

int FramePacing::waitMs(const void *stream) const
{
    const auto it = m_streams.find(stream);
    return it == m_streams.end() ? 0 : waitOf(it->second);
}
