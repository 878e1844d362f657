#pragma once
// What the engine needs of the audio pipeline (the audio hub CAudioIO and
// the per-member decoders AudioDec). The audio library implements these.

#include <cstdint>

class Ckorvan;

// The per-member audio receiver.
class IAudioReceiver
{
public:
    virtual ~IAudioReceiver() = default;
    // One Speex packet (message 18) with its 16-bit millisecond stamp.
    virtual void AddBuffer(unsigned char *data, int length, unsigned short stamp) = 0;
    // One G.722 packet (message 41) with its stamp.
    virtual void AddSIPBuffer(unsigned char *data, int length, unsigned short stamp) = 0;
    // The member's next 640 samples, valid until the next call.
    virtual short *GetFrame() = 0;
    // Audio waiting in the jitter buffers, in ms.
    virtual int GetDelay() = 0;
};

// The one audio hub of the process.
class IAudioHub
{
public:
    virtual ~IAudioHub() = default;
    // Quality 0..10 of the speech encoder.
    virtual void setSpeechQuality(int quality) = 0;
};
