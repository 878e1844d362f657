// Speex wideband coding of captured 40 ms blocks, after echo cancelling and
// preprocessing with SpeexDSP.
#pragma once

#include <speex/speex.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <mutex>

// The process-wide echo canceller, made and freed by the speech codec; the
// audio hub collects echo references only while it exists.
extern SpeexEchoState* echo;

class CSpeechCodec {
public:
    CSpeechCodec();
    ~CSpeechCodec();
    CSpeechCodec(const CSpeechCodec&) = delete;
    CSpeechCodec& operator=(const CSpeechCodec&) = delete;

    // Codes one 640-sample block (reference: the 640 samples played at the
    // same time, or null) into at most size bytes of out; returns the bytes.
    int Encode(short* in, short* reference, char* out, unsigned long size);
    void SetQuality(int quality);
    // The encoder's activity is not measured; capture-side voice detection
    // rests on signal power.
    int GetActivity() { return 0; }
    // How far the coded speech lags its input, in samples: the
    // preprocessor's block (it overlaps each block with the one before) and
    // the encoder's look-ahead.
    int delaySamples();

private:
    SpeexBits m_bits;
    int m_size = 0;
    int m_frameSize = 0;
    void* m_encoder = nullptr;
    SpeexPreprocessState* m_preprocess = nullptr;
    SpeexEchoState* m_echo = nullptr;  // what this codec put into `echo`
    // Guards the encoder and the bit buffer, so a quality change lands between
    // packets, never inside one.
    std::mutex m_lock;
};
