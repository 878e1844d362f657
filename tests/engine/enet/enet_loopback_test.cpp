// Two of our own hosts over loopback, IPv4-mapped and IPv6.

#include <gtest/gtest.h>

#include "tests/engine/enet/enet_fixture.h"

using namespace enettest;

namespace {

// One row of the packet table that EveryPacketKindOnEveryChannelBothWays sends and later looks for
// again. The name only labels failures. The lengths must stay distinct: the length goes into the
// payload's seed, and a received packet is recognised by channel and contents alone.
struct Kind {
    const char* name;
    uint32_t flags;
    size_t length;
};

// The rows lie on both sides of the 1400-byte MTU: 100 to 300 bytes fit into one datagram, 2000 to
// 5000 have to be split. The last row sets no flag at all and still travels as reliable fragments
// because of its length.
const Kind kKinds[] = {
    {"reliable", ENET_PACKET_FLAG_RELIABLE, 100},
    {"unreliable", 0, 200},
    {"unsequenced", ENET_PACKET_FLAG_UNSEQUENCED, 300},
    {"reliable fragmented", ENET_PACKET_FLAG_RELIABLE, 5000},
    {"unreliable fragmented", ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, 4000},
    {"unreliable long, sent reliably", 0, 2000},
};

// Every test runs once per address family, with the bool parameter handed to both hosts and to the
// connect (true is IPv6). SetUp leaves a finished connection, with peer as the client's record of
// it and serverPeer as the server's.
class Loopback : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        client.host = makeHost(GetParam());
        server.host = makeHost(GetParam());
        ASSERT_TRUE(client.host && server.host);
        peer = connectPair(client, server, GetParam());
        ASSERT_NE(peer, nullptr);
        // Taken from the first connect event the server side recorded, so that tests can send in
        // the other direction too.
        serverPeer = server.connects[0].peer;
    }
    void TearDown() override
    {
        enterCriticalSection();
        enet_host_destroy(client.host);
        enet_host_destroy(server.host);
        leaveCriticalSection();
    }
    Side client, server;
    ENetPeer* peer = nullptr;
    ENetPeer* serverPeer = nullptr;
};

TEST_P(Loopback, ConnectsWithAgreedParameters)
{
    EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(serverPeer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(peer->channelCount, 5u);
    EXPECT_EQ(serverPeer->channelCount, 5u);
    EXPECT_EQ(peer->mtu, 1400u);
    EXPECT_EQ(peer->connectID, serverPeer->connectID);
    // The ids are crossed: the number one end writes into its datagrams has to be the one under
    // which the other end keeps its record. The session ids pair up the same way, one per
    // direction.
    EXPECT_EQ(peer->outgoingPeerID, serverPeer->incomingPeerID);
    EXPECT_EQ(serverPeer->outgoingPeerID, peer->incomingPeerID);
    EXPECT_EQ(peer->outgoingSessionID, serverPeer->incomingSessionID);
    EXPECT_EQ(peer->incomingSessionID, serverPeer->outgoingSessionID);
    EXPECT_EQ(client.host->connectedPeers, 1u);
    EXPECT_EQ(server.host->connectedPeers, 1u);
}

TEST_P(Loopback, EveryPacketKindOnEveryChannelBothWays)
{
    size_t expected = 0;
    for (uint8_t ch = 0; ch < 5; ++ch) {
        for (const Kind& k : kKinds) {
            // The seed mixes channel and length, so no two of the 30 payloads in one direction are
            // alike; channel 2 with 300 bytes has seed 362. The search below rebuilds the same
            // bytes from the same formula.
            auto data = pattern(k.length, ch * 31 + static_cast<uint32_t>(k.length));
            // A packet belongs to ENet once its send succeeds, so each direction needs one of its
            // own.
            ENetPacket* a = enet_packet_create(data.data(), data.size(), k.flags);
            ENetPacket* b = enet_packet_create(data.data(), data.size(), k.flags);
            ASSERT_EQ(enet_peer_send(peer, ch, a), 0) << k.name;
            ASSERT_EQ(enet_peer_send(serverPeer, ch, b), 0) << k.name;
            // An unreliable packet packed behind a newer reliable one would
            // be stale on arrival, so each goes out in its own datagrams.
            enet_host_flush(client.host);
            enet_host_flush(server.host);
            ++expected;
        }
    }
    enet_host_flush(client.host);
    enet_host_flush(server.host);
    ASSERT_TRUE(pumpUntil({&client, &server},
                          [&] { return client.received.size() == expected && server.received.size() == expected; }));
    // Order across channels is not fixed, hence a search. With exactly 30 packets received and 30
    // different payloads found, each arrived once.
    for (Side* s : {&client, &server}) {
        for (uint8_t ch = 0; ch < 5; ++ch) {
            for (const Kind& k : kKinds) {
                auto data = pattern(k.length, ch * 31 + static_cast<uint32_t>(k.length));
                bool found = false;
                for (const Received& r : s->received)
                    if (r.channel == ch && r.data == data)
                        found = true;
                EXPECT_TRUE(found) << k.name << " on channel " << int(ch);
            }
        }
    }
}

TEST_P(Loopback, DisconnectWithDataReachesTheOtherSide)
{
    enet_peer_disconnect(peer, 0x12345678);
    // The state changes at once, but the record is released only after the server has answered,
    // which is why the wait below needs events on both sides.
    EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTING);
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return !client.disconnects.empty() && !server.disconnects.empty(); }));
    EXPECT_EQ(server.disconnects[0].data, 0x12345678u);
    // The data value travels to the remote end only; the side that asked for the disconnect gets 0
    // with its own event.
    EXPECT_EQ(client.disconnects[0].data, 0u);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
    EXPECT_EQ(serverPeer->state, ENET_PEER_STATE_DISCONNECTED);
    EXPECT_EQ(server.host->connectedPeers, 0u);
}

TEST_P(Loopback, PingIsAnsweredAndUpdatesRoundTrip)
{
    // This counts datagrams of any kind, so the first wait only shows that something came back.
    // The second wait, for an empty list of unacknowledged commands, is the one tied to the ping.
    size_t acksBefore = client.host->totalReceivedPackets;
    enet_peer_ping(peer);
    enet_host_flush(client.host);
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return client.host->totalReceivedPackets > acksBefore; }));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return enet_list_empty(&peer->sentReliableCommands); }));
    EXPECT_LT(peer->roundTripTime, 100u); // loopback pulls the 100 ms estimate down
}

TEST_P(Loopback, SendFailsWhenNotConnectedOrNoSuchChannel)
{
    ENetPacket* p = enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE);
    // Channels run from 0 to 4, so 5 is the first that does not exist. A refused send leaves the
    // packet with the caller, so p can be tried again below and is destroyed by hand.
    EXPECT_EQ(enet_peer_send(peer, 5, p), -1);
    ENetPacket* big = enet_packet_create(nullptr, client.host->maximumPacketSize + 1, ENET_PACKET_FLAG_RELIABLE);
    EXPECT_EQ(enet_peer_send(peer, 0, big), -1);
    enet_packet_destroy(big);
    // Nothing services the client after this connect, so the new record stays in its connecting
    // state for the checks that follow.
    ENetAddress nowhere = loopback(GetParam(), 9);
    ENetPeer* connecting = enet_host_connect(client.host, &nowhere, 5, 0);
    ASSERT_NE(connecting, nullptr);
    EXPECT_EQ(enet_peer_send(connecting, 0, p), -1);
    EXPECT_TRUE(enet_list_empty(&connecting->outgoingUnreliableCommands));
    EXPECT_EQ(enet_list_size(&connecting->outgoingReliableCommands), 1u); // the connect only
    enet_packet_destroy(p);
    // Disconnecting a connecting peer frees the record at once, no event.
    enet_peer_disconnect(connecting, 0);
    EXPECT_EQ(connecting->state, ENET_PEER_STATE_DISCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Families, Loopback, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "IPv6" : "IPv4"; });

} // namespace
