#pragma once
// Plays one local video file into the conference: its pictures are taken by
// the second-stream encoder (getVideoFrame), its sound is added to the own
// loudspeaker mix and sent to the members as G.722 (getAudioFrame). Inside, a
// demultiplexing thread fills two bounded packet queues, a video thread
// decodes into a one-picture slot and a timer thread makes each picture
// current at its time; sound is decoded on demand by the caller.

#include "engine/services/RecordingServices.h"

#include <cstdint>
#include <functional>
#include <memory>

class mp4file : public IVideoFilePlayer
{
public:
    struct SIZE {
        int64_t width = 0;
        int64_t height = 0;
    };
    // Receives each sound message (header and G.722 payload). The default
    // sends it to the members on channel 1.
    using SendFunction = std::function<void(const unsigned char *message, int length)>;

    static constexpr int kMaxPixels = 5529600;     // pictures above this are refused
    static constexpr int kPictureBytes = 8294400;  // the copy target of getVideoFrame
    static constexpr int kBlockSamples = 640;

    // `path` is UTF-8. Returns once the file is open or after at most 300 ms.
    explicit mp4file(const char *path, SendFunction send = SendFunction());
    ~mp4file() override;
    mp4file(const mp4file &) = delete;
    mp4file &operator=(const mp4file &) = delete;

    // Audio playback thread, once per 640-sample block: -1 no file or ended,
    // 0 paused, 1 after adding the file's next block to `mix` and sending it.
    int getAudioFrame(int *mix) override;
    // Second-stream encoder thread: 1 with `*out` at a copy of the current
    // picture (I420), 0 when none became current since the last call, -1 as
    // getAudioFrame.
    int getVideoFrame(unsigned char **out) override;
    bool getVideoSize(int *width, int *height) override;
    bool getVideoSize(SIZE &size);
    // Milliseconds: the file's duration (0 when unknown) and the position.
    double getDuration() const;
    double getTime();
    // Seek to `ms`; ignored while another seek is pending.
    void setTime(double ms);
    void Pause();
    void Resume();

    struct State;

private:
    std::unique_ptr<State> m;
};
