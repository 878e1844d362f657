// Recordings as the analysis reads them: any bytes, with or without a WAV
// header; what parses is compared as sent and received speech.
#include "tools/audioloop/analysis.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    std::vector<std::vector<int16_t>> channels;
    int rate = 0;
    std::string error;
    if (!audioloop::parsePcm(bytes, channels, rate, error) || channels.size() < 2)
        return 0;
    audioloop::MatchOptions options;
    options.sampleRate = rate;
    options.maxDelayMs = 50;
    options.refineMs = 5;
    audioloop::matchSpeech(channels[0], channels[1], options);
    return 0;
}
