// Runs one engine logged in at a conference server and prints its events,
// one a line ("event NAME ARG..."). Commands on standard input:
//   lookup NAME    look a conference name up ("lookup found ..." / "lookup none")
//   update         send the status message now
//   send TYPE WORD8 TEXT   relay a message with a text payload to every member
//   quit
// End of input leaves it running (it then ends by signal or --run-ms).
//
//   sessiondriver --server ADDRESS --name NAME [--ip-port N] [--proxy-port N]
//                 [--key-file PATH] [--status-ms N] [--lookup NAME]... [--run-ms N]
//                 [--proxy-credentials USER:PASSWORD] [--proxy-answer-ms N]
// --proxy-port routes the TCP fallback through an HTTP proxy on the server's
// address; the key comes from BREVONIX_PAYLOAD_KEY_FILE when not given.
// --proxy-credentials answers the proxy's question for credentials (as the
// user would in the program's dialog), printing "proxy asks REALM on the GUI
// thread" (or "off the GUI thread") each time; --proxy-answer-ms takes that
// long to answer, as a user typing.
// --status-ms sends the status message every N ms, as the front's status
// timer does every 12 s; --lookup looks NAME up after the first accepted
// login; --run-ms logs off and ends after N ms.

#include "PayloadCipher.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/ClientSetup.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: sessiondriver --server ADDRESS --name NAME [--ip-port N] "
                         "[--proxy-port N] [--key-file PATH] [--status-ms N] [--lookup NAME]... "
                         "[--run-ms N] [--proxy-credentials USER:PASSWORD] [--proxy-answer-ms N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ClientOptions options;
    std::string keyFile;
    int proxyPort = 0;
    int statusMs = 0;
    int runMs = 0;
    std::vector<std::string> lookups;
    std::string proxyCredentials;
    int proxyAnswerMs = 0;
    options.number("--proxy-port", &proxyPort)
        .text("--proxy-credentials", &proxyCredentials)
        .number("--proxy-answer-ms", &proxyAnswerMs)
        .text("--key-file", &keyFile)
        .number("--status-ms", &statusMs)
        .number("--run-ms", &runMs)
        .each("--lookup", [&](const std::string &v) { lookups.push_back(v); });
    if (!options.parse(argc, argv))
        return usage();
    const std::string &name = options.name;
    const int ipPort = options.ipPort;
    if (!loadClientKey("sessiondriver", keyFile))
        return 1;

    ScopedServices services;
    connectToServer(services, options.server, proxyPort);
    if (!proxyCredentials.empty()) {
        const size_t colon = proxyCredentials.find(':');
        const QString user = QString::fromStdString(proxyCredentials.substr(0, colon));
        const QString password =
            colon == std::string::npos ? QString() : QString::fromStdString(proxyCredentials.substr(colon + 1));
        services.settingsDouble.onProxyAuthentication = [user, password, proxyAnswerMs](
                                                             const QNetworkProxy &, QAuthenticator *authenticator) {
            const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
            say("proxy asks " + authenticator->realm().toStdString() + (gui ? " on" : " off") + " the GUI thread");
            QThread::msleep(unsigned(std::max(proxyAnswerMs, 0)));
            authenticator->setUser(user);
            authenticator->setPassword(password);
        };
    }

    RecordingFront front(name.c_str());
    m_korvan = &front;
    front.init(uint16_t(ipPort));
    IServerSession *session = m_pListenSession;
    say("local port " + std::to_string(session->localPort()) + " address "
        + session->localAddress().toStdString());

    auto lookup = [&](const std::string &target) {
        char a1[256] = {}, a2[256] = {};
        uint16_t p1 = 0, p2 = 0;
        session->translate2ip(target.c_str(), a1, &p1, a2, &p2);
        if (p1)
            say("lookup found " + std::to_string(p1) + " " + std::to_string(p2) + " " + a1 + " " + a2);
        else
            say("lookup none");
    };

    // Events are printed from the GUI thread as they are recorded.
    std::size_t printed = 0;
    bool loggedIn = false;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        const auto events = front.events();
        for (; printed < events.size(); ++printed) {
            const auto &e = events[printed];
            std::string line = "event " + e.name;
            for (const auto &arg : e.args)
                line += " " + arg;
            say(line);
            if (!loggedIn && e.name == "event_server_connection" && std::atoi(e.args[0].c_str()) > 0) {
                loggedIn = true;
                QMetaObject::invokeMethod(&app, [&] {
                    for (const auto &l : lookups)
                        lookup(l);
                }, Qt::QueuedConnection);
            }
        }
    });
    pump.start(20);
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, [&] { session->update(); });
    if (statusMs > 0)
        status.start(statusMs);
    if (runMs > 0)
        QTimer::singleShot(runMs, &app, [] { QCoreApplication::quit(); });

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(&app, [&, line] {
                if (line.rfind("lookup ", 0) == 0) {
                    lookup(line.substr(7));
                } else if (line == "update") {
                    session->update();
                } else if (line.rfind("send ", 0) == 0) {
                    unsigned type = 0, word8 = 0;
                    char text[1024] = {};
                    if (std::sscanf(line.c_str() + 5, "%u %u %1000[^\n]", &type, &word8, text) >= 2) {
                        unsigned char m[msg::kFrameBuffer];
                        const int n = int(std::strlen(text));
                        msg::writeHeader(m, uint8_t(type), crc_of_num(0), word8);
                        std::memcpy(m + msg::kHeaderBytes, text, size_t(n));
                        say("sent " + std::to_string(send_data(m, msg::kHeaderBytes + n, false, true)));
                    }
                } else if (line == "quit") {
                    QCoreApplication::quit();
                }
            });
        }
    });
    input.detach();

    const int rc = app.exec();
    front.deinit();
    QThread::msleep(300); // lets the log-off leave on the fallback stream
    say("stopped");
    std::_Exit(rc); // the input thread may still be blocked reading
}
