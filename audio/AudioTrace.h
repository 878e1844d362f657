// Timings of the audio paths for the latency breakdown of tools/audioloop.
// Each step of a block stamps itself with the monotonic clock (microseconds,
// comparable between the processes of one machine). Off unless a program
// switches it on; while on, a record costs one atomic step into memory that
// was set aside at the start: no lock, no allocation on the device threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiotrace {

enum Kind : uint8_t {
    // The capture bridge handed a block on. a: capture block number, b: mean
    // wait of its samples in the bridge (us), c: device samples per write.
    kCaptured = 1,
    // The capture path coded the block. stamp: its message stamp, a: capture
    // block number, b: coding time (us), c: the block's RMS, negative when
    // the block was not sent.
    kEncoded = 2,
    // Message 18 was handed to the sender. stamp, a: how far the coded
    // speech lags the block (preprocessor, encoder look-ahead; us), b: time
    // the send took (us).
    kSent = 3,
    // A member's speech packet reached its decoder. stamp, a: the decoder's
    // look-ahead (us), c: the slot.
    kArrived = 4,
    // A decoder took the packet out of its jitter buffer. stamp, a: playback
    // block number, b: the half of the block its first frame fills, c: slot.
    kDecoded = 5,
    // The playback path mixed a block. a: playback block number, b: the
    // mixing time (us).
    kMixed = 6,
    // The playback bridge handed the last of a block to the device. Time:
    // when the block was asked for. a: playback block number, b: mean time
    // its samples waited in the bridge (us), c: mean time they then wait in
    // the device's stream before they play (us), or -1 when unknown.
    kPlayed = 7,
    // The playback device ran dry (it plays silence until it is refilled).
    kUnderrun = 8,
    // The playback bridge left out blocks to catch up with the clock. a: blocks.
    kSkipped = 9,
};

struct Record {
    int64_t us = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    uint16_t stamp = 0;
    uint8_t kind = 0;
};

// Sets room for `capacity` records aside and switches tracing on.
void start(std::size_t capacity);
// Switches tracing off; the records stay.
void stop();

namespace detail {
extern std::atomic<bool> g_on;
}
inline bool on()
{
    return detail::g_on.load(std::memory_order_relaxed);
}

int64_t nowUs();
// Appends a record stamped now (or at `us`); dropped when the room is used up.
void add(Kind kind, uint16_t stamp, int32_t a, int32_t b, int32_t c);
void addAt(int64_t us, Kind kind, uint16_t stamp, int32_t a, int32_t b, int32_t c);

// Block numbers: the bridges begin a block, the paths behind them read it.
int32_t beginCaptureBlock();
int32_t captureBlock();
int32_t beginPlaybackBlock();
int32_t playbackBlock();

// The records so far (after the paths have stopped, or a snapshot).
std::vector<Record> records();
// One line per record: "kind us stamp a b c".
bool write(const std::string &path);

} // namespace audiotrace
