// The session's own parts without a server: the local address and transport
// port it derives, the login message it builds, and a restart while its
// thread is busy.

#include "DispatchFixture.h"
#include "engine/ListenTCP.h"
#include "engine/enet/enet.h"
#include "tests/support/Launcher.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace msgtest;

namespace {

TEST(ListenSession, LocalAddressAndPortPerAddressFamily)
{
    testsupport::ScopedServices services;
    TestEngine engine("Ann/ann@example.org");
    enet_initialize();
    struct Row {
        const char *server;
        const char *local;
    };
    for (const Row &r : {Row{"127.0.0.1", "127.0.0.1"}, Row{"::1", "::1"}}) {
        SCOPED_TRACE(r.server);
        setUslAddress(QString::fromLatin1(r.server));
        const uint16_t base = testsupport::Launcher::clientIpPort();
        ListenTCP session(base, engine.ownName(), &engine);
        EXPECT_EQ(session.localAddress().toStdString(), r.local);
        // The last address byte is 1 either way: base + 4.
        EXPECT_EQ(session.localPort(), base + 4);
        enterCriticalSection();
        const bool opened = BaseTCP::host != nullptr && BaseTCP::host->address.port == base + 4;
        leaveCriticalSection();
        EXPECT_TRUE(opened);
    }
    enterCriticalSection();
    EXPECT_EQ(BaseTCP::host, nullptr); // each session closes its host
    leaveCriticalSection();
    setUslAddress(QString());
    ListenTCP none(5700, engine.ownName(), &engine);
    EXPECT_EQ(none.localPort(), 0); // no address reaches a server: fallback only
}

// A transport port held by someone else (another instance): the session asks
// the shell for the fatal pop-up and runs without a host.
TEST(ListenSession, TransportPortInUseAsksForTheFatalPopUp)
{
    testsupport::ScopedServices services;
    TestEngine engine("Ann/ann@example.org");
    enet_initialize();
    setUslAddress(QStringLiteral("127.0.0.1"));
    const uint16_t base = testsupport::Launcher::clientIpPort();
    const int holder = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    int off = 0;
    setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(uint16_t(base + 4));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    {
        ListenTCP session(base, engine.ownName(), &engine);
        enterCriticalSection();
        EXPECT_EQ(BaseTCP::host, nullptr);
        leaveCriticalSection();
    }
    ::close(holder);
    EXPECT_EQ(services.shell.log.entries(),
              std::vector<std::string>{"fatal Login failed | An network error occurred. Is Brevonix already running?"});
    setUslAddress(QString());
}

TEST(ListenSession, LoginMessageFields)
{
    testsupport::ScopedServices services;
    const std::string own = "Ann/ann@example.org";
    TestEngine engine(own.c_str());
    clr_numlist(own.c_str());
    enet_initialize();
    setUslAddress(QStringLiteral("127.0.0.1"));
    const uint16_t base = testsupport::Launcher::clientIpPort();
    ListenTCP session(base, own.c_str(), &engine);
    struct Row {
        int bitRate;
        bool member;
        uint32_t reportedRate;
    };
    for (const Row &r : {Row{320, false, 320}, Row{0, false, 1400}, Row{2000, true, 2000}}) {
        SCOPED_TRACE(r.bitRate);
        services.settingsDouble.set("Bit Rate", r.bitRate);
        if (r.member)
            set_cname("Bob/bob@example.org");
        unsigned char m[300];
        const int n = session.buildLogin(m, sizeof m);
        ASSERT_EQ(n, 12 + int(own.size()) + 9);
        EXPECT_EQ(m[0], 16);
        EXPECT_EQ(msg::readU32(m + 4), 0x0100007Fu); // 127.0.0.1 in wire order
        const uint32_t w8 = msg::readU32(m + 8);
        EXPECT_EQ(w8 & 0xFFF, own.size() + 9);
        EXPECT_EQ((w8 >> 15) & 1, r.member ? 1u : 0u);
        EXPECT_EQ(w8 >> 16, base + 4u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(m + 12)), own);
        EXPECT_EQ(msg::readU32(m + 12 + own.size() + 1), 0xFFFFFFFFu); // no reply yet
        EXPECT_EQ(msg::readU32(m + 12 + own.size() + 5), r.reportedRate);
    }
    // The next login carries back the status of the reply.
    auto reply = message(16, 0, 42);
    session.demux_data(nullptr, reply.data(), 12);
    unsigned char m[300];
    session.buildLogin(m, sizeof m);
    EXPECT_EQ(msg::readU32(m + 12 + own.size() + 1), 42u);
    clr_numlist(own.c_str());
    setUslAddress(QString());
}

// Settings whose reading of the fallback's proxy choice (on the network
// thread) is held while armed: a network thread kept busy.
class HoldingSettings : public testsupport::FakeSettings
{
public:
    QVariant value(const QString &key, const QVariant &def) const override
    {
        if (key == QLatin1String("use IE ProxySettings")) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_armed) {
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_armed; });
                m_holding = false;
            }
        }
        return FakeSettings::value(key, def);
    }
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex; // guards the flags
    mutable std::condition_variable m_changed;
    bool m_armed = true;
    mutable bool m_holding = false;
};

// A restart (the status update finds no connection) gives a busy network
// thread 5 s and then returns to the caller's event loop, without killing the
// thread; once the thread is free the session starts again and reports 0.
TEST(ListenSession, RestartNeverWaitsLongerThanFiveSecondsForABusyThread)
{
    testsupport::ScopedServices services;
    HoldingSettings held;
    settings = &held;
    int argc = 1;
    char arg0[] = "listen_test";
    char *argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    TestEngine engine("Ann/ann@example.org");
    setUslAddress(QString()); // no transport host: the fallback only
    {
        ListenTCP session(5700, engine.ownName(), &engine);
        session.start();
        ASSERT_TRUE(held.waitUntilHolding());
        const auto t0 = std::chrono::steady_clock::now();
        session.update();
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(waited, std::chrono::milliseconds(4900));
        EXPECT_LT(waited, std::chrono::milliseconds(5800));
        EXPECT_TRUE(session.isRunning()) << "left to end, never killed";
        EXPECT_TRUE(engine.eventsNamed("event_server_connection").empty());
        // Status updates meanwhile return at once.
        const auto t1 = std::chrono::steady_clock::now();
        session.update();
        EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));

        held.release();
        for (int i = 0; i < 500 && engine.eventsNamed("event_server_connection").empty(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        const auto reported = engine.eventsNamed("event_server_connection");
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].args, std::vector<std::string>{"0"});
        EXPECT_TRUE(session.isRunning()) << "started again";
        EXPECT_EQ(session.publicAddress().toStdString(), "<unknown>");
    }
    settings = &services.settingsDouble;
}

} // namespace
