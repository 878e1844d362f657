// Compares what one client's microphone heard with what another client's
// loudspeaker played: the delay between them (mouth-to-ear latency), the
// correlation of their loudness envelopes and of their waveforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audioloop {

struct MatchOptions {
    int sampleRate = 16000;
    int windowMs = 20;     // loudness envelope: RMS over windows of this length
    int maxDelayMs = 4000; // delays searched: 0 .. this
    int refineMs = 40;     // waveform search around the envelope's delay
    int segmentMs = 1000;  // tracked envelope: the delay found anew per segment
    int trackMs = 60;      // ... within this much of the overall delay
    int gapMs = 5;         // glitch: received silence at least this long ...
    double gapLoudness = 0.3; // ... where the sent speech is at least this loud (of its RMS)
};

struct MatchResult {
    bool ok = false;
    std::string error;     // why nothing could be compared
    int delaySamples = 0;  // received[n + delay] matches sent[n]
    double latencyMs = 0.0;
    double envelopeCorrelation = 0.0; // Pearson, over the sent speech
    // The same with each segment at its own delay near the overall one: a
    // jitter buffer or a device that steps its delay mid-speech keeps the
    // speech intact, which this still shows.
    double trackedEnvelopeCorrelation = 0.0;
    double delaySpreadMs = 0.0; // largest minus smallest segment delay
    double waveformCorrelation = 0.0; // Pearson of the aligned samples
    // Silent gaps inside speech: runs of digital silence in the received
    // channel (a lost packet, a device that ran dry) where the sent speech,
    // at each segment's delay, is loud.
    int glitches = 0;
    double glitchMs = 0.0;
    int speechStart = 0;   // sent speech span, in samples
    int speechEnd = 0;
    double sentRms = 0.0;
    double receivedRms = 0.0; // over the aligned span
};

// RMS of consecutive windows of `window` samples from `from` (partial last
// window dropped).
std::vector<double> envelope(const std::vector<int16_t> &x, int from, int count, int window);

// Pearson correlation of two equally long series; 0 when either is flat.
double pearson(const double *a, const double *b, int n);

MatchResult matchSpeech(const std::vector<int16_t> &sent, const std::vector<int16_t> &received,
                        const MatchOptions &options = {});

// Reads a 16-bit PCM WAV file (or, without a RIFF header, raw 16-bit
// little-endian samples of `rawChannels` channels at 16 kHz) into one vector
// per channel. A header whose sizes run past the file (a recorder that was
// killed) is read as far as the file goes.
bool readPcm(const std::string &path, std::vector<std::vector<int16_t>> &channels, int &sampleRate,
             std::string &error, int rawChannels = 2);
// The same over bytes in memory.
bool parsePcm(const std::vector<unsigned char> &bytes, std::vector<std::vector<int16_t>> &channels,
              int &sampleRate, std::string &error, int rawChannels = 2);

} // namespace audioloop
