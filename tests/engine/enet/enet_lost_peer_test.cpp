// A libenet peer stopped with SIGSTOP: the retransmission schedule gives it up.

#include <gtest/gtest.h>

#include "tests/engine/enet/enet_fixture.h"
#include "tests/engine/enet/peer_process.h"
#include "tests/support/ports.h"

using namespace enettest;

namespace {

// A peer that stops answering is given up after the retransmission schedule
// (about 51 s at the initial estimate, never before 30 s).
TEST(LostPeer, StoppedPeerIsDeclaredLost)
{
    uint16_t port = testsupport::freeLoopbackPort();
    PeerProcess libenet({"echo", "--port", std::to_string(port)});
    ASSERT_TRUE(libenet.waitFor("listening", 5000));
    Side client;
    client.host = makeHost(false, 2);
    ENetAddress to = loopback(false, port);
    ENetPeer* peer = enet_host_connect(client.host, &to, 5, 0);
    ASSERT_TRUE(pumpUntil({&client}, [&] { return !client.connects.empty(); }));
    kill(libenet.pid(), SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE)), 0);
    ASSERT_TRUE(pumpUntil({&client}, [&] { return !client.disconnects.empty(); }, 70000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(client.disconnects[0].data, 0u);
    EXPECT_GE(seconds, 30.0);
    EXPECT_LE(seconds, 62.0);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
    enterCriticalSection();
    enet_host_destroy(client.host);
    leaveCriticalSection();
}

} // namespace
