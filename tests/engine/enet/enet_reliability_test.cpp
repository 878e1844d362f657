// Reliability under loss, reordering and duplication (a lossy relay of our
// own with a fixed seed), the retransmission schedule, the loss report and
// the packing limits.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/engine/enet/enet_fixture.h"

using namespace enettest;

namespace {

// Forwards datagrams between one client and the server, dropping,
// duplicating and holding back (reordering) some of them.
class LossyRelay {
public:
    // The seed fixes the sequence of rolls, but which datagram meets which roll still depends on
    // the order of arrival.
    LossyRelay(uint16_t serverPort, uint32_t seed) : rng_(seed), serverPort_(serverPort)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero, so the system picks a free one at bind; getsockname then reads it
        // back for port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~LossyRelay() { close(fd_); }
    uint16_t port() const { return port_; }
    // The test requires all three to be above zero at the end, as proof that the connection really
    // was disturbed.
    size_t dropped = 0, duplicated = 0, reordered = 0;

    // Takes everything waiting on the socket and returns without blocking. Nothing passes between
    // the hosts unless this runs, so each loop that pumps the hosts has to call it as well.
    void pump()
    {
        uint8_t buf[8192];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        // MSG_DONTWAIT makes recvfrom return -1 once the socket is empty, which ends the loop.
        while ((n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
            // The source port tells the direction. Whatever does not come from the server counts
            // as the client's, and its port is remembered for the way back, so the client has to
            // send first.
            bool fromServer = ntohs(from.sin_port) == serverPort_;
            if (!fromServer)
                client_ = ntohs(from.sin_port);
            uint16_t to = fromServer ? client_ : serverPort_;
            std::vector<uint8_t> d(buf, buf + n);
            // Of 100 equally likely rolls, 0 to 9 drop the datagram, 10 to 14 send it twice, 15 to
            // 24 hold it back if the slot is free, and the rest forward it. With the slot taken, a
            // roll of 20 forwards as well.
            int roll = static_cast<int>(rng_() % 100);
            if (roll < 10) {
                ++dropped;
            } else if (roll < 15) {
                ++duplicated;
                forward(to, d);
                forward(to, d);
            } else if (roll < 25 && held_.empty()) {
                ++reordered;
                held_ = d;
                heldTo_ = to;
            } else {
                forward(to, d);
                // The held datagram leaves right behind a later one, which is what reorders them.
                // It keeps its own destination, since the later one may be going the other way.
                // Drops and duplicates do not release it.
                if (!held_.empty()) {
                    forward(heldTo_, held_);
                    held_.clear();
                }
            }
            // recvfrom overwrites the length with the size of the address it stored, so it is set
            // back before the next call.
            len = sizeof from;
        }
    }

private:
    // Sends from the socket that also receives, so both hosts see the relay's port as their remote
    // address and answer to it.
    void forward(uint16_t port, const std::vector<uint8_t>& d)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::mt19937 rng_;
    int fd_ = -1;
    uint16_t port_ = 0, serverPort_ = 0, client_ = 0;
    // One slot serves both directions; empty means nothing is being held.
    std::vector<uint8_t> held_;
    uint16_t heldTo_ = 0;
};

// Reads back the number that numbered() put in front. Both copy it in the machine's own byte
// order, so no conversion is needed; the payload must have at least 4 bytes.
uint32_t numberOf(const std::vector<uint8_t>& d)
{
    uint32_t n;
    std::memcpy(&n, d.data(), 4);
    return n;
}

// The number is both the seed of the pattern and its first 4 bytes. A receiver can thus read the
// number and rebuild the whole expected payload from it. The length must be at least 4.
std::vector<uint8_t> numbered(uint32_t n, size_t length)
{
    std::vector<uint8_t> d = pattern(length, n);
    std::memcpy(d.data(), &n, 4);
    return d;
}

TEST(LossyRelayTest, ReliableExactlyOnceInOrderUnreliableNeverOutOfOrder)
{
    Side client, server;
    client.host = makeHost(false, 2);
    server.host = makeHost(false, 2);
    LossyRelay relay(server.host->address.port, 20261215);
    // The client connects to the relay's port, not the server's, so the handshake is already
    // subject to loss. That is why the wait for it is allowed 20 seconds.
    ENetAddress to = loopback(false, relay.port());
    ENetPeer* peer = enet_host_connect(client.host, &to, 5, 0);
    ASSERT_NE(peer, nullptr);
    // The relay is driven from inside the wait condition, which pumpUntil evaluates again and
    // again.
    auto pumpAll = [&] { relay.pump(); };
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        pumpAll();
        return !client.connects.empty() && !server.connects.empty();
    }, 20000));
    ENetPeer* back = server.connects[0].peer;

    // Channel 1 carries 400 reliable packets each way, channel 2 carries 400 unreliable ones, and
    // channel 3 carries every tenth number, 40 packets, each too long for one datagram.
    const uint32_t kCount = 400;
    for (uint32_t i = 0; i < kCount; ++i) {
        // The vector is a temporary that dies with the statement; enet_packet_create has copied
        // its bytes by then.
        enet_peer_send(peer, 1, enet_packet_create(numbered(i, 60).data(), 60, ENET_PACKET_FLAG_RELIABLE));
        enet_peer_send(peer, 2, enet_packet_create(numbered(i, 40).data(), 40, 0));
        if (i % 10 == 0) // reliable fragmented, both directions
            enet_peer_send(peer, 3, enet_packet_create(numbered(i, 3000).data(), 3000, ENET_PACKET_FLAG_RELIABLE));
        enet_peer_send(back, 1, enet_packet_create(numbered(i, 80).data(), 80, ENET_PACKET_FLAG_RELIABLE));
        // Pumping after every 20 numbers spreads the traffic over time, so that sends,
        // acknowledgements and resends overlap instead of all data leaving in one burst at the
        // end.
        if (i % 20 == 0) {
            for (int k = 0; k < 5; ++k) {
                pump(client);
                pump(server);
                relay.pump();
            }
        }
    }
    auto count = [](const Side& s, uint8_t ch) {
        size_t n = 0;
        for (auto& r : s.received)
            n += r.channel == ch;
        return n;
    };
    // Only the reliable channels are waited for: 400, 40 and 400 packets. Channel 2 is left out
    // because its lost packets are not sent again and no final count can be expected.
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        relay.pump();
        return count(server, 1) == kCount && count(server, 3) == kCount / 10 && count(client, 1) == kCount;
    }, 60000)) << count(server, 1) << " " << count(server, 3) << " " << count(client, 1);

    EXPECT_GT(relay.dropped, 0u);
    EXPECT_GT(relay.duplicated, 0u);
    EXPECT_GT(relay.reordered, 0u);
    // Each counter holds the next number due on its channel. next3 advances by 10 because channel
    // 3 carries only 0, 10, 20 and so on up to 390.
    uint32_t next1 = 0, next3 = 0, nextBack = 0;
    // Signed and starting at -1 so that number 0 passes the strict comparison. Gaps on the
    // unreliable channel are allowed, while a repeat or a step back fails.
    int64_t lastUnreliable = -1;
    for (auto& r : server.received) {
        if (r.channel == 1) {
            EXPECT_EQ(numberOf(r.data), next1++);
            EXPECT_EQ(r.data, numbered(numberOf(r.data), 60));
        } else if (r.channel == 3) {
            EXPECT_EQ(numberOf(r.data), next3);
            EXPECT_EQ(r.data, numbered(next3, 3000));
            next3 += 10;
        } else if (r.channel == 2) {
            EXPECT_GT(static_cast<int64_t>(numberOf(r.data)), lastUnreliable);
            lastUnreliable = numberOf(r.data);
        }
    }
    for (auto& r : client.received)
        if (r.channel == 1) {
            EXPECT_EQ(numberOf(r.data), nextBack++);
        }
    // With every reliable packet delivered, nothing may still be charged to the connection as
    // waiting.
    EXPECT_EQ(server.host->peers[0].totalWaitingData, 0u);
    enet_host_destroy(client.host);
    enet_host_destroy(server.host);
}

// Drives one peer's send step by hand at chosen service times.
class Schedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.host = makeHost(false, 2);
        server.host = makeHost(false, 2);
        peer = connectPair(client, server, false);
        ASSERT_NE(peer, nullptr);
        // Let the first keep-alive pings be answered, then stop them.
        ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
            return enet_list_empty(&peer->sentReliableCommands) && enet_list_empty(&peer->outgoingReliableCommands);
        }));
        // The largest interval keeps pings out of the hand-driven steps, where an extra reliable
        // command would disturb the queues and counts under test.
        peer->pingInterval = 0xFFFFFFFFu;
        server.host->peers[0].pingInterval = 0xFFFFFFFFu;
        // An estimate of 100 ms without variance makes the first time-out exactly 100 ms, the base
        // of the times used in the tests.
        peer->roundTripTime = 100;
        peer->roundTripTimeVariance = 0;
    }
    void TearDown() override
    {
        enet_host_destroy(client.host);
        enet_host_destroy(server.host);
    }
    // Runs one send step as if the clock stood at t0 + t, with time-outs checked. The event is
    // cleared first, so its type stays NONE unless this very step reports something. Tests set t0
    // before the first call.
    int sendAt(uint32_t t, ENetEvent* event)
    {
        std::memset(event, 0, sizeof *event);
        client.host->serviceTime = t0 + t;
        return enet_protocol_send_outgoing(client.host, event, true);
    }
    Side client, server;
    ENetPeer* peer = nullptr;
    uint32_t t0 = 0;
};

TEST_F(Schedule, RetransmissionScheduleAndLoss)
{
    // A base one second ahead of the clock puts all chosen times after those at which SetUp pumped
    // the hosts.
    t0 = enet_time_get() + 1000;
    ENetEvent event;
    ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE)), 0);
    sendAt(0, &event);
    // The list node is the first member of the command, so the node pointer can be cast. SetUp
    // emptied the list, so the front is the packet just sent, and the pointer follows it through
    // its resends.
    ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sentReliableCommands));
    ASSERT_EQ(oc->sendAttempts, 1);
    // The time-out doubles with each resend: 100, then 200 more is 300, then 400 more is 700, up
    // to 25500. The next one would fall at 25500 + 25600 = 51100, and there the peer is given up
    // instead.
    const uint32_t resends[] = {100, 300, 700, 1500, 3100, 6300, 12700, 25500};
    uint16_t attempts = 1;
    for (uint32_t t : resends) {
        // One millisecond before each due time nothing may be resent, which pins the schedule
        // exactly.
        sendAt(t - 1, &event);
        EXPECT_EQ(oc->sendAttempts, attempts) << "early at " << t;
        sendAt(t, &event);
        EXPECT_EQ(oc->sendAttempts, ++attempts) << "at " << t;
        EXPECT_EQ(event.type, ENET_EVENT_TYPE_NONE);
    }
    sendAt(51099, &event);
    EXPECT_EQ(event.type, ENET_EVENT_TYPE_NONE);
    EXPECT_EQ(sendAt(51100, &event), 1);
    EXPECT_EQ(event.type, ENET_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(event.data, 0u);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
}

// Filled by recordReport, which as a free function has no fixture to write into. The test clears
// it first and takes the callback off at the end.
std::vector<std::pair<int, float>> g_reports;
void recordReport(int rtt, float loss) { g_reports.emplace_back(rtt, loss); }

TEST_F(Schedule, LossReportEveryTenSecondsWithThePeriodsLoss)
{
    enet_set_statistik_update(recordReport);
    g_reports.clear();
    t0 = enet_time_get() + 1000;
    ENetEvent event;
    // The period starts at t0 with 7 sent and 1 lost. The reliable "x" makes 8 sent, so the report
    // has to say 1 / 8 = 0.125; the unreliable "y" is not counted.
    peer->packetLossEpoch = t0;
    peer->packetsSent = 7;
    peer->packetsLost = 1;
    peer->roundTripTime = 42;
    ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create("x", 1, ENET_PACKET_FLAG_RELIABLE)), 0);
    sendAt(9999, &event); // the eighth reliable command; not yet 10 s
    EXPECT_TRUE(g_reports.empty());
    enet_peer_send(peer, 1, enet_packet_create("y", 1, 0));
    sendAt(10000, &event);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 42);
    EXPECT_FLOAT_EQ(g_reports[0].second, 0.125f);
    EXPECT_EQ(peer->packetsSent, 0u);
    EXPECT_EQ(peer->packetsLost, 0u);
    // The new period begins at the time of the report, with both counters back at zero.
    EXPECT_EQ(peer->packetLossEpoch, t0 + 10000);
    enet_set_statistik_update(nullptr);
}

TEST_F(Schedule, AcknowledgementOfARequeuedCommandReleasesIt)
{
    t0 = enet_time_get();
    ENetEvent event;
    ENetPacket* packet = enet_packet_create("abc", 3, ENET_PACKET_FLAG_RELIABLE);
    // The callback cannot capture anything, so it reaches this flag through userData.
    bool destroyed = false;
    packet->userData = &destroyed;
    packet->freeCallback = [](ENetPacket* p) { *static_cast<bool*>(p->userData) = true; };
    ASSERT_EQ(enet_peer_send(peer, 0, packet), 0);
    sendAt(0, &event);
    ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sentReliableCommands));
    // An acknowledgement echoes only the low 16 bits of the time at which the command was sent.
    uint16_t sentTime = static_cast<uint16_t>(oc->sentTime);
    // It times out and is requeued; a full in-transit window keeps it from
    // being resent in the same step.
    client.host->serviceTime = t0 + 100;
    peer->reliableDataInTransit = 70000; // above the 65536-byte window
    ENetEvent none;
    std::memset(&none, 0, sizeof none);
    enet_protocol_send_outgoing(client.host, &none, true);
    ASSERT_TRUE(enet_list_empty(&peer->sentReliableCommands))
        << enet_list_size(&peer->sentReliableCommands) << " " << oc->sendAttempts << " " << oc->roundTripTimeout << " "
        << (client.host->serviceTime - oc->sentTime) << " " << (peer->nextTimeout - t0);
    ASSERT_EQ(enet_list_size(&peer->outgoingReliableCommands), 1u);

    // The acknowledgement, injected as if from the server.
    uint8_t d[14] = {0x00, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
                     static_cast<uint8_t>(sentTime >> 8), static_cast<uint8_t>(sentTime)};
    // The top byte holds the session id above the high bits of the peer index. Its highest bit
    // stays clear, meaning no sent time, so the command starts right after the 2-byte peer word
    // and the 4-byte checksum.
    d[0] = static_cast<uint8_t>(server.host->peers[0].outgoingSessionID << 4 | (peer->incomingPeerID >> 8));
    d[1] = static_cast<uint8_t>(peer->incomingPeerID);
    // The checksum is computed with the connect id standing in its field, and only then does the
    // result replace the id. The order of these steps matters.
    std::memcpy(d + 2, &peer->connectID, 4);
    ENetBuffer b = {d, sizeof d};
    uint32_t sum = enet_crc32(&b, 1);
    std::memcpy(d + 2, &sum, 4);
    // The datagram is put where the receive step would have left it, along with its length and a
    // sender address that matches the peer's.
    std::memcpy(client.host->packetData, d, sizeof d);
    client.host->receivedData = client.host->packetData;
    client.host->receivedDataLength = sizeof d;
    client.host->receivedAddress = peer->address;
    EXPECT_EQ(enet_protocol_handle_incoming(client.host, &none), 0);
    // The command is found although it has already moved from the sent list back to the outgoing
    // one.
    EXPECT_TRUE(enet_list_empty(&peer->outgoingReliableCommands));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(peer->reliableDataInTransit, 69997u); // its 3 bytes left at the time-out
}

TEST_F(Schedule, PackingLimits)
{
    t0 = enet_time_get();
    ENetEvent event;
    // At most 32 commands per datagram: 40 small ones take two.
    uint32_t before = client.host->totalSentPackets;
    for (int i = 0; i < 40; ++i)
        enet_peer_send(peer, 0, enet_packet_create("x", 1, 0));
    sendAt(0, &event);
    // 40 commands go as 32 and 8.
    EXPECT_EQ(client.host->totalSentPackets - before, 2u);

    // Reliable data in flight stay within max(MTU, window x throttle / 32);
    // commands without data still go.
    peer->packetThrottle = 4; // 65536 * 4 / 32 = 8192 bytes
    // 40,000 bytes are offered. Eight packets of 1000 fit under 8192 and a ninth would pass it.
    for (int i = 0; i < 40; ++i)
        enet_peer_send(peer, 1, enet_packet_create(nullptr, 1000, ENET_PACKET_FLAG_RELIABLE));
    // Queued behind data that may not leave yet, the ping has to overtake it.
    enet_peer_ping(peer);
    sendAt(1, &event);
    EXPECT_LE(peer->reliableDataInTransit, 8192u);
    EXPECT_GE(peer->reliableDataInTransit, 7000u);
    bool pingSent = false;
    // The high bits of the command byte are flags, so they are masked off before the comparison.
    for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands); it != enet_list_end(&peer->sentReliableCommands);
         it = enet_list_next(it))
        pingSent |= (reinterpret_cast<ENetOutgoingCommand*>(it)->command.header.command & 0x0F) == ENET_PROTOCOL_COMMAND_PING;
    EXPECT_TRUE(pingSent);

    // The throttle never holds back unreliable packets.
    peer->packetThrottle = 0;
    for (int i = 0; i < 50; ++i)
        enet_peer_send(peer, 2, enet_packet_create(nullptr, 500, 0));
    sendAt(2, &event);
    EXPECT_TRUE(enet_list_empty(&peer->outgoingUnreliableCommands));
}

TEST_F(Schedule, UnreliableCounterFullSwitchesToReliable)
{
    // The last value of the 16-bit counter, so the next unreliable packet has no number left.
    peer->channels[3].outgoingUnreliableSequenceNumber = 0xFFFF;
    ASSERT_EQ(enet_peer_send(peer, 3, enet_packet_create("u", 1, 0)), 0);
    ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(enet_list_back(&peer->outgoingReliableCommands));
    // 0x86 is the reliable send, command 6 with the acknowledge flag, although the packet was
    // created without flags. The new reliable number starts the unreliable count again from 0.
    EXPECT_EQ(oc->command.header.command, 0x86);
    EXPECT_EQ(peer->channels[3].outgoingUnreliableSequenceNumber, 0);
}

} // namespace
