#pragma once
// Counts of late media left out on the receiving side, for the status
// figures: each queue that drops instead of playing late counts here.

#include <cstdint>

namespace mediadrops {

enum Kind {
    kVideoUnits,     // access units not decoded: late at their turn, no room, or waiting for a key picture
    kPictures,       // decoded pictures replaced at a video item before it showed them
    kSpeechPackets,  // speech packets further behind the stream's clock than the jitter buffer allows
    kPlaybackBlocks, // playback blocks left out to catch up with the clock
    kKinds
};

void add(Kind kind, uint64_t n = 1);
uint64_t count(Kind kind);
// The figures as one line: "video N pictures N speech N playback N".
const char *summary(char *out, int capacity);

} // namespace mediadrops
