// The senders over a real transport: the engine's host connects to a second
// host in the test that plays the conference server (and, through a second
// connection, a member's direct link), so every frame is read as it left.

#include "DispatchFixture.h"
#include "engine/enet/enet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace msgtest;

namespace {

// One frame as the server side got it. The bytes are copied out of the ENet packet, which pump
// destroys at once, so a Received stays valid after later pumps.
struct Received {
    ENetPeer *peer;
    int channel;
    bool reliable;
    std::vector<unsigned char> data;
};

// Both hosts live in this process and run only when pump services them, so a test decides when
// frames move and when acknowledgements come back. The two links go to the same server host and
// differ there only by peer; the tests mostly tell their frames apart by size, since a relay frame
// starts with a destination list and a peer frame does not.
class Senders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installTestKey();
        enet_initialize();
        clr_numlist("Own/own@example.org");
        ENetAddress any{};
        enterCriticalSection();
        BaseTCP::host = enet_host_create(&any, 8, msg::kChannelCount, 0, 0);
        leaveCriticalSection();
        ENetAddress serverAddress{};
        enet_address_set_ipv4(&serverAddress, 127, 0, 0, 1, 0);
        // Port 0 lets the system pick a free port; the port actually bound is read back from
        // server->address for the connects below.
        server = enet_host_create(&serverAddress, 8, msg::kChannelCount, 0, 0);
        ASSERT_TRUE(BaseTCP::host && server);
        ENetAddress target = server->address;
        enet_address_set_ipv4(&target, 127, 0, 0, 1, server->address.port);
        // connect enters the critical section itself and pumps, so it is called outside the locked
        // blocks.
        serverLink = connect(target);
        directLink = connect(target);
        ASSERT_TRUE(serverLink && directLink);
        enterCriticalSection();
        BaseTCP::usl_peer = serverLink;
        leaveCriticalSection();
    }

    void TearDown() override
    {
        // The peers belong to the host and are freed with it, so each shared pointer to one is
        // cleared first, under the same lock as the destroy.
        enterCriticalSection();
        BaseTCP::usl_peer = nullptr;
        BaseTCP::p2p_peer = nullptr;
        for (auto &p : link_peer)
            p = nullptr;
        enet_host_destroy(BaseTCP::host);
        BaseTCP::host = nullptr;
        leaveCriticalSection();
        enet_host_destroy(server);
        // The fallback flag and the member list are global and would otherwise carry over into the
        // next test.
        BaseTCP::setFallbackConnected(false);
        clr_numlist("Own/own@example.org");
    }

    // enet_host_connect only starts the handshake; both ends must be serviced before the peer
    // becomes CONNECTED. After 200 rounds of about 5 ms without success it returns null, which
    // SetUp asserts on.
    ENetPeer *connect(const ENetAddress &target)
    {
        enterCriticalSection();
        ENetPeer *p = enet_host_connect(BaseTCP::host, &target, msg::kChannelCount, 0);
        leaveCriticalSection();
        for (int i = 0; i < 200 && p && p->state != ENET_PEER_STATE_CONNECTED; ++i)
            pump(5);
        return p && p->state == ENET_PEER_STATE_CONNECTED ? p : nullptr;
    }

    // Services both hosts; collects what the server side received.
    void pump(uint32_t ms)
    {
        ENetEvent e{};
        while (enet_host_service(server, &e, ms) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                received.push_back({e.peer, e.channelID, (e.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0,
                                    std::vector<unsigned char>(e.packet->data, e.packet->data + e.packet->dataLength)});
                enterCriticalSection();
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
            }
            // Only the first wait may block; after one event the loop just drains what is already
            // there.
            ms = 0;
        }
        // Servicing the engine's host sends its queued frames and takes in the server's
        // acknowledgements. Whatever it receives is thrown away.
        while (enet_host_service(BaseTCP::host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enterCriticalSection();
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
            }
        }
    }

    // Pumps until count frames are in or 400 rounds, about 2 s, have passed, then hands over
    // everything and empties the buffer. The result can be shorter than count on a timeout or
    // longer if one pump drained more, so callers check the size. Expecting nothing with
    // collect(1) costs the full wait.
    std::vector<Received> collect(size_t count)
    {
        for (int i = 0; i < 400 && received.size() < count; ++i)
            pump(5);
        auto out = received;
        received.clear();
        return out;
    }

    // The server's end of a link from the engine's host.
    ENetPeer *serverEndOf(const Received &r) const { return r.peer; }

    ENetHost *server = nullptr;
    ENetPeer *serverLink = nullptr;
    ENetPeer *directLink = nullptr;
    std::vector<Received> received;
};

// Reads the list at the head of a relay frame: 32-bit ids up to a zero, with the message behind
// it. For ids a, b, c the list takes 16 bytes with its zero. Only meaningful for relay frames; a
// peer frame has no list.
std::vector<uint32_t> destinations(const std::vector<unsigned char> &frame)
{
    std::vector<uint32_t> ids;
    for (size_t at = 0; at + 4 <= frame.size(); at += 4) {
        uint32_t id = msg::readU32(frame.data() + at);
        if (id == 0)
            break;
        ids.push_back(id);
    }
    return ids;
}

TEST_F(Senders, DestinationChoiceOverServerDirectAndCallLinks)
{
    const std::string names[3] = {"A/a@x", "B/b@x", "C/c@x"};
    for (const auto &n : names)
        set_cname(n.c_str());
    const uint32_t a = idOf(names[0]), b = idOf(names[1]), c = idOf(names[2]);
    // A bare 12-byte message, so a peer frame is 12 bytes, while a relay frame to three members is
    // 4 * 3 + 4 + 12 = 28.
    auto m = message(5, crc_of_num(0), 1);

    // No direct links: one relay frame in slot order.
    EXPECT_EQ(send_data(m.data(), 12, false, false), 0);
    auto got = collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(destinations(got[0].data), (std::vector<uint32_t>{a, b, c}));
    EXPECT_EQ(got[0].data.size(), 4u * 3 + 4 + 12);
    EXPECT_EQ(got[0].channel, msg::kChannelControl);

    // B on a direct link: B gets a peer frame, A and C one relay frame; a
    // link whose user data was cleared does not count.
    enterCriticalSection();
    // Slot 2 is B: slot 0 is the own entry and the names were added in order. The link counts for
    // B only once its id is set as well.
    link_peer[2] = directLink;
    BaseTCP::setLinkId(directLink, b);
    leaveCriticalSection();
    send_data(m.data(), 12, false, false);
    got = collect(2);
    ASSERT_EQ(got.size(), 2u);
    // The two frames travel on separate connections and may arrive in either order, so size
    // decides: 12 bytes is B's peer frame, 24 the relay frame to A and C.
    for (const auto &r : got) {
        if (r.data.size() == 12)
            EXPECT_EQ(r.data, m);
        else
            EXPECT_EQ(destinations(r.data), (std::vector<uint32_t>{a, c}));
    }
    // Every sender takes B's link: with the via-server flag, by name, and in
    // a list of ids (the contact status).
    const uint32_t abc[3] = {a, b, c};
    for (const auto &send : std::vector<std::function<void()>>{
             [&] { send_data(m.data(), 12, false, true); },
             [&] { send_data_ids(abc, 3, m.data(), 12, false); }}) {
        send();
        got = collect(2);
        ASSERT_EQ(got.size(), 2u);
        for (const auto &r : got) {
            if (r.data.size() != 12) {
                EXPECT_EQ(destinations(r.data), (std::vector<uint32_t>{a, c}));
            }
        }
    }
    send_data_name(m.data(), 12, names[1].c_str(), false);
    // D is not a member, yet a send by name still works: the id comes from the name and the frame
    // goes through the server.
    send_data_name(m.data(), 12, "D/d@x", false);
    got = collect(2);
    ASSERT_EQ(got.size(), 2u);
    for (const auto &r : got) {
        if (r.data.size() != 12) {
            EXPECT_EQ(destinations(r.data), std::vector<uint32_t>{idOf("D/d@x")});
        }
    }
    enterCriticalSection();
    // link_peer[2] still points at the link, but with id 0 it no longer counts as B's, so the send
    // to slot 2 is relayed.
    BaseTCP::setLinkId(directLink, 0);
    leaveCriticalSection();
    send_data_num(m.data(), 12, 2, false);
    got = collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(destinations(got[0].data), std::vector<uint32_t>{b});

    // One member left, the call partner on p2p_peer: nothing is relayed.
    rel_cname(names[0].c_str());
    rel_cname(names[2].c_str());
    enterCriticalSection();
    // With the slot's link gone, only p2p_peer can carry the message directly.
    link_peer[2] = nullptr;
    BaseTCP::p2p_peer = directLink;
    BaseTCP::setLinkId(directLink, b);
    leaveCriticalSection();
    send_data(m.data(), 12, false, false);
    got = collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, m);

    // An empty slot is an error, while a send to all members with none left succeeds and sends
    // nothing. The last collect would also show a stray relay frame from the step before.
    EXPECT_EQ(send_data_num(m.data(), 12, 7, false), -1);
    rel_cname(names[1].c_str());
    EXPECT_EQ(send_data(m.data(), 12, false, false), 0);
    EXPECT_TRUE(collect(1).empty());
}

// No sender is given a channel: each takes it from the row of the message's
// type. Every type of the table, through every sender, over the server and
// over a member's link, arrives on its row's channel; a second channel only
// at the occasion its row names; a type or occasion without one is not sent.
TEST_F(Senders, EveryTypeLeavesOnItsRowsChannelThroughEverySender)
{
    const std::string bob = "B/b@x";
    set_cname(bob.c_str());
    const uint32_t b = idOf(bob);
    const int slot = num_of_crc(b);
    using Send = std::function<int(const std::vector<unsigned char> &, msg::Occasion)>;
    const auto size = [](const std::vector<unsigned char> &m) { return int(m.size()); };
    // These five take an occasion; the two added to usualOnly have no such parameter, so second
    // channels are tried through these five alone.
    const std::vector<Send> anyOccasion = {
        [&](auto &m, msg::Occasion o) { return send_data(m.data(), size(m), false, false, o); },
        [&](auto &m, msg::Occasion o) { return send_data_ids(&b, 1, m.data(), size(m), true, o); },
        [&](auto &m, msg::Occasion o) { return BaseTCP::send_udp(&b, 1, m.data(), size(m), false, o); },
        [&](auto &m, msg::Occasion o) { return BaseTCP::send_enet(b, m.data(), size(m), o); },
        [&](auto &m, msg::Occasion o) { return BaseTCP::send_p2p(directLink, m.data(), size(m), false, o); }};
    std::vector<Send> usualOnly = anyOccasion;
    usualOnly.push_back([&](auto &m, msg::Occasion) { return send_data_num(m.data(), size(m), slot, false); });
    usualOnly.push_back([&](auto &m, msg::Occasion) { return send_data_name(m.data(), size(m), bob.c_str(), false); });

    const auto sendAll = [&](const std::vector<Send> &senders, uint8_t type, msg::Occasion o, int channel) {
        const auto m = message(type, crc_of_num(0), 0);
        for (const Send &send : senders)
            send(m, o);
        // Nothing sent shows as a frame too many at the next collection.
        if (channel < 0)
            return;
        const auto got = collect(senders.size());
        // A failed ASSERT leaves only this lambda; the walk goes on with the next type.
        ASSERT_EQ(got.size(), senders.size());
        for (const auto &r : got)
            EXPECT_EQ(r.channel, channel);
    };
    const auto walk = [&] {
        sendAll(usualOnly, msg::kDatagram, msg::Occasion::Usual, -1);
        sendAll(anyOccasion, msg::kChat, msg::Occasion::HangUp, -1);
        int rows = 0;
        for (int t = 0; t < 256; ++t) {
            SCOPED_TRACE(t);
            const msg::Rule &r = msg::rule(uint8_t(t));
            if (r.channel < 0)
                continue;
            ++rows;
            sendAll(usualOnly, uint8_t(t), msg::Occasion::Usual, r.channel);
            if (r.secondChannel >= 0)
                sendAll(anyOccasion, uint8_t(t), r.secondOccasion, r.secondChannel);
        }
        // Pins the number of types that have a channel, so a row added to or removed from the
        // table must be matched here.
        EXPECT_EQ(rows, 42);
    };
    walk();
    // Bob's messages over his link, from the senders that route by member.
    enterCriticalSection();
    link_peer[slot] = directLink;
    BaseTCP::setLinkId(directLink, b);
    leaveCriticalSection();
    walk();
    // Catches a surplus frame from the last type walked, which no later collection would show.
    EXPECT_TRUE(collect(1).empty());
    EXPECT_EQ(BaseTCP::send_enet(b, message(msg::kDatagram, 1, 0).data(), 12), -1);
    EXPECT_EQ(BaseTCP::send_p2p(directLink, message(msg::kLockState, 1, 0).data(), 12, false, msg::Occasion::Busy), -1);
    rel_cname(bob.c_str());
}

TEST_F(Senders, ServerFramesAndAudioReliability)
{
    auto login = message(16, 0, 5, std::string("abcd\0", 5));
    // The id is used as given; no member has to exist for it.
    ASSERT_GE(BaseTCP::send_enet(0x1234, login.data(), int(login.size())), 0);
    auto got = collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].reliable);
    EXPECT_EQ(got[0].channel, 0);
    ASSERT_EQ(got[0].data.size(), 8u + 12 + 17);
    EXPECT_EQ(msg::readU32(got[0].data.data()), 0x1234u);
    EXPECT_EQ(msg::readU32(got[0].data.data() + 4), 0u);
    unsigned char plain[64];
    // The sealed part is 29 bytes for a 17-byte login. The limit of 32 is smaller than the buffer,
    // which needs room beyond it, as in the fuzz target.
    ASSERT_EQ(msg::openFrame(got[0].data.data() + 8, int(got[0].data.size()) - 8, plain, 32), 17);
    EXPECT_EQ(std::vector<unsigned char>(plain, plain + 17), login);

    // Pins both size limits, counted over header and payload: send_enet takes 2024 bytes and
    // refuses 2025, send_p2p takes 1984 and refuses 1985.
    std::vector<unsigned char> tooLong(2025, 0);
    tooLong[0] = msg::kLockState;
    msg::writeU32(tooLong.data() + 8, 2013);
    EXPECT_EQ(BaseTCP::send_enet(1, tooLong.data(), 2025), -1);
    EXPECT_GE(BaseTCP::send_enet(1, tooLong.data(), 2024), 0);
    EXPECT_EQ(BaseTCP::send_p2p(directLink, tooLong.data(), 1985, false), -1);
    EXPECT_GE(BaseTCP::send_p2p(directLink, tooLong.data(), 1984, false), 0);
    // Drains the two accepted frames so that they are not counted with the speech frames below.
    collect(2);

    const uint32_t id = 9;
    auto speech = message(18, 1, 4, "abcd");
    // Speech is sent reliably up to a round trip of 300 and unreliably from 301. ENet updates
    // roundTripTime itself from acknowledgements, so it is set again right before each round of
    // sends.
    for (uint32_t rtt : {300u, 301u}) {
        enterCriticalSection();
        serverLink->roundTripTime = rtt;
        directLink->roundTripTime = rtt;
        leaveCriticalSection();
        EXPECT_GE(BaseTCP::send_udp(&id, 1, speech.data(), 16, false), 0);
        EXPECT_GE(BaseTCP::send_p2p(directLink, speech.data(), 16, false), 0);
        // send_enet stays reliable whatever the round trip.
        EXPECT_GE(BaseTCP::send_enet(id, speech.data(), 16), 0);
        got = collect(3);
        ASSERT_EQ(got.size(), 3u) << rtt;
        int reliable = 0;
        for (const auto &r : got)
            reliable += r.reliable;
        // At 300 all three frames are reliable; at 301 only the one from send_enet is.
        EXPECT_EQ(reliable, rtt == 300 ? 3 : 1) << rtt;
    }
}

TEST_F(Senders, CongestionWaitDropsOnlyTheTopVideoLevel)
{
    // The server stops acknowledging: reliable frames pile up unacknowledged.
    auto filler = message(5, 1, 0);
    const uint32_t id = 9;
    // Nothing in this test calls pump after these sends; doing so would let the acknowledgements
    // in and clear the backlog the next checks rely on.
    for (int i = 0; i < 20; ++i)
        ASSERT_GE(BaseTCP::send_udp(&id, 1, filler.data(), 12, false), 0);
    auto level2 = message(48, 1, 4, "abcd");
    auto level1 = message(47, 1, 4, "abcd");
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, level2.data(), 16, true), -1);
    EXPECT_GE(BaseTCP::send_udp(&id, 1, level1.data(), 16, true), 0);
    // Without the wait flag nothing is dropped.
    EXPECT_GE(BaseTCP::send_udp(&id, 1, level2.data(), 16, false), 0);
}

TEST_F(Senders, FallbackQueueTakesWholeFramesInStep)
{
    enterCriticalSection();
    // The connection itself stays up; clearing the pointer is enough to take the server route away
    // from the senders.
    BaseTCP::usl_peer = nullptr;
    leaveCriticalSection();
    const uint32_t id = 9;
    auto chat = message(128, 1, 6, std::string("a\0bcd\0", 6));
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, chat.data(), 18, false), -1); // no fallback either
    BaseTCP::setFallbackConnected(true);
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, chat.data(), 18, false), 0);
    auto level2 = message(48, 1, 4, "abcd");
    // With the wait flag the top video level is turned away here too, with -2 rather than the -1
    // of the transport.
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, level2.data(), 16, true), -2);
    // The header claims 9 payload bytes but 6 follow. A stream has no frame boundaries of its own,
    // so a wrong length would put the reader out of step; the message is refused whole.
    auto lying = message(128, 1, 9, std::string("a\0bcd\0", 6));
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, lying.data(), 18, false), -1);
    auto sharing = message(23, 1, 2, "xy"); // header only on this stream
    EXPECT_EQ(BaseTCP::send_enet(id, sharing.data(), 14), 0);
    const auto out = BaseTCP::takeFallbackOutput();
    // Only the chat and the sharing header were queued: 37 + 20 = 57 bytes, so neither refused
    // message left anything behind.
    ASSERT_EQ(out.size(), (8u + 12 + 17) + (8u + 12));
    // Each frame starts with 8 bytes of destination list, one id and the zero; the message header
    // follows unchanged. The second frame begins at 37.
    EXPECT_EQ(0, std::memcmp(out.data() + 8, chat.data(), 12));
    EXPECT_EQ(0, std::memcmp(out.data() + 37 + 8, sharing.data(), 12));
    BaseTCP::setFallbackConnected(false);
    EXPECT_EQ(BaseTCP::send_udp(&id, 1, chat.data(), 18, false), -1);
}

} // namespace
