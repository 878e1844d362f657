// The server session makes its server link while a member's direct link
// already carries traffic (as after a session restart in a conference): that
// traffic is served, and the attempt goes on waiting for the server instead
// of ending and sending the session to the TCP fallback. The session uses
// the server's fixed port, so this runs in a network namespace (root).

#include "tests/engine/messages/DispatchFixture.h"

#include "Helper.h"
#include "engine/ConferenceRecord.h"
#include "engine/ChannelTable.h"
#include "engine/ListenTCP.h"
#include "engine/PeerLink.h"
#include "engine/enet/enet.h"
#include "engine/services/ShellServices.h"
#include "tests/support/NetNamespace.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace msgtest;

namespace {

#define CHECK(cond, text)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return std::string(text);                                                              \
    } while (0)

const char *kOwn = "Own/own@example.org";

ENetHost *hostOn(uint16_t port)
{
    ENetAddress a{};
    enet_address_set_ipv4(&a, 127, 0, 0, 1, port);
    return enet_host_create(&a, 4, msg::kChannelCount, 0, 0);
}

// Services `h` for `ms`, counting connections and disconnections.
void serve(ENetHost *h, int ms, int *connects = nullptr, int *disconnects = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ENetEvent e{};
        if (enet_host_service(h, &e, 5) <= 0)
            continue;
        if (e.type == ENET_EVENT_TYPE_CONNECT && connects)
            ++*connects;
        if (e.type == ENET_EVENT_TYPE_DISCONNECT && disconnects)
            ++*disconnects;
        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            enterCriticalSection();
            enet_packet_destroy(e.packet);
            leaveCriticalSection();
        }
    }
}

std::string attemptWithLinkTraffic()
{
    int argc = 1;
    char name[] = "peerlink_session_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    installTestKey();
    enet_initialize();
    testsupport::ScopedServices services;
    services.settingsDouble.set(QStringLiteral("use IE ProxySettings"), false);
    setUslAddress(QStringLiteral("127.0.0.1"));

    // A fallback attempt would show here.
    const int fallback = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK(fallback >= 0 && ::bind(fallback, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
              && ::listen(fallback, 4) == 0,
          "fallback listener");
    ENetHost *server = hostOn(3443);
    ENetHost *member = hostOn(0);
    CHECK(server && member, "hosts");

    TestEngine engine(kOwn);
    int connects = 0, disconnects = 0;
    {
        ListenTCP session(7000, kOwn, &engine);
        CHECK(session.localPort() == 7004, "port " + std::to_string(session.localPort()));
        session.start();
        // The first attempt is waiting for the server, which does not answer
        // yet; a member this client offered a link connects and sends meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        set_cname("Bob/bob@example.org");
        peerlink::noteOffer(1, idOf("Bob/bob@example.org"), timeGetTime(),
                            peerlink::expectedFrom("127.0.0.1", member->address.port, "127.0.0.1", member->address.port));
        ENetAddress own{};
        enet_address_set_ipv4(&own, 127, 0, 0, 1, 7004);
        enterCriticalSection();
        ENetPeer *link = enet_host_connect(member, &own, msg::kChannelCount, 0);
        leaveCriticalSection();
        for (int i = 0; i < 200 && link && link->state != ENET_PEER_STATE_CONNECTED; ++i)
            serve(member, 10);
        CHECK(link && link->state == ENET_PEER_STATE_CONNECTED, "member link");
        for (int i = 0; i < 5; ++i) {
            const auto m = message(msg::kConnectionQuality, idOf("Bob/bob@example.org"), 3);
            enterCriticalSection();
            enet_peer_send(link, msg::kChannelControl, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
            leaveCriticalSection();
            serve(member, 20);
        }
        // Now the server answers.
        for (int i = 0; i < 300 && !session.udpMode(); ++i) {
            serve(server, 5, &connects, &disconnects);
            serve(member, 5);
        }
        CHECK(session.udpMode(), "no server link");
        serve(server, 300, &connects, &disconnects);
        enterCriticalSection();
        const bool linkUp = link->state == ENET_PEER_STATE_CONNECTED;
        leaveCriticalSection();
        CHECK(linkUp, "the member's link went down");
    }
    const int tried = ::accept(fallback, nullptr, nullptr);
    CHECK(tried < 0, "the session went to the fallback");
    CHECK(connects == 1 && disconnects == 0,
          "server saw " + std::to_string(connects) + " connections, " + std::to_string(disconnects) + " ends");
    ::close(fallback);
    conference::clear();
    clr_numlist(kOwn);
    enet_host_destroy(member);
    enet_host_destroy(server);
    return "";
}

TEST(PeerLinkSession, AttemptGoesOnWhileAMembersLinkCarriesTraffic)
{
    const std::string result = testsupport::inNetworkNamespace(attemptWithLinkTraffic);
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
