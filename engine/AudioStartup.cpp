// The engine's audio start-up: select both devices on the hub, ask the user
// about a missing one (and look for it again every 500 ms), and start both
// directions once both selections have been settled.

#include "engine/Ckorvan.h"
#include "engine/SignalAND.h"

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// May be swapped while another thread is sending, hence atomic; null means no sender is set and
// messages are dropped.
std::atomic<AudioSendFn> g_audioSender{nullptr};

// Both directions of the start-up, told apart by `input`.
struct Direction {
    bool input;
    // The name is the key by which a pop-up is opened and later closed. The timer in
    // audioDeviceMissing spells the same two strings out again, so they have to change together.
    const char *popUpName() const { return input ? "pop_up_audioIn_wait" : "pop_up_audioOut_wait"; }
};

QString missingMessage(bool input, bool noDevice, const QString &requested)
{
    QString m;
    if (noDevice)
        m += input ? QObject::tr("No audio input device not found.\n") : QObject::tr("No audio output device not found.\n");
    else
        m += input ? QObject::tr("Default audio input device not found.\n")
                   : QObject::tr("Default audio output device not found.\n");
    m += QStringLiteral("\n");
    // Without a requested name there is nothing to quote, so the hint names a kind of device. With
    // "USB Mic" it asks to reconnect that device by name.
    if (!requested.isEmpty())
        m += QObject::tr("Please reconnect the device \"%1\" ").arg(requested);
    else
        m += input ? QObject::tr("Please connect a microphone or headset ")
                   : QObject::tr("Please connect a speaker or headphones ");
    if (noDevice) {
        m += QObject::tr("or press [Ignore] to proceed without sound.\n");
        m += input ? QObject::tr("If you connect any microphone later on it will be used automatically.")
                   : QObject::tr("If you connect any output device later on it will be used automatically.");
    } else {
        m += QObject::tr("or press [Ignore] to proceed with a different device.");
    }
    return m;
}

} // namespace

void setAudioSender(AudioSendFn sender)
{
    g_audioSender = sender;
}

void audioSend(const char *message, int length)
{
    // Loaded once into a local, so that a change to null between the test and the call cannot lead
    // to a call through null.
    if (AudioSendFn f = g_audioSender.load())
        f(message, length);
}

QString Ckorvan::missingAudioDeviceMessage(bool input, bool noDevice, const QString &requested)
{
    return missingMessage(input, noDevice, requested);
}

// Opens the pop-up and starts a timer that keeps trying until the direction has a current device.
// Ignore does not stop the timer: it settles the direction for now, and the next tick that finds
// or selects a device ends the wait.
void Ckorvan::audioDeviceMissing(bool input, const QString &requestedName)
{
    IAudioHub *hub = g_audioIO;
    if (!hub)
        return;
    const Direction dir{input};
    const bool noDevice = (input ? hub->inDeviceList() : hub->outDeviceList()).isEmpty();
    // Held in a local because constData() points into this array, which has to live through the
    // event_pop_up call.
    const QByteArray message = missingMessage(input, noDevice, requestedName).toUtf8();
    // Shared by the "Ignore" handler and the re-check timer.
    auto requested = std::make_shared<QString>(requestedName);
    // The handler can be called after this object is gone; the QPointer then reads null, where a
    // plain pointer would dangle.
    QPointer<Ckorvan> self(this);

    auto ignore = [self, input, requested] {
        IAudioHub *h = g_audioIO;
        if (!self || !h)
            return;
        // An empty name asks for the default device first. Only if that fails and the device list
        // is empty is the direction announced without a device; if devices are listed, the timer
        // goes on with the name it had.
        const bool ok = input ? h->setCurrentInDevice(QString()) : h->setCurrentOutDevice(QString());
        if (!ok && (input ? h->inDeviceList() : h->outDeviceList()).isEmpty()) {
            // Go on without this direction; from now on the default device is looked for.
            if (input)
                h->announceInDevice(QString());
            else
                h->announceOutDevice(QString());
            // The timer holds the same string, so its next tick asks for the default device
            // instead of the one the user gave up on. A captured copy would keep the old name.
            requested->clear();
        }
    };
    event_pop_up(message.constData(), input ? "Warning: Audio Input Missing" : "Warning: Audio Output Missing",
                 "Ignore", nullptr, ignore, nullptr, dir.popUpName());

    auto *timer = new QTimer(this);
    timer->setInterval(500);
    connect(timer, &QTimer::timeout, this, [this, timer, input, requested] {
        IAudioHub *h = g_audioIO;
        if (!h)
            return;
        // A device selected by other means, such as the Ignore handler, also ends the wait; a
        // selection is attempted here only while there is none.
        bool there = !(input ? h->currentInDeviceName() : h->currentOutDeviceName()).isEmpty();
        if (!there)
            there = input ? h->setCurrentInDevice(*requested) : h->setCurrentOutDevice(*requested);
        if (!there)
            return;
        event_kill_pop_up(input ? "pop_up_audioIn_wait" : "pop_up_audioOut_wait");
        // deleteLater acts only once control is back in the event loop, so the timer is stopped
        // first to rule out another tick.
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

void Ckorvan::startAudio(const QString &inName, const QString &outName)
{
    IAudioHub *hub = g_audioIO;
    QObject *hubObject = hub ? hub->hubObject() : nullptr;
    if (!hub || !hubObject)
        return;
    // On the heap, since the second selection may come long after this function has returned, when
    // the user connects a device.
    auto *gate = new SignalAND(this);
    // The string form is needed because the hub is known here only as a QObject, whose type does
    // not declare these signals.
    connect(hubObject, SIGNAL(currInDeviceChanged(QString)), gate, SLOT(input1()));
    connect(hubObject, SIGNAL(currOutDeviceChanged(QString)), gate, SLOT(input2()));
    connect(
        gate, &SignalAND::outputIsTrue, gate,
        [this, gate, inName, outName] {
            IAudioHub *h = g_audioIO;
            if (!h)
                return;
            const QString in = h->currentInDeviceName();
            const QString out = h->currentOutDeviceName();
            // An empty name with its input set means the direction was settled without a device.
            // Taking the input back lets a later real selection complete the gate again and run
            // this handler once more.
            if (in.isEmpty() && gate->value1()) {
                gate->reset1();
                emit gate->outputIsFalse();
                emit gate->output(false);
            }
            if (out.isEmpty() && gate->value2()) {
                gate->reset2();
                emit gate->outputIsFalse();
                emit gate->output(false);
            }
            // The handler can run more than once, so a direction that already runs is left alone.
            if (!h->isInRunning())
                h->startAudioIn(); // emits isInRunningChanged(true) on success
            // A failed start is reported only when a device was selected; without one the user has
            // already seen the missing-device pop-up.
            if (!in.isEmpty() && !h->isInRunning()) {
                const QByteArray text = QStringLiteral("%1 audio input device is not working").arg(inName).toUtf8();
                event_notification(text.constData(), "Brevonix");
            }
            if (!h->isOutRunning())
                h->startAudioOut();
            if (!out.isEmpty() && !h->isOutRunning()) {
                const QByteArray text = QStringLiteral("%1 audio output device is not working").arg(outName).toUtf8();
                event_notification(text.constData(), "Brevonix");
            }
            if (in.isEmpty() || out.isEmpty())
                h->announceRunning(true, true);
            std::printf("out: %s\n in: %s\n", out.toLocal8Bit().constData(), in.toLocal8Bit().constData());
            std::fflush(stdout);
            // Until both directions run, the gate stays connected, so a device that turns up later
            // still triggers a start.
            if (h->isInRunning() && h->isOutRunning())
                gate->deleteLater();
        },
        // Queued, so that whoever settled the last device (the re-check timer
        // closing its pop-up) finishes before the devices take their time to start.
        Qt::QueuedConnection);

    // The selections come after the connections above, because a change signal emitted during
    // these calls would otherwise be lost. A missing input does not hold up the output: each
    // direction has its own pop-up and timer.
    if (!hub->setCurrentInDevice(inName))
        audioDeviceMissing(true, inName);
    if (!hub->setCurrentOutDevice(outName))
        audioDeviceMissing(false, outName);
}

void Ckorvan::stopAudio()
{
    if (IAudioHub *hub = g_audioIO) {
        hub->stopAudioIn();  // emits isInRunningChanged(false) when it ran
        hub->stopAudioOut(); // emits isOutRunningChanged(false) when it ran
    }
}
