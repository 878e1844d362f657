// The stream between a Qt audio device (any rate, any channel count, 16-bit)
// and the audio hub's 640-sample mono blocks at 16 kHz.
#pragma once

#include <QIODevice>

#include <atomic>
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
};

class AudioChunkBuf : public QIODevice
{
    Q_OBJECT
public:
    static constexpr int kBlockSamples = 640;

    // The resampler (or null) stays owned by the caller; `channels` is the
    // device format's channel count.
    AudioChunkBuf(IAudioBlockPort *hub, SpeexResamplerState_ *resampler, int channels,
                  QObject *parent = nullptr);
    ~AudioChunkBuf() override;

    // Only exactly ReadOnly (playback) or exactly WriteOnly (capture).
    bool open(QIODevice::OpenMode mode) override;

    int bufferSize() const { return m_bufferSize; }
    int fill() const { return m_fill; }
    // Whether the device has moved audio through the bridge yet.
    bool used() const { return m_used.load(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void storeCaptured(const char *in, int monoBytes);
    void handOnCaptured();

    std::mutex m_mutex; // orders the device thread's calls against destruction
    IAudioBlockPort *m_hub;
    SpeexResamplerState_ *m_resampler;
    int m_fill = 0;          // bytes of mono samples at the device rate held
    short *m_buffer = nullptr;
    int m_bufferSize = 1280; // bytes: one block at the device rate
    int m_capacity = 0;      // samples allocated (a little over one block)
    int m_channels;
    // Capture with a resampler: resampled samples waiting to complete a block,
    // so every block handed on holds 640 real samples.
    short m_pending[kBlockSamples] = {};
    int m_pendingCount = 0;
    std::atomic<bool> m_used{false};
};

// Mean power of the first `count` samples, accumulated in single precision.
float getPower(const short *samples, int count);
