// The stream between a Qt audio device (any rate, any channel count, 16-bit)
// and the audio hub's 640-sample mono blocks at 16 kHz.
#pragma once

#include <QIODevice>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CAudioIO;
struct SpeexResamplerState_;

// What the bridge hands blocks to and takes blocks from. The hub implements
// it; tests put their own sink behind a bridge.
class IAudioBlockPort
{
public:
    virtual ~IAudioBlockPort() = default;
    virtual bool putInSamples(short *block, int count) = 0;
    virtual bool getOutSamples(short *block, int count) = 0;
    // A block that will not be played (the device fell behind): taken from
    // the sources like any other, but it is nobody's echo.
    virtual bool skipOutSamples(short *block, int count) { return getOutSamples(block, count); }
};

class AudioChunkBuf : public QIODevice
{
    Q_OBJECT
public:
    static constexpr int kBlockSamples = 640;
    // Playback: how much further the device may fall behind the clock than
    // it ever was (a device that ran dry) before blocks are left out.
    static constexpr int kCatchUpMs = 80;

    // The resampler (or null) stays owned by the caller; `channels` is the
    // device format's channel count.
    AudioChunkBuf(IAudioBlockPort *hub, SpeexResamplerState_ *resampler, int channels,
                  QObject *parent = nullptr);
    ~AudioChunkBuf() override;

    // Only exactly ReadOnly (playback) or exactly WriteOnly (capture).
    bool open(QIODevice::OpenMode mode) override;

    int bufferSize() const { return m_bufferSize; }
    int fill() const { return m_fill; }
    // Playback: blocks taken from the hub and left out to catch up.
    int skippedBlocks() const { return m_skipped; }
    // Whether the device has moved audio through the bridge yet.
    bool used() const { return m_used.load(); }
    // For the latency trace: how long audio handed to the playback device
    // now waits in the device's stream before it plays, in microseconds.
    void setDeviceQueueProbe(std::function<int64_t()> probe) { m_deviceQueueUs = std::move(probe); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void storeCaptured(const char *in, int monoBytes);
    void handOnCaptured();
    void catchUp();

    std::mutex m_mutex; // orders the device thread's calls against destruction
    IAudioBlockPort *m_hub;
    SpeexResamplerState_ *m_resampler;
    int m_fill = 0;          // bytes of mono samples at the device rate held
    short *m_buffer = nullptr;
    int m_bufferSize = 1280; // bytes: one block at the device rate
    int m_capacity = 0;      // samples allocated (a little over one block)
    int m_channels;
    int m_deviceRate = 16000;
    // Capture with a resampler: resampled samples waiting to complete a block,
    // so every block handed on holds 640 real samples.
    short m_pending[kBlockSamples] = {};
    int m_pendingCount = 0;
    std::atomic<bool> m_used{false};
    // Playback against the clock: blocks taken since the first read, and the
    // lowest lag behind the clock seen (slowly forgotten).
    bool m_clockStarted = false;
    uint32_t m_clockStartMs = 0;
    int64_t m_blocksTaken = 0;
    double m_lowestLagMs = 0.0;
    uint32_t m_lowestAtMs = 0;
    int m_skipped = 0;
    // Latency trace (device thread): arrival-weighted times of the samples of
    // the block being collected or handed out.
    struct BlockTimes {
        int32_t block = 0;
        int64_t since = 0;       // capture: 0; playback: when the block was asked for
        double weightedUs = 0;   // sum of samples x their wait so far
        double weightedQueue = 0;
        double samples = 0;
        bool queueKnown = false;
    };
    void traceCaptured(int64_t now, int storedSamples, int writeSamples);
    void traceHandedOut(int64_t now, int takenSamples, int64_t queueUs, int offsetSamples);
    BlockTimes m_trace;
    std::function<int64_t()> m_deviceQueueUs;
};

// Mean power of the first `count` samples, accumulated in single precision.
float getPower(const short *samples, int count);
