// Fixtures of the recording tests: a scratch folder, the ffmpeg/ffprobe
// binaries as independent readers and makers of media files, and a small
// in-process reader for sanitizer builds.
#pragma once

#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {

// Output of a shell command; `status` gets its exit status.
std::string capture(const std::string &command, int *status = nullptr);

// ffprobe's streams, format and packets of a file as JSON (empty on failure).
QJsonObject probe(const std::string &path);

// The file's first audio stream decoded by ffmpeg to mono s16 at 16 kHz.
std::vector<short> decodeAudio(const std::string &path);
// The file's video decoded by ffmpeg to I420 pictures of its own size.
std::vector<std::vector<uint8_t>> decodeVideo(const std::string &path, int width, int height);

// Runs ffmpeg with `args` (inputs, options, output); true on success.
bool ffmpeg(const std::string &args);

// Packets per stream read through libavformat; empty when it cannot open.
struct StreamPackets {
    std::string codec;
    int64_t packets = 0;
    bool dtsIncreasing = true;
};
std::vector<StreamPackets> readPackets(const std::string &path);

// Signal-to-noise ratio in dB of `got` against `want` at the best lag
// within +-maxLag samples (codecs with a delay), over `length` samples.
double snrDb(const std::vector<short> &want, const std::vector<short> &got, int maxLag, size_t length,
             int *bestLag = nullptr);

} // namespace mediatest
