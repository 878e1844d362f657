#pragma once
// What the engine and the audio pipeline need of the recorder (NewRecording)
// and of the video-file player (mp4file).

class IRecorder
{
public:
    virtual ~IRecorder() = default;
    // One block of 16-bit mono samples at 16 kHz (1280 bytes) of a source:
    // 0 the own microphone, 1..99 the member of that slot. For source 0 the
    // recording advances by one block even when `samples` is null.
    virtual void audioFrame(unsigned char *samples, int bytes, int source) = 0;
};

class IVideoFilePlayer
{
public:
    virtual ~IVideoFilePlayer() = default;
    // Adds the next 640 samples of the file into `mix` and sends them to the
    // members; -1 when no file plays or it has ended, 0 while paused, 1 done.
    virtual int getAudioFrame(int *mix) = 0;
    // For the second-stream encoder: 1 after pointing `*out` at a copy of the
    // newest picture (I420, width x height x 3 / 2 bytes), 0 when none is new
    // since the last call, -1 when the file has ended or no file plays.
    virtual int getVideoFrame(unsigned char **out)
    {
        (void)out;
        return -1;
    }
    // The size of the pictures getVideoFrame delivers; false when none.
    virtual bool getVideoSize(int *width, int *height)
    {
        (void)width;
        (void)height;
        return false;
    }
};
