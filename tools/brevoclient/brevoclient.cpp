// The headless conference client: one engine logged in at a conference
// server, no user interface. Prints every engine event as a line and takes
// commands on standard input (see README.md).
//
//   brevoclient --server ADDRESS --name NAME [--ip-port N] [--proxy-port N]
//               [--key-file PATH] [--answer ask|accept|refuse] [--refuse-reason N]
//               [--status-ms N] [--run-ms N] [--audio-in NAME] [--audio-out NAME]
//               [--audio-trace PATH] [--use-p2p N] [--bit-rate N] [--role N] [--recv-dir PATH]
//               [--video synthetic] [--video-lines full|brief]

#include "ClientAudio.h"
#include "ClientFiles.h"
#include "ClientSharing.h"
#include "ClientVideo.h"
#include "Commands.h"
#include "HeadlessFront.h"

#include "PayloadCipher.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/ClientSetup.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace brevo;
using testsupport::ClientOptions;
using testsupport::connectToServer;
using testsupport::loadClientKey;


#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define BREVO_LEAK_CHECK 1
#endif
#endif

namespace {

std::atomic<bool> g_stopSignal{false};
std::atomic<bool> g_loggedIn{false};

void onSignal(int)
{
    g_stopSignal = true;
}

int usage()
{
    std::fprintf(stderr, "usage: brevoclient --server ADDRESS --name NAME [--ip-port N] [--proxy-port N] "
                         "[--key-file PATH] [--answer ask|accept|refuse] [--refuse-reason N] "
                         "[--status-ms N] [--run-ms N] [--audio-in NAME] [--audio-out NAME] [--audio-trace PATH] "
                         "[--use-p2p N] [--bit-rate N] [--role N] [--recv-dir PATH] [--video synthetic] "
                         "[--video-lines full|brief]\n");
    return 2;
}

class Front : public HeadlessFront
{
public:
    using HeadlessFront::HeadlessFront;
    void event_server_connection(int id) override
    {
        HeadlessFront::event_server_connection(id);
        if (id > 0)
            g_loggedIn = true;
    }
    void event_new_participant(const char *name, int kind, int slot, bool isNew) override
    {
        HeadlessFront::event_new_participant(name, kind, slot, isNew);
        // The own speech goes out from the first member on, as with the
        // front's audio toggle on (the hang-up switches it off).
        if (audio)
            start_own_audio();
    }
    // Received files: the event is printed, then the file is written.
    void event_file_start(int slot, const char *fileName, int size) override
    {
        HeadlessFront::event_file_start(slot, fileName, size);
        ClientFiles::instance().started(slot, fileName, size);
    }
    void event_file(int slot, const unsigned char *data, int length) override
    {
        HeadlessFront::event_file(slot, data, length);
        ClientFiles::instance().data(slot, data, length);
    }
    void event_file_stop(int slot) override
    {
        HeadlessFront::event_file_stop(slot);
        ClientFiles::instance().stopped(slot);
    }
    void event_leave_conference(const char *name, int slot) override
    {
        HeadlessFront::event_leave_conference(name, slot);
        if (slot > 0)
            ClientFiles::instance().memberLeft(slot);
    }
    void event_hangup() override
    {
        HeadlessFront::event_hangup();
        ClientFiles::instance().conferenceEnded();
    }
    // Called by the decoder sessions on their own threads.
    int get_video_window(const char *name, int width, int height, int stream) override
    {
        HeadlessFront::get_video_window(name, width, height, stream);
        ClientVideo *video = ClientVideo::instance();
        return video ? video->windowFor(name, stream) : 0;
    }
    void event_close_video_window(const char *name, int stream) override
    {
        HeadlessFront::event_close_video_window(name, stream);
        if (ClientVideo *video = ClientVideo::instance())
            video->closed(name, stream);
    }
    bool audio = false;
};

// What the front does when the program ends: answer or leave whatever call
// is open, then log off.
void leave(Front &front)
{
    if (IServerSession *s = front.session()) {
        const int state = callstate::state();
        if (state == callstate::kCalled)
            front.refuse(Ckorvan::REJECT_REASON_CALL_REJECTED);
        else if (state == callstate::kCalling)
            s->RejectCall(Ckorvan::REJECT_REASON_CALL_CANCELED);
    }
    if (Ckorvan::inConnection())
        front.hangup();
    front.deinit();
}

// Whether the command line asks for video (its items need the GUI application).
bool videoAsked(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--video") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const bool videoOn = videoAsked(argc, argv);
    if (videoOn && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // headless: no window is ever shown
    std::unique_ptr<QCoreApplication> application(videoOn ? new QGuiApplication(argc, argv)
                                                          : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    ClientOptions options;
    std::string keyFile, answer = "ask";
    int proxyPort = 0, statusMs = 12000, runMs = 0, refuseReason = 0;
    bool audio = false;
    QString audioIn, audioOut, recvDir;
    std::string video, videoLines = "full", audioTrace;
    int useP2P = settingdefault::useP2P();
    int bitRate = settingdefault::bitRate();
    int role = moderator.load();
    options.number("--proxy-port", &proxyPort)
        .text("--key-file", &keyFile)
        .text("--answer", &answer)
        .number("--refuse-reason", &refuseReason)
        .number("--status-ms", &statusMs)
        .number("--run-ms", &runMs)
        .text("--audio-in", &audioIn)
        .text("--audio-out", &audioOut)
        .text("--audio-trace", &audioTrace)
        .each("--audio-in", [&](const std::string &) { audio = true; })
        .each("--audio-out", [&](const std::string &) { audio = true; })
        .number("--use-p2p", &useP2P)
        .number("--bit-rate", &bitRate)
        .number("--role", &role)
        .text("--recv-dir", &recvDir)
        .text("--video", &video)
        .text("--video-lines", &videoLines);
    if (!options.parse(argc, argv) || (answer != "ask" && answer != "accept" && answer != "refuse")
        || (videoOn && video != "synthetic") || (videoLines != "full" && videoLines != "brief"))
        return usage();
    const std::string &server = options.server, &name = options.name;
    const int ipPort = options.ipPort;
    if (!loadClientKey("brevoclient", keyFile))
        return 1;

    testsupport::ScopedServices services;
    services.settingsDouble.set("IP Port", ipPort);
    services.settingsDouble.set("use P2P", useP2P);
    services.settingsDouble.set("Bit Rate", bitRate);
    moderator = role;
    ClientFiles::instance().setFolder(recvDir);
    connectToServer(services, server, proxyPort, [audio, videoOn](ServiceFactory &factory) {
        if (audio)
            ClientAudio::addServices(factory);
        if (videoOn)
            ClientVideo::addServices(factory);
    });
    if (videoOn)
        ClientVideo::create(videoLines == "brief");

    Front front(name.c_str());
    front.audio = audio;
    ClientAudio clientAudio(audioIn, audioOut, audioTrace);
    front.setAnswer(answer == "accept"   ? HeadlessFront::Answer::Accept
                    : answer == "refuse" ? HeadlessFront::Answer::Refuse
                                         : HeadlessFront::Answer::Ask,
                    refuseReason);
    m_korvan = &front;
    ClientSharing::install();
    front.init(uint16_t(ipPort));
    IServerSession *session = front.session();
    Console::line("local port " + std::to_string(session->localPort()) + " address "
                  + session->localAddress().toStdString());

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QTimer signalCheck;
    QObject::connect(&signalCheck, &QTimer::timeout, [&] {
        if (g_stopSignal)
            QCoreApplication::quit();
        // The audio starts once the server has accepted the login.
        if (audio && g_loggedIn)
            clientAudio.start(front);
    });
    signalCheck.start(50);
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, [session] { session->update(); });
    if (statusMs > 0)
        status.start(statusMs);
    if (runMs > 0)
        QTimer::singleShot(runMs, &app, [] { QCoreApplication::quit(); });

    // Commands run in order: the waiting ones here, the rest on the GUI
    // thread, each finished before the next line is read. The first runs
    // once the server has accepted the login.
    std::thread input([&] {
        for (int i = 0; i < 600 && !g_loggedIn && !g_stopSignal; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string line;
        while (std::getline(std::cin, line)) {
            std::vector<std::string> words;
            if (!splitWords(line, &words)) {
                Console::line("error unterminated quote");
                continue;
            }
            bool failed = false;
            if (runWaitCommand(words, &failed)) {
                if (failed) {
                    QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(3); }, Qt::QueuedConnection);
                    return;
                }
                continue;
            }
            QMetaObject::invokeMethod(&app, [&front, words] { runCommand(front, words); },
                                      Qt::BlockingQueuedConnection);
            if (words.size() == 1 && words[0] == "quit")
                return;
        }
    });
    input.detach();

    const int rc = app.exec();
    clientAudio.writeTrace();
    leave(front);
    QThread::msleep(300); // lets the leave and the log-off go out
    Console::line("stopped");
#ifdef BREVO_LEAK_CHECK
    // _Exit skips the leak checker's exit hook; this one reports without changing the exit code.
    __lsan_do_recoverable_leak_check();
#endif
    std::_Exit(rc); // the input thread may still be blocked reading
}
