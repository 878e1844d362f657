#include "ClientAudio.h"

#include "HeadlessFront.h"

#include "audio/AudioFactory.h"
#include "audio/CAudioIO.h"
#include "engine/Ckorvan.h"

namespace brevo {

ClientAudio::ClientAudio(const QString &inDevice, const QString &outDevice) : m_in(inDevice), m_out(outDevice) {}

void ClientAudio::addServices(ServiceFactory &factory)
{
    addAudioServices(factory);
}

void ClientAudio::start(Ckorvan &engine)
{
    auto *hub = qobject_cast<CAudioIO *>(g_audioIO ? g_audioIO->hubObject() : nullptr);
    if (m_started || !hub)
        return;
    m_started = true;
    connect(hub, &CAudioIO::isInRunningChanged, this, &ClientAudio::reportRunning);
    connect(hub, &CAudioIO::isOutRunningChanged, this, &ClientAudio::reportRunning);
    engine.startAudio(m_in, m_out);
}

void ClientAudio::reportRunning()
{
    IAudioHub *hub = g_audioIO;
    if (m_reported || !hub || !hub->isInRunning() || !hub->isOutRunning())
        return;
    m_reported = true;
    Console::line("audio running in: " + hub->currentInDeviceName().toStdString()
                  + " out: " + hub->currentOutDeviceName().toStdString());
}

} // namespace brevo
