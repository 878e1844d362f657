#include "AudioDec.h"

#include <algorithm>
#include <cstring>

#include "Helper.h"
#include "audio/AudioTrace.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"

namespace {

// Received packets are read into a local buffer of this size; a longer one
// is cut by the jitter buffer. Speex packets never exceed 1988 bytes.
constexpr int kPacketBuffer = 2048;
constexpr int kG722PacketBytes = 160;

float meanPower(const short* s, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; i++) sum += float(s[i]) * float(s[i]);
    return sum / float(n);
}

}  // namespace

AudioDec::AudioDec(Ckorvan* engine, int slot) : m_slot(slot), m_engine(engine) {
    m_decoder = speex_decoder_init(&speex_wb_mode);
    int on = 1;
    speex_decoder_ctl(m_decoder, SPEEX_SET_ENH, &on);
    speex_bits_init(&m_bits);
    g722_reset_decoder(&m_g722);
    m_speexJitter = jitter_buffer_init(640);
    m_g722Jitter = jitter_buffer_init(640);
    // Frames are fetched 320 samples at a time. With the library's default
    // concealment size (the 640-sample step) a miss rounds the 320 down to 0
    // and the buffer stops advancing: one lost packet would silence the
    // stream until the buffer resets itself, 20 misses later.
    int concealment = 320;
    jitter_buffer_ctl(m_speexJitter, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &concealment);
    jitter_buffer_ctl(m_g722Jitter, JITTER_BUFFER_SET_CONCEALMENT_SIZE, &concealment);
}

AudioDec::~AudioDec() {
    std::lock_guard<PiMutex> lock(m_mutex);
    speex_bits_destroy(&m_bits);
    speex_decoder_destroy(m_decoder);
    jitter_buffer_destroy(m_speexJitter);
    jitter_buffer_destroy(m_g722Jitter);
}

int32_t AudioDec::stampStep(unsigned short stamp, unsigned short previous) {
    constexpr uint32_t kLateWindow = 16368;  // 0x3FF0 ms
    const uint32_t d = uint16_t(stamp - previous);
    return d >= 65536u - kLateWindow ? int32_t(d) - 65536 : int32_t(d);
}

uint32_t AudioDec::StreamClock::extend(unsigned short stamp) {
    if (!seen) {
        seen = true;
        extended = stamp;
    } else {
        extended += uint32_t(stampStep(stamp, static_cast<unsigned short>(last)));
    }
    last = stamp;
    return extended;
}

int AudioDec::put(JitterBuffer* jb, const unsigned char* data, int length, uint32_t ms, int spanSamples) {
    JitterBufferPacket packet{};
    packet.data = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
    packet.len = spx_uint32_t(length);
    packet.timestamp = ms * 16u;  // samples at 16 kHz
    packet.span = spx_uint32_t(spanSamples);
    jitter_buffer_put(jb, &packet);
    spx_int32_t waiting = 0;
    jitter_buffer_ctl(jb, JITTER_BUFFER_GET_AVAILABLE_COUNT, &waiting);
    if (waiting * (spanSamples / 16) <= kMaxWaitingMs) return 0;
    // Further behind than the buffer may hold: what waits is dropped and the
    // stream goes on from this packet, with the buffer's estimates anew.
    jitter_buffer_reset(jb);
    jitter_buffer_put(jb, &packet);
    mediadrops::add(mediadrops::kSpeechPackets, uint64_t(waiting - 1));
    return waiting - 1;
}

void AudioDec::AddBuffer(unsigned char* data, int length, unsigned short stamp) {
    if (!data || length < 0) return;
    uint32_t ms = m_speexClock.extend(stamp);
    std::lock_guard<PiMutex> lock(m_mutex);
    if (audiotrace::on()) {
        int lookahead = 0;
        speex_decoder_ctl(m_decoder, SPEEX_GET_LOOKAHEAD, &lookahead);
        audiotrace::add(audiotrace::kArrived, stamp, lookahead * 1000 / 16, 0, m_slot);
    }
    if (put(m_speexJitter, data, std::min(length, kPacketBuffer), ms, 640) > 0) {
        m_pending = 0;  // the frames of a dropped packet
        m_gap = 0;
    }
    m_speexActive = true;
}

void AudioDec::AddSIPBuffer(unsigned char* data, int length, unsigned short stamp) {
    if (!data || length < 0) return;
    uint32_t ms = m_g722Clock.extend(stamp);
    std::lock_guard<PiMutex> lock(m_mutex);
    put(m_g722Jitter, data, std::min(length, kPacketBuffer), ms, 320);
    m_g722Active = true;
}

void AudioDec::detectVoice(const short* samples, int packetLength, int activity, bool speexStream) {
    uint32_t now = timeGetTime();
    bool due = (m_voice == 0 && now - m_voiceChanged > 200u) || (m_voice == 1 && now - m_voiceChanged > 1000u);
    if (!due) return;
    float p = meanPower(samples, 320);
    bool rise = speexStream ? (packetLength >= 21 && (p > 300.0f || activity >= 11)) : p > 300.0f;
    if (m_voice == 0 && rise) {
        m_voice = 1;
        m_voiceChanged = now;
        if (m_engine) m_engine->event_voice_activity(m_slot, true);
    }
    bool quiet = speexStream ? (activity <= 0 && p <= 300.0f) : p <= 300.0f;
    if (m_voice == 1 && (quiet || packetLength == 0)) {
        m_voice = 0;
        m_voiceChanged = now;
        if (m_engine) m_engine->event_voice_activity(m_slot, false);
    }
}

void AudioDec::speex_get(JitterBuffer* jb, void* decoder, short* out) {
    constexpr int kFrame = 320;
    if (m_gap == 0 && m_pending > 0) {
        if (speex_decode_int(decoder, &m_bits, out) == 0) {
            m_pending--;
            jitter_buffer_tick(jb);
            return;  // no voice detection on a packet's later frames
        }
        m_pending = 0;
    }
    char data[kPacketBuffer];
    JitterBufferPacket packet{};
    packet.data = data;
    packet.len = sizeof data;  // capacity, set anew for every get
    int length = 0;
    spx_int32_t offset = 0;
    const int got = m_gap > 0 ? JITTER_BUFFER_MISSING : jitter_buffer_get(jb, &packet, kFrame, &offset);
    if (m_gap > 0) {
        m_gap--;  // silence that the buffer asked for earlier
    } else if (got == JITTER_BUFFER_OK && packet.len > 0) {
        length = int(std::min<spx_uint32_t>(packet.len, sizeof data));
        speex_bits_read_from(&m_bits, data, length);
        // The packet need not start where the buffer's time is: after a miss
        // (which moves the time on by a frame) the buffer hands out a packet
        // that began a frame earlier, and a sender whose stamps are not whole
        // frames apart starts packets in mid-frame. Frames whose time has
        // passed are decoded into nothing (the decoder's state stays
        // continuous); a packet that starts a frame later waits a frame.
        const int late = offset < 0 ? std::min(1, (-offset + kFrame / 2) / kFrame) : 0;
        const int early = offset > 0 ? std::min(1, (offset + kFrame / 2) / kFrame) : 0;
        if (audiotrace::on())
            audiotrace::add(audiotrace::kDecoded, uint16_t(packet.timestamp / 16u), audiotrace::playbackBlock(),
                            (out == m_speexBlock ? 0 : 1) + early - late, m_slot);
        int frames = 2;  // a packet codes two frames
        for (int i = 0; i < late && length > 0; i++, frames--) {
            short past[kFrame];
            if (speex_decode_int(decoder, &m_bits, past) != 0) length = 0;
        }
        if (length > 0 && early > 0) {
            m_pending = frames;
            std::memset(out, 0, kFrame * sizeof(short));
            jitter_buffer_tick(jb);
            return;
        }
        if (length > 0 && speex_decode_int(decoder, &m_bits, out) == 0)
            m_pending = frames - 1;
        else
            length = 0;
    } else if (got == JITTER_BUFFER_INSERTION && packet.span > spx_uint32_t(kFrame)) {
        // The buffer grows its delay by the span: silence for all of it.
        m_gap = int(std::min<spx_uint32_t>(packet.span, 64 * kFrame) / kFrame) - 1;
    }
    if (length == 0) std::memset(out, 0, kFrame * sizeof(short));  // a lost packet is silence
    jitter_buffer_tick(jb);

    int activity = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_ACTIVITY, &activity);
    detectVoice(out, length, activity, true);
}

short* AudioDec::GetFrame() {
    short* result;
    {
        std::lock_guard<PiMutex> lock(m_mutex);
        if (m_speexActive) {
            speex_get(m_speexJitter, m_decoder, m_speexBlock);
            speex_get(m_speexJitter, m_decoder, m_speexBlock + 320);
        }
        if (m_g722Active) {
            for (int half = 0; half < 2; half++) {
                short* out = m_g722Block + 320 * half;
                unsigned char data[kPacketBuffer];
                JitterBufferPacket packet{};
                packet.data = reinterpret_cast<char*>(data);
                packet.len = sizeof data;
                int length = 0;
                if (jitter_buffer_get(m_g722Jitter, &packet, 320, nullptr) == JITTER_BUFFER_OK)
                    length = int(std::min<spx_uint32_t>(packet.len, kG722PacketBytes));
                // Only the packet's own bytes are decoded; a short packet
                // leaves silence after them, never older buffer contents.
                std::memset(out, 0, 320 * sizeof(short));
                long first = std::min(length, 80);
                long second = std::max(0, length - 80);
                if (first > 0) g722_decode(data, out, 1, first, &m_g722);
                if (second > 0) g722_decode(data + 80, out + 160, 1, second, &m_g722);
                jitter_buffer_tick(m_g722Jitter);
                if (!m_speexActive) detectVoice(out, length, 0, false);
            }
        }
        if (m_speexActive && m_g722Active) {
            for (int i = 0; i < 640; i++) {
                int v = int(m_speexBlock[i]) + m_g722Block[i];
                m_mixBlock[i] = short(std::max(-32768, std::min(32767, v)));
            }
            result = m_mixBlock;
        } else if (m_speexActive) {
            result = m_speexBlock;
        } else {
            if (!m_g722Active) std::memset(m_g722Block, 0, sizeof m_g722Block);
            result = m_g722Block;
        }
    }
    if (std::shared_ptr<IRecorder> recorder = g_recording.get())
        recorder->audioFrame(reinterpret_cast<unsigned char*>(result), 1280, m_slot);
    return result;
}

int AudioDec::GetDelay() {
    std::lock_guard<PiMutex> lock(m_mutex);
    int count = 0;
    int unit = 0;  // 20 ms units per waiting packet
    if (m_speexActive) {
        jitter_buffer_ctl(m_speexJitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &count);
        unit = 2;
    } else if (m_g722Active) {
        jitter_buffer_ctl(m_g722Jitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &count);
        unit = 1;
    }
    m_delayHistory[m_delayNext] = count * unit;
    m_delayNext = (m_delayNext + 1) % 30;
    int sum = 0;
    for (int v : m_delayHistory) sum += v;
    return sum / 30 * 20;
}
