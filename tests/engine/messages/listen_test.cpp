// The session's own parts without a server: the local address and transport
// port it derives, and the login message it builds.

#include "DispatchFixture.h"
#include "engine/ListenTCP.h"
#include "engine/enet/enet.h"
#include "tests/support/Launcher.h"

#include <gtest/gtest.h>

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

} // namespace
