// Interoperability with Debian's libenet (tools/enetpeer) in both roles over
// 127.0.0.1. libenet is IPv4 only; our host is dual-stack.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/enet/enet_fixture.h"
#include "tests/engine/enet/peer_process.h"
#include "tests/support/ports.h"

using namespace enettest;

namespace {

struct Kind {
    uint32_t flags;
    size_t length;
};
// Lengths must stay distinct, because the server test finds a message's flags by its length alone.
const Kind kKinds[] = {
    {ENET_PACKET_FLAG_RELIABLE, 100},
    {0, 200},
    {ENET_PACKET_FLAG_UNSEQUENCED, 300},
    {ENET_PACKET_FLAG_RELIABLE, 5000},
    {ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, 4000},
};

const uint32_t kKindMask = ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;

TEST(Interop, OurClientAgainstLibenetServer)
{
    uint16_t port = testsupport::freeLoopbackPort();
    PeerProcess libenet({"echo", "--port", std::to_string(port), "--once"});
    // The connect must not start before the other process has its socket open.
    ASSERT_TRUE(libenet.waitFor("listening", 5000)) << libenet.output();

    Side client;
    client.host = makeHost(false, 2);
    ASSERT_NE(client.host, nullptr);
    ENetAddress to = loopback(false, port);
    ENetPeer* peer = enet_host_connect(client.host, &to, 5, 99);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(pumpUntil({&client}, [&] { return !client.connects.empty(); }));
    ASSERT_TRUE(libenet.waitFor("connect data=99", 5000)) << libenet.output();

    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
    for (uint8_t ch = 0; ch < 5; ++ch) {
        for (const Kind& k : kKinds) {
            // The seed differs for every channel and length, so no two payloads are meant to
            // match: channel 0 with length 100 uses 100, channel 2 with length 300 uses 314.
            auto data = pattern(k.length, 7 * ch + static_cast<uint32_t>(k.length));
            ASSERT_EQ(enet_peer_send(peer, ch, enet_packet_create(data.data(), data.size(), k.flags)), 0);
            enet_host_flush(client.host);
            sent.emplace_back(ch, data);
        }
    }
    // Five channels times five kinds make 25 echoes, and the unreliable ones count too, so a
    // single lost datagram ends in the time-out.
    ASSERT_TRUE(pumpUntil({&client}, [&] { return client.received.size() == sent.size(); }))
        << client.received.size() << " of " << sent.size() << "\n" << libenet.output();
    for (auto& s : sent) {
        bool found = false;
        // Searches by channel and content instead of comparing positions, since unsequenced and
        // unreliable messages may overtake others.
        for (auto& r : client.received)
            found = found || (r.channel == s.first && r.data == s.second);
        EXPECT_TRUE(found) << "channel " << int(s.first) << " length " << s.second.size();
    }
    // libenet saw each kind as the kind we sent.
    EXPECT_TRUE(libenet.saw("length=5000 flags=1"));
    EXPECT_TRUE(libenet.saw("length=4000 flags=8"));
    EXPECT_TRUE(libenet.saw("length=300 flags=2"));
    EXPECT_TRUE(libenet.saw("length=200 flags=0"));

    // A ping is a reliable command. The flush moves it to the sent list, so the wait below ends
    // only once it has been acknowledged; without the flush the list could look empty too early.
    enet_peer_ping(peer);
    enet_host_flush(client.host);
    ASSERT_TRUE(pumpUntil({&client}, [&] { return enet_list_empty(&peer->sentReliableCommands); }));

    enet_peer_disconnect(peer, 4660);
    // The disconnect event arrives once the other side has acknowledged, so its output and exit
    // code are checked after this.
    ASSERT_TRUE(pumpUntil({&client}, [&] { return !client.disconnects.empty(); }));
    EXPECT_TRUE(libenet.waitFor("disconnect data=4660", 5000)) << libenet.output();
    EXPECT_EQ(libenet.exitCode(5000), 0);
    enterCriticalSection();
    enet_host_destroy(client.host);
    leaveCriticalSection();
}

TEST(Interop, LibenetClientAgainstOurDualStackServer)
{
    uint16_t port = testsupport::freeLoopbackPort();
    ENetAddress any;
    // Only the port is set; the zeroed host is the wildcard address, which lets the IPv4 client
    // reach this socket.
    std::memset(&any, 0, sizeof(any));
    any.port = port;
    Side server;
    server.host = enet_host_create(&any, 4, 5, 0, 0);
    ASSERT_NE(server.host, nullptr);
    PeerProcess libenet({"client", "--port", std::to_string(port)});

    uint32_t seenBandwidth = 0, seenWindow = 0;
    size_t echoed = 0;
    // Stays negative while the client runs; the loop below takes zero or more as its exit code.
    int code = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pump(server);
        // The index outlives each pass, so every message is echoed exactly once, however many
        // arrive together.
        for (; echoed < server.received.size(); ++echoed) {
            Received& r = server.received[echoed];
            // A length that is not in the table goes back as reliable. For example, 300 bytes
            // return as unsequenced and 4000 as an unreliable fragment.
            uint32_t flags = ENET_PACKET_FLAG_RELIABLE;
            for (const Kind& k : kKinds)
                if (k.length == r.data.size())
                    flags = k.flags;
            ASSERT_EQ(enet_peer_send(r.peer, r.channel, enet_packet_create(r.data.data(), r.data.size(), flags & kKindMask)), 0);
            enet_host_flush(server.host);
        }
        // Sampled while the peer is connected, because a disconnect resets the peer record and the
        // values would be gone after the loop. The emptiness test must come first, as it guards
        // the index.
        if (!server.connects.empty() && server.connects[0].peer->state == ENET_PEER_STATE_CONNECTED &&
            server.connects[0].peer->outgoingBandwidth != 0) {
            seenBandwidth = server.connects[0].peer->outgoingBandwidth;
            seenWindow = server.connects[0].peer->windowSize;
        }
        code = libenet.exitCode(0);
        if (code >= 0)
            break;
        usleep(200);
    }
    libenet.saw("");
    // If the 30 seconds run out first, code is still negative and this fails with the client's
    // output.
    EXPECT_EQ(code, 0) << libenet.output();
    EXPECT_TRUE(libenet.saw("result ok")) << libenet.output();
    ASSERT_EQ(server.connects.size(), 1u);
    EXPECT_EQ(server.connects[0].data, 42u);
    // The peer arrived as an IPv4-mapped address on the IPv6 socket.
    const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(server.connects[0].peer->address.host, mapped, 12), 0);
    // One message for each of the five kinds on each of the five channels.
    EXPECT_EQ(server.received.size(), 25u);
    EXPECT_EQ(seenBandwidth, 100000u);
    EXPECT_EQ(seenWindow, 65536u); // its incoming side stays unlimited
    // The loop may already have recorded the disconnect, in which case this returns at once;
    // otherwise it keeps servicing the host after the client has exited.
    ASSERT_TRUE(pumpUntil({&server}, [&] { return !server.disconnects.empty(); }));
    EXPECT_EQ(server.disconnects[0].data, 7u);
    enterCriticalSection();
    enet_host_destroy(server.host);
    leaveCriticalSection();
}

} // namespace
