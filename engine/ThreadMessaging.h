#pragma once
// Command values for worker threads and the queue that carries them.

#include <cstdint>
#include <deque>
#include <mutex>

// One 64-bit command: low 32 bits the code, high 32 bits a signed parameter.
struct ThreadMessage {
    uint64_t value = 0;

    constexpr ThreadMessage() = default;
    constexpr explicit ThreadMessage(uint64_t v) : value(v) {}
    static constexpr ThreadMessage make(int32_t code, int32_t param = 0)
    {
        return ThreadMessage(uint64_t(uint32_t(code)) | uint64_t(uint32_t(param)) << 32);
    }
    constexpr int32_t code() const { return int32_t(uint32_t(value)); }
    constexpr int32_t param() const { return int32_t(uint32_t(value >> 32)); }
    constexpr bool operator==(ThreadMessage o) const { return value == o.value; }
    constexpr bool operator!=(ThreadMessage o) const { return value != o.value; }
};

// Session command codes.
enum ThreadCommand : int32_t {
    TM_END_THREAD = 100,
    TM_START_SENDING = 101,
    TM_STOP_SENDING = 102,
    TM_NEW_BITRATE = 103,   // parameter: kbit/s
    TM_REINIT = 109,        // next picture is a key picture with parameter sets
    TM_SEND_KEYFRAME = 110,
};

// First-in, first-out queue of commands. Never drops a value; above 200 queued
// values every post warns that the reader has stopped reading.
class ThreadMessaging
{
public:
    static constexpr std::size_t kWarnAbove = 200;

    void sendMessage(ThreadMessage message);
    void sendMessage(int code);
    // Takes the oldest value; false (and *out untouched) when empty. Never waits.
    bool receiveMessage(ThreadMessage *out);
    std::size_t pendingMessages() const;

private:
    mutable std::mutex m_mutex; // guards m_queue; innermost lock
    std::deque<ThreadMessage> m_queue;
};
