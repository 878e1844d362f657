/*
 * Puts a counting wrapper around the audio receivers and starts the real audio hub on the chosen
 * devices. addServices() must run before the engine creates receivers; the engine then feeds
 * speech through the wrapper, and printSpeechCounts() finds it again in SoundOut. start() hooks
 * the hub's running signals to reportRunning() and opens the devices, and writeTrace() closes the
 * run.
 */
#include "ClientAudio.h"

#include "HeadlessFront.h"

#include "audio/AudioFactory.h"
#include "audio/AudioTrace.h"
#include "audio/CAudioIO.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/services/ServiceFactory.h"

#include <atomic>
#include <memory>
#include <utility>

namespace brevo {

namespace {

// Hands everything to the member's real decoder and counts the speech.
class CountingReceiver : public IAudioReceiver
{
public:
    explicit CountingReceiver(std::shared_ptr<IAudioReceiver> inner) : m_inner(std::move(inner)) {}
    void AddBuffer(unsigned char *data, int length, unsigned short stamp) override
    {
        speech.fetch_add(1);
        m_inner->AddBuffer(data, length, stamp);
    }
    void AddSIPBuffer(unsigned char *data, int length, unsigned short stamp) override
    {
        // SIP audio is passed on without being counted, so the printed figure covers AddBuffer()
        // calls alone.
        m_inner->AddSIPBuffer(data, length, stamp);
    }
    short *GetFrame() override { return m_inner->GetFrame(); }
    int GetDelay() override { return m_inner->GetDelay(); }

    std::atomic<long> speech{0};

private:
    std::shared_ptr<IAudioReceiver> m_inner;
};

} // namespace

ClientAudio::ClientAudio(const QString &inDevice, const QString &outDevice, const std::string &tracePath)
    : m_in(inDevice), m_out(outDevice), m_tracePath(tracePath)
{
}

void ClientAudio::writeTrace()
{
    if (m_tracePath.empty())
        return;
    audiotrace::stop();
    if (!audiotrace::write(m_tracePath))
        Console::line("error cannot write " + m_tracePath);
}

void ClientAudio::addServices(ServiceFactory &factory)
{
    addAudioServices(factory);
    // Copied after addAudioServices() has filled it and before it is replaced; the lambda holds
    // this copy, so it calls the earlier factory function rather than itself.
    auto real = factory.createAudioReceiver;
    factory.createAudioReceiver = [real](Ckorvan *engine, int slot) -> std::shared_ptr<IAudioReceiver> {
        std::shared_ptr<IAudioReceiver> inner = real ? real(engine, slot) : nullptr;
        if (!inner)
            return nullptr;
        return std::make_shared<CountingReceiver>(std::move(inner));
    };
}

void ClientAudio::printSpeechCounts()
{
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        auto counter = std::dynamic_pointer_cast<CountingReceiver>(SoundOut.get(slot));
        if (counter)
            Console::line("speech " + quoted(cname_copy_of_num(slot).c_str()) + " " + std::to_string(counter->speech.load()));
    }
}

void ClientAudio::start(Ckorvan &engine)
{
    auto *hub = qobject_cast<CAudioIO *>(g_audioIO ? g_audioIO->hubObject() : nullptr);
    // Without a CAudioIO hub m_started stays false, so a later call can still start the audio.
    if (m_started || !hub)
        return;
    m_started = true;
    if (!m_tracePath.empty())
        audiotrace::start(1 << 19);
    // Connected before startAudio(), so that a direction which comes up during that call is still
    // noticed.
    connect(hub, &CAudioIO::isInRunningChanged, this, &ClientAudio::reportRunning);
    connect(hub, &CAudioIO::isOutRunningChanged, this, &ClientAudio::reportRunning);
    engine.startAudio(m_in, m_out);
}

void ClientAudio::reportRunning()
{
    IAudioHub *hub = g_audioIO;
    // Runs on a change in either direction; the first signal usually finds the other side still
    // down and returns.
    if (m_reported || !hub || !hub->isInRunning() || !hub->isOutRunning())
        return;
    m_reported = true;
    Console::line("audio running in: " + hub->currentInDeviceName().toStdString()
                  + " out: " + hub->currentOutDeviceName().toStdString());
}

} // namespace brevo
