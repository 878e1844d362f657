// The common body of the capture and playback device threads. Each Qt device
// object is created, driven and destroyed on the thread's own run(); other
// threads see only atomic flags and a cached volume, and change the volume
// through a queued call.
#pragma once

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class AudioChunkBuf;
class IAudioBlockPort;
class QAudioInput;
class QAudioOutput;
struct SpeexResamplerState_;

class QtAudioThread : public QThread
{
    Q_OBJECT
public:
    // How long startAudio waits for a device to run before it gives up.
    static constexpr int kStartTimeoutMs = 5000;
    // What the devices ask the sound server for (see setQueue): small queues
    // while the device thread runs at a raised priority, larger ones where
    // it could not be raised and may wait behind the machine's other work.
    static constexpr int kCapturePieceMs = 5;
    static constexpr int kPlaybackQueueMs = 25;
    static constexpr int kCapturePieceUnraisedMs = 10;
    static constexpr int kPlaybackQueueUnraisedMs = 60;

    ~QtAudioThread() override;

    // Where the device thread reports the device's volume after a start.
    void setVolumeReport(std::function<void(double)> report) { m_volumeReport = std::move(report); }

    QStringList devices() const;
    QString currentDevice() const;
    bool select(const QString &name);
    double volume() const;
    bool changeVolume(double volume);
    bool start();
    // Asks the thread to stop; with ms > 0 waits for its end, warning after ms.
    bool stop(int ms);

    // The format worked out by the last successful selection.
    QAudioFormat format() const { return m_format; }
    bool resampling() const { return m_resampler != nullptr; }

protected:
    QtAudioThread(bool input, IAudioBlockPort *hub, QObject *parent);
    void run() override;
    bool applyVolume(double vol); // device thread

private:
    void stopThread(int ms);
    // The steps of run() once the thread is marked started, one body for
    // capture and playback: the bridge and the device, its start, the wait
    // for its first audio, the device made known (volume, running flag),
    // the event loop, the stop.
    template <class Device> void runOn(bool raised);
    template <class Device> std::unique_ptr<Device> createDevice();
    template <class Device> bool startDevice(Device &device, AudioChunkBuf &bridge, bool raised);
    template <class Device> void waitForFirstAudio(Device &device, const AudioChunkBuf &bridge);
    template <class Device> void publish(Device *device);
    void serve();
    void keep(QAudioInput *device);
    void keep(QAudioOutput *device);

    const bool m_input;
    QAudioInput *m_in = nullptr;   // device thread only, alive during run()
    QAudioOutput *m_out = nullptr; // device thread only, alive during run()
    IAudioBlockPort *m_hub;
    std::function<void(double)> m_volumeReport;
    QAudioFormat m_format;
    QAudioDeviceInfo m_device; // null until a selection succeeds
    SpeexResamplerState_ *m_resampler = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_deviceAlive{false};
    std::atomic<double> m_volume{0.0}; // last volume read on the device thread
};
