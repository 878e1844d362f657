// The mouth-to-ear latency split into the stages of the audio path: the
// timings that the hubs record of every block (audio/AudioTrace.h), in the
// sending and in the receiving process, followed packet by packet by their
// stamps, and the total that the recording showed.
#pragma once

#include "audio/AudioTrace.h"

#include <string>
#include <vector>

namespace audioloop {

struct StageFigure {
    std::string key;   // figure name: stage_<key>_ms
    std::string label; // table text
    double meanMs = 0.0;
    double p95Ms = -1.0; // -1: not measured per packet
};

struct Breakdown {
    bool ok = false;
    std::string error;
    int packets = 0; // speech packets followed from the capture bridge to the playback device
    int lost = 0;    // speech packets sent but never taken out of a jitter buffer
    int underruns = 0; // times the playback device ran dry
    int skipped = 0;   // blocks the playback bridge left out to catch up
    // In the path's order; the first, the capture device, is the total less
    // all the others (its share is not seen inside the process).
    std::vector<StageFigure> stages;
    double totalMs = 0.0;
};

// "kind us stamp a b c" lines; malformed ones are skipped.
std::vector<audiotrace::Record> parseTrace(const std::string &text);

// Speech packets: coded blocks with an RMS of at least `minRms` that were sent.
Breakdown breakDown(const std::vector<audiotrace::Record> &sender, const std::vector<audiotrace::Record> &receiver,
                    double totalMs, int minRms = 300);

// A table, then one "stage_<key>_ms MEAN" line per stage.
std::string describe(const Breakdown &b);

} // namespace audioloop
