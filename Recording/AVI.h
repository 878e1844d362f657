#pragma once
// Writes one recording file with FFmpeg: I420 pictures of a fixed size and
// 16-bit mono sound at 16 kHz, coded with the container's default video and
// audio codecs (MPEG-4 Part 2 and AAC for ".mp4"). The file is finished when
// the writer is destroyed (or by finish()).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

class AVI
{
public:
    static constexpr int kVideoBitRate = 2900000;
    static constexpr int kAudioBitRate = 64000;
    static constexpr int kInputRate = 16000;

    // Creates the file (never replacing an existing one) and writes its
    // header. On failure the cause goes to standard error and the writer stays
    // closed: every save does nothing.
    AVI(const char *path, int width, int height);
    ~AVI();
    AVI(const AVI &) = delete;
    AVI &operator=(const AVI &) = delete;

    bool isOpen() const;
    // One I420 picture of width x height (`size` = width * height * 3 / 2).
    void saveVideo(const unsigned char *yuv420, int size);
    // Queues `count` mono samples and writes every whole encoder frame.
    void saveAudio(const short *samples, int count);
    // Drains the encoders, writes the trailer and closes the file. True only
    // when the header, every packet and the trailer reached the disk. Later
    // calls return the same answer.
    bool finish();

    // What the caller can inspect (for reports and tests).
    int audioFrameSamples() const { return m_audio.frameSamples; }
    size_t queuedAudioSamples() const;
    int64_t writeErrors() const;

private:
    struct OutputStream {
        AVStream *stream = nullptr;
        AVCodecContext *codec = nullptr;
        AVFrame *frame = nullptr;    // in the encoder's format
        AVFrame *tmp = nullptr;      // in the input format, when that differs
        int64_t nextPts = 0;         // video: pictures; audio: input samples
        int64_t samplesCount = 0;    // audio: samples given to the encoder
        int frameSamples = 0;        // audio: samples per encoder frame
        SwsContext *sws = nullptr;
        SwrContext *swr = nullptr;
    };

    bool open(const char *path);
    // The stream and encoder context of `codecId`; the encoder, or null.
    const struct AVCodec *newStream(OutputStream &os, int codecId);
    bool addVideo();
    bool addAudio();
    void encode(OutputStream &os, AVFrame *frame, const char *what);
    void writeQueuedAudio();
    void close();
    static void freeStream(OutputStream &os);
    static int writePacket(void *opaque, uint8_t *buf, int size);
    static int64_t seekFile(void *opaque, int64_t offset, int whence);

    mutable std::mutex m_mutex; // serialises the saves, finish() and the destructor
    int m_width = 0;
    int m_height = 0;
    bool m_open = false;     // the header is written
    bool m_finished = false; // finish() ran
    bool m_result = false;   // its answer
    int64_t m_writeErrors = 0;
    AVFormatContext *m_format = nullptr;
    AVIOContext *m_io = nullptr;
    AVPacket *m_packet = nullptr;
    int m_fd = -1;
    bool m_haveVideo = false;
    bool m_haveAudio = false;
    OutputStream m_video;
    OutputStream m_audio;
    std::vector<int16_t> m_queue; // mono samples waiting for a whole frame
};
