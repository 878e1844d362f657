// audioloop-analyse: reads a stereo recording whose left channel is what a
// client's microphone heard and whose right channel is what another client's
// loudspeaker played, and prints the mouth-to-ear latency and the envelope
// and waveform correlations. Exit code 0 when the envelopes, each second at
// its own delay near the overall one, correlate at least --min-envelope, 1
// when they do not, 2 when nothing could be compared.
#include "tools/audioloop/analysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    std::string path;
    double minEnvelope = 0.9;
    audioloop::MatchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--min-envelope") && i + 1 < argc)
            minEnvelope = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--max-delay-ms") && i + 1 < argc)
            options.maxDelayMs = std::atoi(argv[++i]);
        else if (argv[i][0] != '-' && path.empty())
            path = argv[i];
        else {
            std::fprintf(stderr, "usage: audioloop-analyse [--min-envelope C] [--max-delay-ms MS] RECORDING.wav\n");
            return 2;
        }
    }
    if (path.empty() || options.maxDelayMs <= 0) {
        std::fprintf(stderr, "usage: audioloop-analyse [--min-envelope C] [--max-delay-ms MS] RECORDING.wav\n");
        return 2;
    }
    std::vector<std::vector<int16_t>> channels;
    std::string error;
    if (!audioloop::readPcm(path, channels, options.sampleRate, error)) {
        std::fprintf(stderr, "audioloop-analyse: %s\n", error.c_str());
        return 2;
    }
    if (channels.size() != 2) {
        std::fprintf(stderr, "audioloop-analyse: need 2 channels (sent, received), got %zu\n", channels.size());
        return 2;
    }
    const audioloop::MatchResult r = audioloop::matchSpeech(channels[0], channels[1], options);
    if (!r.ok) {
        std::fprintf(stderr, "audioloop-analyse: %s\n", r.error.c_str());
        return 2;
    }
    std::printf("speech_seconds %.2f\n", double(r.speechEnd - r.speechStart) / options.sampleRate);
    std::printf("latency_ms %.1f\n", r.latencyMs);
    std::printf("envelope_correlation %.4f\n", r.envelopeCorrelation);
    std::printf("tracked_envelope_correlation %.4f\n", r.trackedEnvelopeCorrelation);
    std::printf("delay_spread_ms %.1f\n", r.delaySpreadMs);
    std::printf("waveform_correlation %.4f\n", r.waveformCorrelation);
    std::printf("sent_rms %.1f\n", r.sentRms);
    std::printf("received_rms %.1f\n", r.receivedRms);
    std::printf("glitches %d\n", r.glitches);
    std::printf("glitch_ms %.1f\n", r.glitchMs);
    return r.trackedEnvelopeCorrelation >= minEnvelope ? 0 : 1;
}
