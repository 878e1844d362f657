/*
 * Moves audio in blocks of 640 samples between the device threads and the rest of the program. A
 * captured block passes through putInSamples: echo reference, encoding, recorder, meter, then
 * voice detection and sending while sending is on. A block for playback is built by mixOut, which
 * sums the file sound and the members' frames and clips the result. The two paths run on different
 * threads and meet in queu, where mixOut leaves copies of played blocks for the capture path to
 * use as references.
 */
#include "CAudioIO.h"

#include "Helper.h"
#include "audio/AudioTrace.h"
#include "audio/QtAudioIn.h"
#include "audio/QtAudioOut.h"
#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"
#include "engine/Ckorvan.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// 40 ms at 16 kHz. m_mix and the codec's work buffer are also fixed at 640 samples, so the sizes
// must change together.
constexpr int kBlock = 640;
constexpr int kHeaderBytes = 12;
// Header and payload share m_message: 12 + 1988 = 2000 bytes, its whole size.
constexpr int kPayloadMax = 1988;
constexpr int kEchoQueueMax = 4; // blocks (160 ms)

// Echo references: played blocks on their way to the capture path.
std::mutex qm; // guards queu
std::deque<std::unique_ptr<short[]>> queu;

} // namespace

// The logarithm lifts quiet sounds on the meter: peak 0 gives log10(1) = 0, half scale (16384)
// gives log10(5.5), about 0.74, and full scale comes out just under 1.
double meterLevel(int peak)
{
    return std::log10(double(peak) / 32768.0 * 9.0 + 1.0);
}

CAudioIO::CAudioIO(QObject *parent, Ckorvan *engine)
    : CAudioIO(parent, engine, nullptr, nullptr)
{
}

CAudioIO::CAudioIO(QObject *parent, Ckorvan *engine, std::unique_ptr<IPlatformAudioIn> in,
                   std::unique_ptr<IPlatformAudioOut> out)
    : QObject(parent), m_engine(engine), m_in(std::move(in)), m_out(std::move(out))
{
    if (!m_in) {
        // Made without a QObject parent: the unique_ptr owns it, and Qt refuses to move an object
        // that has a parent to another thread, which the QtAudioThread constructor does.
        auto *t = new QtAudioIn(nullptr, this);
        t->setVolumeReport([this](double v) { newInVolume(v); });
        m_in.reset(t);
    }
    if (!m_out) {
        auto *t = new QtAudioOut(nullptr, this);
        t->setVolumeReport([this](double v) { newOutVolume(v); });
        m_out.reset(t);
    }
}

CAudioIO::~CAudioIO()
{
    // For the Qt devices stopAudio only asks the thread to end; the waiting happens in the resets
    // below, while the hub the threads call back into is still whole.
    if (m_isInRunning) {
        m_in->stopAudio();
        m_isInRunning = false;
        emit isInRunningChanged(false);
    }
    if (m_isOutRunning) {
        m_out->stopAudio();
        m_isOutRunning = false;
        emit isOutRunningChanged(false);
    }
    // Playback first, then capture: each waits for its thread.
    m_out.reset();
    m_in.reset();
    // The queue outlives the hub, so leftover blocks would reach a later hub as references for
    // sound it never played.
    std::lock_guard<std::mutex> lock(qm);
    queu.clear();
}

bool CAudioIO::setCurrentInDevice(const QString &name)
{
    if (!m_in->selectDevice(name))
        return false;
    m_requestedIn = name;
    emit currInDeviceChanged(name);
    return true;
}

bool CAudioIO::setCurrentOutDevice(const QString &name)
{
    if (!m_out->selectDevice(name))
        return false;
    m_requestedOut = name;
    emit currOutDeviceChanged(name);
    return true;
}

void CAudioIO::setInVolume(double volume)
{
    // The Qt device answers true once the change is queued to its thread, and false while it is
    // not running; then the stored value stays and no signal goes out.
    if (!m_in->setVolume(volume))
        return;
    m_inVolume = volume;
    emit inVolumeChanged(volume);
}

void CAudioIO::setOutVolume(double volume)
{
    if (!m_out->setVolume(volume))
        return;
    m_outVolume = volume;
    emit outVolumeChanged(volume);
}

void CAudioIO::setInPower(double v)
{
    if (v == m_inPower.load())
        return;
    m_inPower = v;
    emit inPowerChanged(v);
}

void CAudioIO::setOutPower(double v)
{
    if (v == m_outPower.load())
        return;
    m_outPower = v;
    emit outPowerChanged(v);
}

bool CAudioIO::startAudioIn()
{
    if (m_isInRunning)
        return true;
    if (m_in->startAudio()) {
        m_isInRunning = true;
        emit isInRunningChanged(true);
    }
    return m_isInRunning;
}

bool CAudioIO::stopAudioIn()
{
    if (m_isInRunning) {
        m_in->stopAudio();
        m_isInRunning = false;
        emit isInRunningChanged(false);
    }
    return true;
}

bool CAudioIO::startAudioOut()
{
    if (m_isOutRunning)
        return true;
    if (m_out->startAudio()) {
        m_isOutRunning = true;
        emit isOutRunningChanged(true);
    }
    return m_isOutRunning;
}

bool CAudioIO::stopAudioOut()
{
    if (m_isOutRunning) {
        m_out->stopAudio();
        m_isOutRunning = false;
        emit isOutRunningChanged(false);
    }
    return true;
}

void CAudioIO::rescanInDevices()
{
    emit inDevicesChanged(m_in->getDevices());
}

void CAudioIO::rescanOutDevices()
{
    emit outDevicesChanged(m_out->getDevices());
}

void CAudioIO::setQuality(int q)
{
    m_codec.SetQuality(q);
}

void CAudioIO::setSending(bool send)
{
    m_sending = send;
}

void CAudioIO::newInVolume(double v)
{
    // The report comes from the device thread; the stored value and the
    // signal belong to the hub's thread.
    const Qt::ConnectionType how = QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection;
    // The method is looked up by its name at run time, so p_newInVolume must stay Q_INVOKABLE and
    // keep this spelling.
    QMetaObject::invokeMethod(this, "p_newInVolume", how, Q_ARG(double, v));
}

void CAudioIO::newOutVolume(double v)
{
    const Qt::ConnectionType how = QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection;
    QMetaObject::invokeMethod(this, "p_newOutVolume", how, Q_ARG(double, v));
}

void CAudioIO::p_newInVolume(double vol)
{
    // setInVolume stores its value here too, so a device that reports back what was just set
    // causes no second signal.
    if (vol == m_inVolume)
        return;
    m_inVolume = vol;
    emit newInVolumeChanged(vol);
}

void CAudioIO::p_newOutVolume(double vol)
{
    if (vol == m_outVolume)
        return;
    m_outVolume = vol;
    emit newOutVolumeChanged(vol);
}

// Holds the peak over four blocks, so a short sound between two updates, 160 ms apart, still
// shows. Each path passes its own Meter, which therefore needs no lock.
void CAudioIO::meter(Meter &m, const short *block, int count, std::atomic<double> &power, bool input)
{
    int peak = 0;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, int(block[i]));
    m.peak = std::max(m.peak, peak);
    if (++m.blocks < 4)
        return;
    const double level = meterLevel(m.peak);
    if (level != power.load()) {
        power = level;
        if (input)
            emit inPowerChanged(level);
        else
            emit outPowerChanged(level);
    }
    m.blocks = 0;
    m.peak = 0;
}

// Encodes a block even with sending off, which keeps the codec's state and the reference queue
// moving with the sound. Encode works on its own copy, so the recorder, the meter and the power
// tests see the block as the device delivered it.
bool CAudioIO::putInSamples(short *block, int count)
{
    if (count != kBlock)
        return true; // the bridges always hand whole blocks
    const int64_t began = audiotrace::on() ? audiotrace::nowUs() : 0;
    char *payload = m_message + kHeaderBytes;
    std::unique_ptr<short[]> reference;
    if (echo) {
        std::lock_guard<std::mutex> lock(qm);
        if (!queu.empty()) {
            reference = std::move(queu.front());
            queu.pop_front();
        }
    }
    const int n = m_codec.Encode(block, reference.get(), payload, kPayloadMax);
    reference.reset();
    if (began) {
        const int rms = int(std::sqrt(double(getPower(block, kBlock))));
        audiotrace::add(audiotrace::kEncoded, m_stamp, audiotrace::captureBlock(),
                        int32_t(audiotrace::nowUs() - began), m_sending ? rms : -rms);
    }

    // The shared reference keeps the recorder alive during the call. When a conference has members
    // and sending is off, it gets an empty frame instead of the microphone's samples.
    if (std::shared_ptr<IRecorder> rec = g_recording.get()) {
        if (conference::hasMembers() && !m_sending)
            rec->audioFrame(nullptr, 0, 0);
        else
            rec->audioFrame(reinterpret_cast<unsigned char *>(block), 2 * kBlock, 0);
    }

    meter(m_inMeter, block, count, m_inPower, true);

    if (m_sending) {
        const uint32_t now = timeGetTime();
        // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to
        // 0x64 gives 0x164, 356 ms.
        const uint32_t since = now - m_voiceChanged;
        if ((m_voice == 0 && since > 200) || (m_voice == 1 && since > 1000)) {
            // GetActivity returns 0, so power over the first 20 ms decides: speech starts above
            // 300, given at least 21 coded bytes, and ends at 300 or less. The waits of over 200
            // ms before a start and over 1000 ms before an end keep short pauses from toggling the
            // state.
            const int activity = m_codec.GetActivity();
            const float p = getPower(block, 320);
            if (m_voice == 0 && n >= 21 && (activity > 10 || p > 300.0f)) {
                m_voice = 1;
                m_voiceChanged = now;
                if (m_engine)
                    m_engine->event_voice_activity(0, true);
            }
            // Checked on the same block only when the rise did not just happen.
            else if (m_voice == 1 && (n == 0 || (activity <= 0 && p <= 300.0f))) {
                m_voice = 0;
                m_voiceChanged = now;
                if (m_engine)
                    m_engine->event_voice_activity(0, false);
            }
        }
        const int64_t sending = began ? audiotrace::nowUs() : 0;
        sendOwnAudio(n, block);
        if (began)
            audiotrace::add(audiotrace::kSent, m_stamp, m_codec.delaySamples() * 1000 / 16,
                            int32_t(audiotrace::nowUs() - sending), 0);
        SendRatesAudio(n);
        // Advances by 40 ms per sent block only and wraps at 16 bits: 65520 is followed by 24.
        m_stamp = uint16_t(m_stamp + 40);
    } else if (m_voice == 1) {
        m_voice = 0;
        if (m_engine)
            m_engine->event_voice_activity(0, false);
    }
    return true;
}

// The payload already lies behind the header, put there by Encode for this same block. With n = 70
// and stamp 80, word8 is 0x00500046 and goes out lowest byte first as 46 00 50 00, whatever the
// machine's byte order.
void CAudioIO::sendOwnAudio(int n, const short *)
{
    unsigned char *h = reinterpret_cast<unsigned char *>(m_message);
    const uint32_t id = crc_of_num(0);
    const uint32_t word8 = uint32_t(n & 0xFFFF) | (uint32_t(m_stamp) << 16);
    h[0] = 18;
    h[1] = h[2] = h[3] = 0;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = uint8_t(id >> (8 * i));
        h[8 + i] = uint8_t(word8 >> (8 * i));
    }
    audioSend(m_message, kHeaderBytes + n);
}

void CAudioIO::SendRatesAudio(int bytes)
{
    m_rateBytes += uint32_t(bytes);
    m_ratePackets += 1;
    const uint32_t now = timeGetTime();
    // The first packet has no predecessor to measure from, so it adds bytes but no time. Bits per
    // millisecond equal kbit/s: 60 packets of 70 bytes over 2400 ms make 33600 / 2400 = 14.0.
    if (m_rateHavePrevious) {
        m_rateMs += now - m_ratePrevious;
        if (m_ratePackets >= 60) {
            const float rate = m_rateMs ? float(8 * m_rateBytes) / float(m_rateMs) : 0.0f;
            char text[32];
            std::snprintf(text, sizeof text, "%3.1fkbit/s", double(rate));
            m_rateBytes = m_ratePackets = m_rateMs = 0;
            if (IFront *front = m_korvan)
                front->setAudioInfo(QString::fromLatin1(text));
        }
    }
    m_ratePrevious = now;
    m_rateHavePrevious = true;
}

bool CAudioIO::getOutSamples(short *out, int count)
{
    return mixOut(out, count, true);
}

bool CAudioIO::skipOutSamples(short *out, int count)
{
    return mixOut(out, count, false);
}

bool CAudioIO::mixOut(short *out, int count, bool played)
{
    if (count != kBlock)
        return true;
    const int64_t began = audiotrace::on() ? audiotrace::nowUs() : 0;
    std::fill(std::begin(m_mix), std::end(m_mix), 0);
    if (std::shared_ptr<IVideoFilePlayer> file = m_avf.get()) {
        const int r = file->getAudioFrame(m_mix);
        if (r < 0) {
            if (m_engine)
                m_engine->event_videofile_ended();
        } else if (r > 0) {
            if (IFront *front = m_korvan)
                front->tickVideoplayTime();
        }
    }
    // Each member's receiver is held by a shared reference for its mix, so a
    // member removed meanwhile is freed only after this block.
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        std::shared_ptr<IAudioReceiver> dec = SoundOut.get(slot);
        if (!dec)
            continue;
        const short *frame = dec->GetFrame();
        if (!frame)
            continue;
        for (int i = 0; i < kBlock; ++i)
            m_mix[i] += frame[i];
    }
    // The sum is kept in int and clipped only here: three members at 15000 give 45000, which
    // becomes 32767, where a plain cast to short would wrap to -20536.
    for (int i = 0; i < kBlock; ++i)
        out[i] = short(std::min(32767, std::max(-32768, m_mix[i])));
    // A block the loudspeaker never plays is nobody's echo: queued, it would
    // put the canceller's reference a block out of step with the microphone.
    if (!played)
        return true;
    if (echo) {
        std::lock_guard<std::mutex> lock(qm);
        // While the capture side fetches nothing, new blocks are dropped once four wait, so the
        // queue cannot grow. The copy is taken after clipping and so matches what the device gets.
        if (queu.size() < size_t(kEchoQueueMax)) {
            std::unique_ptr<short[]> copy(new short[kBlock]);
            std::memcpy(copy.get(), out, sizeof(short) * kBlock);
            queu.push_back(std::move(copy));
        }
    }
    meter(m_outMeter, out, count, m_outPower, false);
    if (began)
        audiotrace::addAt(began, audiotrace::kMixed, 0, audiotrace::playbackBlock(),
                          int32_t(audiotrace::nowUs() - began), 0);
    return true;
}
