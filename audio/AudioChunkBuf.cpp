#include "AudioChunkBuf.h"

#include "Helper.h"
#include "audio/AudioTrace.h"
#include "engine/services/MediaDrops.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBlockBytes = AudioChunkBuf::kBlockSamples * 2;
// Room beyond one block for the resampler's rounding, so a rate whose block
// is not a whole number of samples never writes past the buffer.
constexpr int kSlackSamples = 64;
constexpr double kBlockMs = 40.0;
// How fast the lowest lag is forgotten (ms per second), so that the bursts of
// a device's start do not set the mark for good.
constexpr double kLagLeakMsPerS = 5.0;

short clip16(int v)
{
    return short(std::min(32767, std::max(-32768, v)));
}

} // namespace

AudioChunkBuf::AudioChunkBuf(IAudioBlockPort *hub, SpeexResamplerState_ *resampler, int channels,
                             QObject *parent)
    : QIODevice(parent), m_hub(hub), m_resampler(resampler), m_channels(channels > 0 ? channels : 1)
{
}

AudioChunkBuf::~AudioChunkBuf()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QIODevice::close();
    }
    delete[] m_buffer;
}

bool AudioChunkBuf::open(QIODevice::OpenMode mode)
{
    if (mode != QIODevice::ReadOnly && mode != QIODevice::WriteOnly) {
        std::fprintf(stderr, "WARNING: opening an AudioIOBuf is only allowed in unbuffered ReadOnly or "
                             "WriteOnly mode\n");
        return false;
    }
    int size = kBlockBytes;
    m_deviceRate = 16000;
    if (m_resampler) {
        spx_uint32_t inRate = 0, outRate = 0;
        speex_resampler_get_rate(m_resampler, &inRate, &outRate);
        if (inRate && outRate && inRate != outRate) {
            m_deviceRate = int(mode == QIODevice::ReadOnly ? outRate : inRate);
            float s = mode == QIODevice::ReadOnly ? float(outRate) * 1280.0f / float(inRate)
                                                  : float(inRate) * 1280.0f / float(outRate);
            size = int(s) & ~1; // whole samples
        }
    }
    m_bufferSize = std::max(2, size);
    m_capacity = m_bufferSize / 2 + kSlackSamples;
    delete[] m_buffer;
    m_buffer = new short[m_capacity]();
    m_fill = 0;
    m_pendingCount = 0;
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

// Folds `monoBytes / 2` frames of the device's channels into mono at byte m_fill.
void AudioChunkBuf::storeCaptured(const char *in, int monoBytes)
{
    char *dst = reinterpret_cast<char *>(m_buffer) + m_fill;
    if (m_channels == 1) {
        std::memcpy(dst, in, size_t(monoBytes));
    } else {
        const int frames = monoBytes / 2;
        for (int f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < m_channels; ++c) {
                short s;
                std::memcpy(&s, in + (f * m_channels + c) * 2, 2);
                sum += s;
            }
            short m = clip16(sum);
            std::memcpy(dst + f * 2, &m, 2);
        }
    }
    m_fill += monoBytes;
}

void AudioChunkBuf::handOnCaptured()
{
    if (!m_resampler) {
        m_hub->putInSamples(m_buffer, kBlockSamples);
        return;
    }
    // The resampler may yield a little more or less than one block; what it
    // yields is collected, and only whole blocks of real samples go on.
    const short *in = m_buffer;
    spx_uint32_t inLeft = spx_uint32_t(m_bufferSize / 2);
    while (inLeft > 0) {
        spx_uint32_t inLen = inLeft;
        spx_uint32_t outLen = spx_uint32_t(kBlockSamples - m_pendingCount);
        speex_resampler_process_int(m_resampler, 0, in, &inLen, m_pending + m_pendingCount, &outLen);
        m_pendingCount += int(outLen);
        in += inLen;
        inLeft -= inLen;
        if (m_pendingCount == kBlockSamples) {
            m_hub->putInSamples(m_pending, kBlockSamples);
            m_pendingCount = 0;
        } else if (inLen == 0 && outLen == 0) {
            break; // nothing moves: keep the rest out rather than loop
        }
    }
}

void AudioChunkBuf::traceCaptured(int64_t now, int storedSamples, int writeSamples)
{
    m_trace.weightedUs += double(storedSamples) * double(now);
    m_trace.samples += storedSamples;
    if (writeSamples < 0)
        return; // the block is not complete yet
    const double wait = m_trace.samples > 0 ? double(now) - m_trace.weightedUs / m_trace.samples : 0.0;
    audiotrace::add(audiotrace::kCaptured, 0, audiotrace::beginCaptureBlock(), int32_t(wait), writeSamples);
    m_trace = BlockTimes();
}

qint64 AudioChunkBuf::writeData(const char *data, qint64 maxSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (maxSize <= 0 || !m_buffer)
        return 0;
    m_used = true;
    const int frameBytes = 2 * m_channels;
    const bool tracing = audiotrace::on();
    const int64_t now = tracing ? audiotrace::nowUs() : 0;
    qint64 left = maxSize;
    // Whole frames only; a trailing partial frame is taken and dropped.
    while (left / frameBytes * 2 >= m_bufferSize - m_fill) {
        const int mono = m_bufferSize - m_fill;
        storeCaptured(data, mono);
        if (tracing)
            traceCaptured(now, mono / 2, int(maxSize / frameBytes));
        handOnCaptured();
        data += qint64(mono) * m_channels;
        left -= qint64(mono) * m_channels;
        m_fill = 0;
    }
    const int mono = int(left / frameBytes) * 2;
    if (mono > 0) {
        storeCaptured(data, mono);
        if (tracing)
            traceCaptured(now, mono / 2, -1);
    }
    return maxSize;
}

void AudioChunkBuf::traceHandedOut(int64_t now, int takenSamples, int64_t queueUs, int offsetSamples)
{
    if (m_trace.block == 0)
        return; // asked for before the trace began
    m_trace.weightedUs += double(takenSamples) * double(now - m_trace.since);
    if (queueUs >= 0) {
        // The samples go to the device behind what its stream holds, in
        // order, from their place in this write.
        const double within = (offsetSamples + takenSamples / 2.0) * 1e6 / m_deviceRate;
        m_trace.weightedQueue += double(takenSamples) * (double(queueUs) + within);
        m_trace.queueKnown = true;
    }
    m_trace.samples += takenSamples;
    if (m_fill > 0)
        return;
    const double n = std::max(1.0, m_trace.samples);
    audiotrace::addAt(m_trace.since, audiotrace::kPlayed, 0, m_trace.block, int32_t(m_trace.weightedUs / n),
                      m_trace.queueKnown ? int32_t(m_trace.weightedQueue / n) : -1);
    m_trace = BlockTimes();
}

// A playback device that runs dry plays silence, and everything after it
// plays that much later: the members' jitter buffers keep the backlog, and
// each stall of a loaded machine adds to the delay for good. The device's
// reads are measured against the clock: when it has taken more than
// kCatchUpMs less audio than the time that passed (beyond the least it ever
// lagged), blocks are taken from the hub and left out until it has caught up.
void AudioChunkBuf::catchUp()
{
    const uint32_t now = timeGetTime();
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_clockStartMs = now;
        m_lowestAtMs = now;
        return;
    }
    double lag = double(now - m_clockStartMs) - kBlockMs * double(m_blocksTaken);
    const double forgotten = m_lowestLagMs + kLagLeakMsPerS * double(now - m_lowestAtMs) / 1000.0;
    m_lowestLagMs = std::min(lag, forgotten);
    m_lowestAtMs = now;
    int skipped = 0;
    while (lag - m_lowestLagMs >= kCatchUpMs) {
        short block[kBlockSamples];
        if (audiotrace::on())
            audiotrace::beginPlaybackBlock(); // a number that is never played
        m_hub->skipOutSamples(block, kBlockSamples);
        ++m_blocksTaken;
        ++skipped;
        lag -= kBlockMs;
    }
    if (skipped > 0) {
        m_skipped += skipped;
        mediadrops::add(mediadrops::kPlaybackBlocks, uint64_t(skipped));
        audiotrace::add(audiotrace::kSkipped, 0, skipped, 0, 0);
    }
}

qint64 AudioChunkBuf::readData(char *data, qint64 maxSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (maxSize <= 0 || !m_buffer)
        return 0;
    const qint64 wantedMono = maxSize / m_channels & ~qint64(1);
    if (wantedMono <= 0)
        return 0;
    m_used = true;
    const bool tracing = audiotrace::on();
    int64_t now = 0, queue = -1;
    if (tracing) {
        now = audiotrace::nowUs();
        if (m_deviceQueueUs)
            queue = m_deviceQueueUs();
    }
    qint64 produced = 0;
    char *out = data;
    while (produced < wantedMono) {
        if (m_fill == 0) {
            catchUp();
            ++m_blocksTaken;
            if (tracing) {
                m_trace = BlockTimes();
                m_trace.block = audiotrace::beginPlaybackBlock();
                m_trace.since = now;
            }
            if (m_resampler) {
                short block[kBlockSamples];
                m_hub->getOutSamples(block, kBlockSamples);
                spx_uint32_t inLen = kBlockSamples;
                spx_uint32_t outLen = spx_uint32_t(m_capacity);
                speex_resampler_process_int(m_resampler, 0, block, &inLen, m_buffer, &outLen);
                m_fill = int(outLen) * 2;
                if (m_fill == 0) { // a resampler that yields nothing: silence, never a stall
                    std::memset(m_buffer, 0, size_t(m_bufferSize));
                    m_fill = m_bufferSize;
                }
            } else {
                m_hub->getOutSamples(m_buffer, kBlockSamples);
                m_fill = kBlockBytes;
            }
        }
        const int take = int(std::min<qint64>(m_fill, wantedMono - produced));
        const char *src = reinterpret_cast<const char *>(m_buffer);
        if (m_channels == 1) {
            std::memcpy(out, src, size_t(take));
        } else {
            for (int i = 0; i < take / 2; ++i)
                for (int c = 0; c < m_channels; ++c)
                    std::memcpy(out + (i * m_channels + c) * 2, src + i * 2, 2);
        }
        out += qint64(take) * m_channels;
        std::memmove(m_buffer, src + take, size_t(m_fill - take));
        m_fill -= take;
        if (tracing)
            traceHandedOut(now, take / 2, queue, int(produced / 2));
        produced += take;
    }
    return wantedMono * m_channels;
}

float getPower(const short *samples, int count)
{
    if (count <= 0)
        return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += float(samples[i]) * float(samples[i]);
    return sum / float(count);
}
