// hubloop: one engine with the real audio hub whose own speech packets come
// straight back to it as a member's: capture, coding, message 18, the
// member's jitter buffer and decoder, mixing and playback, without a
// network. Shows the audio path and its devices apart from the conference.
//
//   hubloop [--audio-in NAME] [--audio-out NAME] [--run-ms N]
// An empty or missing name is the system default device. Prints the engine's
// events, "audio running" once both directions run, and ends after --run-ms
// (without it, at the end of standard input).

#include "audio/AudioFactory.h"
#include "engine/Ckorvan.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kLoopSlot = 1;

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The capture thread's message 18, delivered as the dispatcher delivers a
// member's: payload length from the message length, stamp from bytes 10-11.
void loopBack(const char *message, int length)
{
    if (length <= 12 || static_cast<unsigned char>(message[0]) != 18)
        return;
    if (std::shared_ptr<IAudioReceiver> r = SoundOut.get(kLoopSlot)) {
        const auto *m = reinterpret_cast<const unsigned char *>(message);
        const unsigned short stamp = static_cast<unsigned short>(m[10] | m[11] << 8);
        r->AddBuffer(const_cast<unsigned char *>(m + 12), length - 12, stamp);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: hubloop [--audio-in NAME] [--audio-out NAME] [--run-ms N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString in, out;
    int runMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--audio-in")
            in = QString::fromLocal8Bit(v);
        else if (a == "--audio-out")
            out = QString::fromLocal8Bit(v);
        else if (a == "--run-ms")
            runMs = std::atoi(v);
        else
            return usage();
    }

    ScopedServices services;
    ServiceFactory factory = serviceFactory();
    addAudioServices(factory);
    setServiceFactory(factory);

    RecordingFront front("Loop/loop@example.org");
    m_korvan = &front;
    IAudioHub *hub = g_audioIO;
    if (!hub || !hub->hubObject()) {
        std::fprintf(stderr, "hubloop: no audio hub\n");
        return 1;
    }
    SoundOut.set(kLoopSlot, factory.createAudioReceiver(&front, kLoopSlot));
    setAudioSender(&loopBack);

    bool announced = false;
    auto running = [&] {
        if (!announced && hub->isInRunning() && hub->isOutRunning()) {
            announced = true;
            hub->setSendingFlag(true);
            say("audio running in: " + hub->currentInDeviceName().toStdString()
                + " out: " + hub->currentOutDeviceName().toStdString());
        }
    };
    QTimer poll;
    std::size_t printed = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto events = front.events();
        for (; printed < events.size(); ++printed) {
            std::string line = "event " + events[printed].name;
            for (const auto &arg : events[printed].args)
                line += " " + arg;
            say(line);
        }
        running();
    });
    poll.start(20);
    front.startAudio(in, out);
    if (runMs > 0)
        QTimer::singleShot(runMs, &app, [] { QCoreApplication::quit(); });
    else {
        std::thread input([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
        });
        input.detach();
    }

    const int rc = app.exec();
    setAudioSender(nullptr);
    front.stopAudio();
    SoundOut.clear();
    say("stopped");
    std::fflush(stdout);
    std::_Exit(rc); // skips the audio backend's static teardown and the blocked input thread
}
