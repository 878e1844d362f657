// Connects that never complete (their source is spoofed, or the sender never
// answers the verification) against a host's connection records: one address
// holds only a few, the host's own connects always find a record, and a new
// connect from elsewhere still completes while the records are flooded.

#include <gtest/gtest.h>

#include "engine/enet/enet.h"
#include "tests/engine/enet/enet_fixture.h"

#include <cstring>
#include <vector>

using namespace enettest;

namespace {

constexpr size_t kPeers = 16;
constexpr size_t kReserved = 4;

// A host on 127.0.1.n that sends `count` connects and never services them,
// as a flood from one (possibly spoofed) address does.
ENetHost *flooder(int n, uint16_t target, int count)
{
    ENetAddress at{};
    enet_address_set_ipv4(&at, 127, 0, 1, uint8_t(n), 0);
    enterCriticalSection();
    ENetHost *h = enet_host_create(&at, size_t(count), 5, 0, 0);
    if (h) {
        const ENetAddress to = loopback(false, target);
        for (int i = 0; i < count; ++i)
            enet_host_connect(h, &to, 5, 0);
        enet_host_flush(h);
    }
    leaveCriticalSection();
    return h;
}

size_t handshakesFrom(const ENetHost *h, int n)
{
    ENetAddress a{};
    enet_address_set_ipv4(&a, 127, 0, 1, uint8_t(n), 0);
    size_t count = 0;
    for (size_t i = 0; i < h->peerCount; ++i)
        count += h->peers[i].state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT
                 && std::memcmp(h->peers[i].address.host, a.host, 16) == 0;
    return count;
}

size_t inState(const ENetHost *h, ENetPeerState state)
{
    size_t count = 0;
    for (size_t i = 0; i < h->peerCount; ++i)
        count += h->peers[i].state == state;
    return count;
}

class Handshakes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        victim.host = makeHost(false, kPeers);
        ASSERT_TRUE(victim.host);
        victim.host->reservedPeers = kReserved;
    }
    void TearDown() override
    {
        enterCriticalSection();
        for (ENetHost *h : floods)
            enet_host_destroy(h);
        for (Side *s : {&victim, &server, &member})
            if (s->host)
                enet_host_destroy(s->host);
        leaveCriticalSection();
    }
    // Floods from addresses first..last, `each` connects apiece, and lets
    // the victim take them.
    void flood(int first, int last, int each)
    {
        for (int n = first; n <= last; ++n)
            floods.push_back(flooder(n, victim.host->address.port, each));
        pumpUntil({&victim}, [] { return false; }, 50);
    }

    Side victim, server, member;
    std::vector<ENetHost *> floods;
};

TEST_F(Handshakes, OneAddressHoldsOnlyAFewRecords)
{
    flood(1, 1, 10);
    EXPECT_EQ(handshakesFrom(victim.host, 1), size_t(ENET_HOST_DEFAULT_HANDSHAKES_PER_ADDRESS));
    flood(2, 2, 2);
    EXPECT_EQ(handshakesFrom(victim.host, 2), 2u);
}

TEST_F(Handshakes, FloodedRecordsLeaveRoomForOwnAndNewConnects)
{
    // Far more connects than records, from many addresses.
    flood(1, 12, 4);
    EXPECT_EQ(inState(victim.host, ENET_PEER_STATE_DISCONNECTED), kReserved);
    EXPECT_EQ(inState(victim.host, ENET_PEER_STATE_ACKNOWLEDGING_CONNECT), kPeers - kReserved);

    // The host's own connect (its server link) finds a reserved record.
    server.host = makeHost(false, 4);
    ASSERT_TRUE(server.host);
    const ENetAddress to = loopback(false, server.host->address.port);
    enterCriticalSection();
    ENetPeer *link = enet_host_connect(victim.host, &to, 5, 0);
    leaveCriticalSection();
    ASSERT_TRUE(link);
    EXPECT_TRUE(pumpUntil({&victim, &server}, [&] { return link->state == ENET_PEER_STATE_CONNECTED; }));

    // A member's connect from another address takes the oldest handshake's
    // record and completes, with the flood still going on.
    flood(13, 16, 4);
    member.host = makeHost(false, 4);
    ASSERT_TRUE(member.host);
    const ENetAddress toVictim = loopback(false, victim.host->address.port);
    enterCriticalSection();
    ENetPeer *incoming = enet_host_connect(member.host, &toVictim, 5, 0);
    leaveCriticalSection();
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(pumpUntil({&victim, &member}, [&] { return victim.connects.size() == 2; }));
    EXPECT_EQ(incoming->state, ENET_PEER_STATE_CONNECTED);
    // The flood got no connection at all.
    for (const ENetEvent &e : victim.connects)
        EXPECT_TRUE(e.peer == link || e.peer->address.port == member.host->address.port);
}

} // namespace
