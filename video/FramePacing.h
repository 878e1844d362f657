#pragma once
// When the frame that shows a waiting picture is due: the rule of the frame
// clock, apart from its timers. A window draws at most once per wait, the
// wait being kWaitShare of the shortest picture interval of the streams
// it shows (at least the screen's frame interval, at most kMaxWaitMs), so a
// frame carries every tile's new picture and each picture is still shown
// before its stream's next one arrives. A window that has not drawn for a
// wait shows a picture at once. Times are milliseconds of one steady clock.

#include <cstdint>
#include <unordered_map>

class FramePacing
{
public:
    static constexpr int kMaxWaitMs = 100;
    // The wait as a share of the stream's short picture interval.
    static constexpr double kWaitShare = 0.85;
    // A stream that sent nothing for this long no longer sets the pace.
    static constexpr int64_t kStreamIdleMs = 1000;

    explicit FramePacing(int frameIntervalMs = 16) : m_frameInterval(frameIntervalMs) {}
    void setFrameInterval(int ms) { m_frameInterval = ms; }

    // A picture of `stream` waits since `now`; returns when its frame is due
    // (`now` when it is to be shown at once).
    int64_t pictureArrived(const void *stream, int64_t now);
    // The frame that showed every waiting picture was started at `now`.
    void ticked(int64_t now) { m_lastTick = now; }
    void forget(const void *stream) { m_streams.erase(stream); }
    // The longest a picture waits at `now`.
    int waitMs(int64_t now) const;

private:
    struct Stream
    {
        int64_t last = -1;   // the last picture
        double interval = 0; // smoothed picture interval
    };
    std::unordered_map<const void *, Stream> m_streams;
    int m_frameInterval;
    int64_t m_lastTick = -1;
};
