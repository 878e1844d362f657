/*
 * Turns each captured block into one Speex packet of two 20 ms frames. The constructor sets up
 * encoder, preprocessor and echo canceller and publishes the canceller in `echo`, which the hub
 * tests before queuing references. Encode runs a block through the canceller if it has a
 * reference, then through preprocessor and encoder; all three carry state between blocks, so
 * blocks must come in order. m_lock covers the encoder and bit buffer, so SetQuality and
 * delaySamples may be called from other threads.
 */
#include "CSpeechCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>

SpeexEchoState* echo = nullptr;

CSpeechCodec::CSpeechCodec() {
    m_encoder = speex_encoder_init(&speex_wb_mode);
    spx_int32_t rate = 16000;
    int on = 1;
    speex_encoder_ctl(m_encoder, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(m_encoder, SPEEX_SET_VAD, &on);
    speex_encoder_ctl(m_encoder, SPEEX_SET_DTX, &on);
    speex_encoder_ctl(m_encoder, SPEEX_GET_FRAME_SIZE, &m_frameSize);

    m_preprocess = speex_preprocess_state_init(2 * m_frameSize, 16000);
    if (m_preprocess) {
        int noise = -30;
        int suppress = -40;
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_VAD, &on);
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
        speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &suppress);
    }

    // One packet is two frames; the tail covers 320 ms of loudspeaker echo.
    m_echo = speex_echo_state_init(2 * m_frameSize, 16 * m_frameSize);
    if (m_echo) {
        speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        if (m_preprocess) speex_preprocess_ctl(m_preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
    }
    echo = m_echo;

    // The setup above needs the size of one frame, 320; from here m_frameSize means the whole
    // block, 640, which Encode halves again.
    m_frameSize *= 2;
    speex_bits_init(&m_bits);
}

CSpeechCodec::~CSpeechCodec() {
    speex_bits_destroy(&m_bits);
    speex_encoder_destroy(m_encoder);
    // Goes before the canceller, because the preprocessor was given a pointer to it.
    if (m_preprocess) speex_preprocess_state_destroy(m_preprocess);
    if (m_echo) {
        speex_echo_state_destroy(m_echo);
        // Only clear the process-wide pointer if it is still ours.
        if (echo == m_echo) echo = nullptr;
    }
}

int CSpeechCodec::Encode(short* in, short* reference, char* out, unsigned long size) {
    short clean[640];
    const int half = m_frameSize / 2;
    if (reference && m_echo)
        speex_echo_cancellation(m_echo, in, reference, clean);
    else
        std::memcpy(clean, in, sizeof clean);
    if (m_preprocess) speex_preprocess_run(m_preprocess, clean);

    // Locked only from here: the canceller and the preprocessor are run by Encode alone.
    std::lock_guard<std::mutex> guard(m_lock);
    speex_bits_reset(&m_bits);
    // Frames the encoder would skip under DTX are still sent: every block
    // yields a packet, and the receiver's timing stays regular.
    speex_encode_int(m_encoder, clean, &m_bits);
    speex_encode_int(m_encoder, clean + half, &m_bits);
    // speex_bits_write takes an int, so a size above INT_MAX is cut to it instead of turning
    // negative.
    int limit = static_cast<int>(std::min<unsigned long>(size, INT_MAX));
    m_size = (out && limit > 0) ? speex_bits_write(&m_bits, out, limit) : 0;
    return m_size;
}

int CSpeechCodec::delaySamples() {
    std::lock_guard<std::mutex> guard(m_lock);
    int lookahead = 0;
    speex_encoder_ctl(m_encoder, SPEEX_GET_LOOKAHEAD, &lookahead);
    return (m_preprocess ? m_frameSize : 0) + lookahead;
}

void CSpeechCodec::SetQuality(int quality) {
    std::lock_guard<std::mutex> guard(m_lock);
    speex_encoder_ctl(m_encoder, SPEEX_SET_QUALITY, &quality);
}
