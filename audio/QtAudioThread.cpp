#include "QtAudioThread.h"

#include "audio/AudioChunkBuf.h"
#include "audio/AudioFormatChoice.h"
#include "audio/AudioTrace.h"
#include "audio/RealtimePriority.h"

#include <QAbstractEventDispatcher>
#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <speex/speex_resampler.h>

#include <cstdio>
#include <memory>

namespace {

QAudio::Mode modeOf(bool input)
{
    return input ? QAudio::AudioInput : QAudio::AudioOutput;
}

template <typename T>
QString listText(const QList<T> &list)
{
    QStringList parts;
    for (const T &v : list)
        parts << QVariant::fromValue(v).toString();
    return "(" + parts.join(", ") + ")";
}

} // namespace

QtAudioThread::QtAudioThread(bool input, IAudioBlockPort *hub, QObject *parent)
    : QThread(parent), m_input(input), m_hub(hub)
{
    m_format.setSampleRate(16000);
    m_format.setSampleSize(16);
    m_format.setChannelCount(1);
    m_format.setCodec("audio/pcm");
    m_format.setByteOrder(QAudioFormat::LittleEndian);
    m_format.setSampleType(QAudioFormat::SignedInt);
    // Queued calls (the volume) run in this thread's event loop.
    moveToThread(this);
}

QtAudioThread::~QtAudioThread()
{
    stopThread(1000);
    if (m_resampler)
        speex_resampler_destroy(m_resampler);
}

void QtAudioThread::stopThread(int ms)
{
    m_stop = true;
    quit();
    // Never ended by force: a thread cancelled inside the sound server's
    // client library leaves its locks taken and can bring the process down.
    // With the stop flag set and its loop quit, it ends on its own.
    if (ms > 0 && !wait(unsigned(ms))) {
        std::fprintf(stderr, "WARNING: the audio %s thread did not end within %d ms; waiting for it\n",
                     m_input ? "input" : "output", ms);
        wait();
    }
}

QStringList QtAudioThread::devices() const
{
    QStringList names;
    for (const QAudioDeviceInfo &d : QAudioDeviceInfo::availableDevices(modeOf(m_input)))
        names << d.deviceName();
    return names;
}

QString QtAudioThread::currentDevice() const
{
    return m_device.isNull() ? QString() : m_device.deviceName();
}

bool QtAudioThread::select(const QString &name)
{
    if (!name.isEmpty() && !m_device.isNull() && name == m_device.deviceName())
        return true;
    const bool wasRunning = isRunning();
    if (wasRunning)
        stopThread(1000);

    QAudioDeviceInfo found;
    if (name.isEmpty()) {
        found = m_input ? QAudioDeviceInfo::defaultInputDevice() : QAudioDeviceInfo::defaultOutputDevice();
    } else {
        for (const QAudioDeviceInfo &d : QAudioDeviceInfo::availableDevices(modeOf(m_input)))
            if (d.deviceName() == name)
                found = d;
    }
    if (found.isNull() || found.deviceName().isEmpty() || (!name.isEmpty() && found.deviceName() != name))
        return false;

    if (m_resampler) {
        speex_resampler_destroy(m_resampler);
        m_resampler = nullptr;
    }
    QAudioFormat format = m_format;
    format.setSampleRate(16000);
    format.setSampleSize(16);
    format.setChannelCount(1);

    DeviceFormatOffer offer;
    offer.supports16kMono = found.isFormatSupported(format);
    offer.sampleRates = found.supportedSampleRates();
    offer.channelCounts = found.supportedChannelCounts();
    offer.preferredRate = found.preferredFormat().sampleRate();
    const DeviceFormatChoice choice = chooseDeviceFormat(
        offer, m_input ? "in:" : "out:", m_input ? "QtAudioIn needs resampling" : "QtAudioOut needs resampling");
    format.setSampleRate(choice.sampleRate);
    format.setChannelCount(choice.channels);

    if (choice.channels > 0 && choice.sampleRate > 0 && found.isFormatSupported(format)) {
        if (choice.resample) {
            int err = 0;
            m_resampler = m_input ? speex_resampler_init(1, spx_uint32_t(choice.sampleRate), 16000, 4, &err)
                                  : speex_resampler_init(1, 16000, spx_uint32_t(choice.sampleRate), 4, &err);
        }
        m_format = format;
        m_device = found;
        qDebug() << (m_input ? "IN  " : "OUT ") << m_format;
        if (wasRunning)
            start();
        return true;
    }
    std::fprintf(stderr, "no supported audio-format found\n");
    qDebug().noquote() << (m_input ? "IN: " : "OUT: ") << "codecs:" << found.supportedCodecs()
                       << "byteorders:" << listText(found.supportedByteOrders())
                       << "channels:" << listText(found.supportedChannelCounts())
                       << "sampleRates:" << listText(found.supportedSampleRates())
                       << "sampleSizes:" << listText(found.supportedSampleSizes())
                       << "sampleTypes:" << listText(found.supportedSampleTypes());
    return false;
}

double QtAudioThread::volume() const
{
    return m_deviceAlive ? m_volume.load() : 0.0;
}

bool QtAudioThread::changeVolume(double vol)
{
    if (!m_deviceAlive || !m_running)
        return false;
    const Qt::ConnectionType how = QThread::currentThread() == this ? Qt::DirectConnection : Qt::QueuedConnection;
    QMetaObject::invokeMethod(this, "p_setVolume", how, Q_ARG(double, vol));
    return true;
}

bool QtAudioThread::applyVolume(double vol)
{
    if (m_in) {
        m_in->setVolume(vol);
        m_volume = m_in->volume();
        return true;
    }
    if (m_out) {
        m_out->setVolume(vol);
        m_volume = m_out->volume();
        return true;
    }
    return false;
}

bool QtAudioThread::start()
{
    if (isRunning())
        return m_running;
    m_stop = false;
    m_started = false;
    m_running = false;
    m_ended = false;
    QThread::start(QThread::HighestPriority);
    QElapsedTimer waited;
    waited.start();
    while (!(m_started && (m_ended || m_running))) {
        // A device that never comes up must not hold the caller for good.
        if (waited.elapsed() > kStartTimeoutMs) {
            std::fprintf(stderr, "%s device did not start within %d ms\n", m_input ? "audio input" : "audio output",
                         kStartTimeoutMs);
            stopThread(1000);
            return false;
        }
        bool processed = false;
        if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(QThread::currentThread()))
            processed = d->processEvents(QEventLoop::ExcludeUserInputEvents);
        if (processed)
            QThread::yieldCurrentThread();
        else
            QThread::msleep(10);
    }
    return isRunning() && m_running && !m_ended;
}

bool QtAudioThread::stop(int ms)
{
    stopThread(ms);
    return true;
}

// What differs between capture and playback in run()'s steps.
namespace {

QIODevice::OpenMode bridgeMode(const QAudioInput *) { return QIODevice::WriteOnly; } // the device pushes
QIODevice::OpenMode bridgeMode(const QAudioOutput *) { return QIODevice::ReadOnly; } // the device pulls

// The buffer size is what the backend asks the sound server for: for capture
// the size of the pieces it delivers (a block is handed on when the piece
// with its last sample is in), for playback the audio it keeps queued. Qt's
// PulseAudio backend tops the playback queue up every 20 ms, or every 10 ms
// for the "game" category, which has no other effect there: with 10 ms steps
// the queue stays between 15 and 25 ms, enough for the server's own mixing
// steps (up to 10 ms ahead) while the threads run on time, and a block is
// taken from the hub little before it plays. The stream starts once three
// quarters of the queue are written, so the queue is kept at more than one
// 20 ms step, should a backend feed in those.
void setQueue(QAudioInput &device, const QAudioFormat &format, bool raised)
{
    const int ms = raised ? QtAudioThread::kCapturePieceMs : QtAudioThread::kCapturePieceUnraisedMs;
    device.setBufferSize(format.bytesForDuration(1000 * ms));
}

void setQueue(QAudioOutput &device, const QAudioFormat &format, bool raised)
{
    const int ms = raised ? QtAudioThread::kPlaybackQueueMs : QtAudioThread::kPlaybackQueueUnraisedMs;
    device.setCategory(QStringLiteral("game"));
    device.setBufferSize(format.bytesForDuration(1000 * ms));
}

void traceQueue(QAudioInput &, AudioChunkBuf &, const QAudioFormat &) {}

void traceQueue(QAudioOutput &device, AudioChunkBuf &bridge, const QAudioFormat &format)
{
    if (!audiotrace::on())
        return;
    QAudioOutput *out = &device;
    QObject::connect(out, &QAudioOutput::stateChanged, [out](QAudio::State s) {
        if (s == QAudio::IdleState && out->error() == QAudio::UnderrunError)
            audiotrace::add(audiotrace::kUnderrun, 0, 0, 0, 0);
    });
    const double bytesPerUs = format.bytesForDuration(1000000) / 1e6;
    bridge.setDeviceQueueProbe(
        [out, bytesPerUs] { return int64_t((out->bufferSize() - out->bytesFree()) / bytesPerUs); });
}

} // namespace

void QtAudioThread::keep(QAudioInput *device) { m_in = device; }
void QtAudioThread::keep(QAudioOutput *device) { m_out = device; }

void QtAudioThread::run()
{
    m_started = true;
    // Small device queues leave no room for a device thread that waits
    // behind the machine's other work.
    const bool raised = realtimepriority::raiseCurrentThread();
    struct EndMark {
        std::atomic<bool> &ended;
        std::atomic<bool> &running;
        ~EndMark()
        {
            running = false;
            ended = true;
        }
    } endMark{m_ended, m_running};
    if (m_stop)
        return;
    if (m_input)
        runOn<QAudioInput>(raised);
    else
        runOn<QAudioOutput>(raised);
}

template <class Device>
void QtAudioThread::runOn(bool raised)
{
    AudioChunkBuf bridge(m_hub, m_resampler, m_format.channelCount());
    bridge.open(bridgeMode(static_cast<Device *>(nullptr)));
    // Made after the bridge, so the device goes first on the way out.
    const std::unique_ptr<Device> device = createDevice<Device>();
    if (!device || !startDevice(*device, bridge, raised))
        return;
    // The backend's main loop thread exists once a device has started; each
    // read and write of the device waits on it.
    realtimepriority::raiseSoundLibraryThreads();
    waitForFirstAudio(*device, bridge);
    publish(device.get());
    serve();
    m_deviceAlive = false;
    keep(static_cast<Device *>(nullptr));
    device->stop();
}

template <class Device>
std::unique_ptr<Device> QtAudioThread::createDevice()
{
    std::unique_ptr<Device> device(new Device(m_device, m_format));
    if (device->error() != QAudio::NoError) {
        std::fprintf(stderr, "failed to create audio.\n");
        return nullptr;
    }
    return device;
}

template <class Device>
bool QtAudioThread::startDevice(Device &device, AudioChunkBuf &bridge, bool raised)
{
    setQueue(device, m_format, raised);
    traceQueue(device, bridge, m_format);
    device.start(&bridge);
    if (device.error() != QAudio::NoError
        || (device.state() != QAudio::ActiveState && device.state() != QAudio::IdleState)) {
        std::fprintf(stderr, "failed to start audio.\n");
        device.stop();
        return false;
    }
    if (m_stop) {
        device.stop();
        return false;
    }
    return true;
}

template <class Device>
void QtAudioThread::waitForFirstAudio(Device &device, const AudioChunkBuf &bridge)
{
    const qint64 notify = device.notifyInterval();
    // Wakes the wait below at least every 10 ms, so it sleeps on the
    // dispatcher instead of spinning and still sees the stop flag.
    QTimer tick;
    tick.start(10);
    // Audio through the bridge shows the device runs as well; some backends
    // report processed time only after seconds.
    while (device.processedUSecs() <= notify && !bridge.used()) {
        QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
        if (!d || m_stop)
            break;
        d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

template <class Device>
void QtAudioThread::publish(Device *device)
{
    keep(device);
    m_volume = device->volume();
    m_deviceAlive = true;
    if (m_volumeReport)
        m_volumeReport(m_volume.load());
    m_running = true;
}

void QtAudioThread::serve()
{
    if (m_stop)
        return;
    // A quit() that came before exec() is lost; the stop flag set before it
    // is seen here, inside the loop.
    QTimer::singleShot(0, this, [this] {
        if (m_stop)
            quit();
    });
    exec();
}
