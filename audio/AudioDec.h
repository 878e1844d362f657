// The per-member audio receiver: a jitter buffer and decoder for each of the
// member's two streams (Speex wideband from clients, G.722 from the SIP
// gateway or a played file), mixed into one 640-sample block per pull, with
// voice detection and the recorder tap.
#pragma once

#include <speex/speex.h>
#include <speex/speex_jitter.h>

#include <cstdint>
#include <mutex>

#include "PiMutex.h"
#include "audio/g722.h"
#include "engine/services/AudioServices.h"

class Ckorvan;

class AudioDec : public IAudioReceiver {
public:
    AudioDec(Ckorvan* engine, int slot);
    ~AudioDec() override;
    AudioDec(const AudioDec&) = delete;
    AudioDec& operator=(const AudioDec&) = delete;

    // Network thread: one Speex packet (message 18) or one G.722 packet
    // (message 41) with its 16-bit millisecond stamp.
    void AddBuffer(unsigned char* data, int length, unsigned short stamp) override;
    void AddSIPBuffer(unsigned char* data, int length, unsigned short stamp) override;
    // Playback thread: the next 640 samples, valid until the next call.
    short* GetFrame() override;
    // Video session threads: the audio waiting in the jitter buffer, in ms,
    // averaged over the last 30 calls.
    int GetDelay() override;

    // Speech waiting beyond this is dropped, not played late: a stream
    // whose jitter buffer holds more (a receiver that fell behind, a burst
    // after a stall) starts again from its newest packet. It is also the
    // most that a member's video waits for its speech.
    static constexpr int kMaxWaitingMs = 528;

    // A received 16-bit stamp against the previous one: the step in ms. The
    // difference is read modulo 65536: up to 16368 ms below the previous
    // stamp is a late packet (a step back, also from just before a wrap),
    // anything else a step forward (a wrap, or a member resuming after a
    // long pause).
    static int32_t stampStep(unsigned short stamp, unsigned short previous);

private:
    struct StreamClock {
        bool seen = false;      // network thread only
        uint32_t extended = 0;  // extended time in ms
        uint32_t last = 0;      // last 16-bit stamp
        uint32_t extend(unsigned short stamp);
    };

    // Puts the packet in; returns how many waiting packets were dropped to
    // keep the stream within kMaxWaitingMs.
    int put(JitterBuffer* jb, const unsigned char* data, int length, uint32_t ms, int spanSamples);
    void speex_get(JitterBuffer* jb, void* decoder, short* out);
    void detectVoice(const short* samples, int packetLength, int activity, bool speexStream);

    void* m_decoder = nullptr;
    SpeexBits m_bits;
    int m_pending = 0;  // frames of the current packet still to play from the bit buffer
    int m_gap = 0;      // frames of silence to play first (a late start or an insertion)
    JitterBuffer* m_speexJitter = nullptr;
    JitterBuffer* m_g722Jitter = nullptr;
    g722_state m_g722;
    // Guards both jitter buffers, the decoders, the blocks and the voice and
    // delay state. The network thread puts packets in under it while the
    // realtime playback thread waits for it: it inherits priority.
    PiMutex m_mutex;
    int m_voice = 0;
    uint32_t m_voiceChanged = 0;
    int m_delayHistory[30] = {};  // in 20 ms units
    int m_delayNext = 0;
    StreamClock m_speexClock;
    StreamClock m_g722Clock;
    int m_slot;
    short m_speexBlock[640] = {};
    short m_g722Block[640] = {};
    short m_mixBlock[640] = {};
    bool m_speexActive = false;
    bool m_g722Active = false;
    Ckorvan* m_engine;
};
