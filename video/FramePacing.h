#pragma once
// When the frame that shows a waiting picture is due: the rule of the frame
// clock, apart from its timers. Each waiting picture may wait kWaitShare of
// its own stream's picture interval (at most kMaxWaitMs), so that it is shown
// before that stream's next picture arrives; the frame comes when the first
// of those waits ends, and carries every picture waiting by then. A window
// that has not drawn for a picture's wait shows it at once, and no window
// draws more often than the screen's frame interval. Times are milliseconds
// of one steady clock.

#include <cstdint>
#include <unordered_map>

class FramePacing
{
public:
    static constexpr int kMaxWaitMs = 100;
    // The wait as a share of the stream's short picture interval.
    static constexpr double kWaitShare = 0.85;
    // A gap this long (a stream that paused) does not count in its interval.
    static constexpr int64_t kStreamIdleMs = 1000;

    explicit FramePacing(int frameIntervalMs = 16) : m_frameInterval(frameIntervalMs) {}
    void setFrameInterval(int ms) { m_frameInterval = ms; }

    // A picture of `stream` waits since `now`; returns when the frame that
    // shows every waiting picture is due (`now`: at once). The due time only
    // moves earlier until the next frame.
    int64_t pictureArrived(const void *stream, int64_t now);
    // The frame that showed every waiting picture was started at `now`.
    void ticked(int64_t now)
    {
        m_lastTick = now;
        m_due = -1;
    }
    void forget(const void *stream) { m_streams.erase(stream); }
    // How long a picture of `stream` may wait.
    int waitMs(const void *stream) const;

private:
    struct Stream
    {
        int64_t last = -1;   // the last picture
        double interval = 0; // smoothed picture interval
    };
    int waitOf(const Stream &s) const;

    std::unordered_map<const void *, Stream> m_streams;
    int m_frameInterval;
    int64_t m_lastTick = -1;
    int64_t m_due = -1; // the earliest end of a wait since the last frame
};
