// Direct links over a real transport in this process: the receiver of an
// offer connects and says hello, the offerer binds a hello only for a member
// it offered a link to, a link carries only what its member sends, strangers
// and late links are dropped, the NAT opening order, and the rate request.

#include "LinkFixture.h"

#include "engine/BandwidthStatistics.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace linktest;

namespace {

std::vector<unsigned char> offerFrom(const std::string &name, uint16_t port, const char *pub, const char *local)
{
    unsigned char m[600];
    const int n = peerlink::buildOffer(m, sizeof m, idOf(name), port, pub, local);
    return std::vector<unsigned char>(m, m + (n < 0 ? 0 : n));
}

class PeerLinks : public LinkTest
{
protected:
    // The offer from Bob arrives through the server; this client connects.
    void linkFromBobsOffer()
    {
        const auto offer = offerFrom(kBob, member->address.port, "127.0.0.1", "127.0.0.1");
        session.demux_data(nullptr, offer.data(), int(offer.size()));
        ASSERT_TRUE(ownLink(1));
        ASSERT_TRUE(pumpUntil([this] { return ownLinkUp(1) && !receivedOfType(msg::kPeerLinkHello).empty(); }));
        bobEnd = receivedOfType(msg::kPeerLinkHello)[0].peer;
    }
    ENetPeer *bobEnd = nullptr; // the member host's end of the link
};

TEST_F(PeerLinks, ReceiverOfAnOfferConnectsSaysHelloAndTheLinkCarriesOnlyItsMember)
{
    linkFromBobsOffer();
    EXPECT_EQ(ownLinkId(1), idOf(kBob));
    const auto hellos = receivedOfType(msg::kPeerLinkHello);
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].channel, msg::kChannelControl);
    EXPECT_EQ(msg::readU32(hellos[0].plain.data() + 4), idOf(kOwn));
    EXPECT_EQ(hellos[0].plain.size(), 12u);

    // The senders use the link for Bob now.
    auto quality = message(msg::kConnectionQuality, idOf(kOwn), 4);
    EXPECT_EQ(send_data_num(quality.data(), 12, 1, false), 0);
    ASSERT_TRUE(pumpUntil([this] { return !receivedOfType(msg::kConnectionQuality).empty(); }));
    EXPECT_EQ(receivedOfType(msg::kConnectionQuality)[0].peer, bobEnd);

    // Over Bob's link: what names Bob is taken, what names Carol is not;
    // types whose word 4 is something else pass (the dispatcher's own
    // checks still apply: 46 is the server's alone).
    sendFromMember(bobEnd, message(msg::kConnectionQuality, idOf(kCarol), 1));
    sendFromMember(bobEnd, message(msg::kLockState, idOf(kCarol), 1));
    sendFromMember(bobEnd, message(msg::kServerRemoval, idOf(kCarol), 0));
    sendFromMember(bobEnd, message(msg::kConnectionQuality, idOf(kBob), 2));
    ASSERT_TRUE(engine.waitFor("event_conn_quality", 1, 0) || pumpUntil([this] {
        return engine.eventsNamed("event_conn_quality").size() == 1;
    }));
    pump(20);
    EXPECT_EQ(events(), (std::vector<std::string>{"event_conn_quality 1 2"}));
    EXPECT_TRUE(engine.calls.entries().empty());

    // A drop names nobody and leaves no entry: the senders go back to the server.
    ENetPeer *record = ownLink(1);
    enterCriticalSection();
    enet_peer_disconnect(bobEnd, 0);
    leaveCriticalSection();
    ASSERT_TRUE(pumpUntil([this] { return !ownLink(1); }));
    EXPECT_EQ(BaseTCP::linkId(record), 0u);
    seen.clear();
    EXPECT_EQ(send_data_num(quality.data(), 12, 1, false), 0);
    pump(20);
    EXPECT_TRUE(receivedOfType(msg::kConnectionQuality).empty());
}

TEST_F(PeerLinks, ADroppedLinksRecordServesTheNextMemberWithoutItsOldEntry)
{
    linkFromBobsOffer();
    ENetPeer *record = ownLink(1);
    enterCriticalSection();
    enet_peer_disconnect(bobEnd, 0);
    leaveCriticalSection();
    ASSERT_TRUE(pumpUntil([this] { return !ownLink(1); }));
    // Carol connects after this client offered her a link; the host hands
    // her connection the record Bob's link had.
    ENetHost *carol = makeMemberHost();
    extraHosts.push_back(carol);
    ASSERT_TRUE(send_peer_link_offer(2, "127.0.0.1", "127.0.0.1", ownPort, at(carol)));
    ENetPeer *carolEnd = connectToOwn(carol);
    ASSERT_TRUE(carolEnd);
    sendFromMember(carolEnd, message(msg::kPeerLinkHello, idOf(kCarol), 0));
    ASSERT_TRUE(pumpUntil([this] { return ownLinkId(2) == idOf(kCarol); }));
    ASSERT_EQ(ownLink(2), record) << "the host reuses the first free record";
    EXPECT_FALSE(ownLink(1));
    // What Bob's leaving closes (his entry) is no longer Carol's link.
    enterCriticalSection();
    ENetPeer *bobsEntry = link_peer[1];
    leaveCriticalSection();
    BaseTCP::disconnect(bobsEntry);
    pump(20);
    EXPECT_TRUE(ownLinkUp(2));
    EXPECT_EQ(carolEnd->state, ENET_PEER_STATE_CONNECTED);
}

// The offer names the member and a place; the server's look-up of the member
// decides, by the "use P2P" setting, whether and where this client connects.
TEST_F(PeerLinks, OffersThatMakeNoLink)
{
    const uint16_t bobPort = member->address.port;
    struct Case {
        const char *what;
        std::string from;
        const char *local;
        uint16_t port;
        int useP2P;
        QString ownPublic;
        const char *foundPublic; // where the look-up places Bob; null: not found
    };
    const Case cases[] = {
        {"use P2P 0", kBob, "127.0.0.1", bobPort, 0, "127.0.0.1", "127.0.0.1"},
        {"found behind another public address", kBob, "127.0.0.1", bobPort, 1, "127.0.0.1", "198.51.100.1"},
        {"own public address unknown", kBob, "127.0.0.1", bobPort, 3,
         QCoreApplication::translate("ListenTCP", "<unknown>"), "127.0.0.1"},
        {"offerer no member", "Eve/eve@example.org", "127.0.0.1", bobPort, 3, "127.0.0.1", "127.0.0.1"},
        {"local address a host name", kBob, "localhost", bobPort, 3, "127.0.0.1", "127.0.0.1"},
        {"port 0", kBob, "127.0.0.1", 0, 3, "127.0.0.1", "127.0.0.1"},
        {"member not found", kBob, "127.0.0.1", bobPort, 3, "127.0.0.1", nullptr},
        {"another port than the look-up's", kBob, "127.0.0.1", uint16_t(bobPort + 1), 3, "127.0.0.1", "127.0.0.1"},
        {"another address than the look-up's", kBob, "127.0.0.2", bobPort, 3, "127.0.0.1", "127.0.0.1"},
    };
    for (const auto &c : cases) {
        services.settingsDouble.set(QStringLiteral("use P2P"), c.useP2P);
        session.setAddresses(c.ownPublic, QStringLiteral("127.0.0.1"));
        session.placed.clear();
        if (c.foundPublic)
            session.placed[idOf(kBob)] = {c.foundPublic, "127.0.0.1", bobPort};
        const auto offer = offerFrom(c.from, c.port, "127.0.0.1", c.local);
        session.demux_data(nullptr, offer.data(), int(offer.size()));
        pump(30);
        EXPECT_FALSE(ownLink(1)) << c.what;
        EXPECT_EQ(countSeen(ENET_EVENT_TYPE_CONNECT), 0) << c.what;
    }
}

// An offer in a linked member's name takes nothing over: the link stays, no
// look-up is made and nobody is connected to.
TEST_F(PeerLinks, AnOfferForALinkedMemberTakesNothingOver)
{
    linkFromBobsOffer();
    ENetPeer *bound = ownLink(1);
    const int asked = session.lookUps;
    ENetHost *stranger = makeMemberHost();
    extraHosts.push_back(stranger);
    session.placed[idOf(kBob)] = {"127.0.0.1", "127.0.0.1", stranger->address.port};
    const auto offer = offerFrom(kBob, stranger->address.port, "127.0.0.1", "127.0.0.1");
    session.demux_data(nullptr, offer.data(), int(offer.size()));
    pump(30);
    EXPECT_EQ(session.lookUps, asked);
    EXPECT_EQ(ownLink(1), bound);
    EXPECT_TRUE(ownLinkUp(1));
    EXPECT_EQ(bobEnd->state, ENET_PEER_STATE_CONNECTED);
}

// With the session's connect filter on the host, only a member this client
// offered a link connects, from where the look-up placed it and within the
// window; every other connect is dropped before the host keeps a record.
TEST_F(PeerLinks, OnlyExpectedConnectsGetARecord)
{
    enterCriticalSection();
    BaseTCP::host->connectFilter = peerlink::acceptExpectedConnect;
    leaveCriticalSection();
    const auto recordsInUse = [] {
        int n = 0;
        enterCriticalSection();
        for (size_t i = 0; i < BaseTCP::host->peerCount; ++i)
            n += BaseTCP::host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
        leaveCriticalSection();
        return n;
    };
    ENetHost *stranger = makeMemberHost();
    extraHosts.push_back(stranger);
    ENetAddress own{};
    enet_address_set_ipv4(&own, 127, 0, 0, 1, ownPort);
    enterCriticalSection();
    ENetPeer *unasked = enet_host_connect(stranger, &own, msg::kChannelCount, 0);
    ENetPeer *early = enet_host_connect(member, &own, msg::kChannelCount, 0);
    leaveCriticalSection();
    pump(100);
    EXPECT_NE(unasked->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_NE(early->state, ENET_PEER_STATE_CONNECTED) << "no offer made yet";
    EXPECT_EQ(recordsInUse(), 0);
    enterCriticalSection();
    enet_peer_reset(unasked);
    enet_peer_reset(early);
    leaveCriticalSection();

    ASSERT_TRUE(send_peer_link_offer(1, "127.0.0.1", "127.0.0.1", ownPort, at(member)));
    ENetPeer *bob = connectToOwn(member);
    ASSERT_TRUE(bob);
    EXPECT_EQ(recordsInUse(), 1);
    clock.advance(peerlink::kIdentifyWindowMs + 1);
    ENetHost *late = makeMemberHost();
    extraHosts.push_back(late);
    session.placed[idOf(kCarol)] = {"127.0.0.1", "127.0.0.1", late->address.port};
    ASSERT_TRUE(send_peer_link_offer(2, "127.0.0.1", "127.0.0.1", ownPort, at(late)));
    clock.advance(peerlink::kIdentifyWindowMs + 1);
    EXPECT_FALSE(connectToOwn(late)) << "after the window";
    EXPECT_EQ(recordsInUse(), 1);
}

TEST_F(PeerLinks, OffererBindsOneHelloFromTheMemberItOfferedToWithinTheWindow)
{
    ASSERT_TRUE(send_peer_link_offer(1, "127.0.0.1", "127.0.0.1", ownPort, at(member)));
    ENetPeer *first = connectToOwn(member);
    ASSERT_TRUE(first);
    // Nothing but a hello is taken from a link that names nobody yet.
    sendFromMember(first, message(msg::kConnectionQuality, idOf(kBob), 3));
    sendFromMember(first, message(msg::kPeerLinkHello, idOf(kBob), 0));
    ASSERT_TRUE(pumpUntil([this] { return ownLinkId(1) == idOf(kBob); }));
    EXPECT_TRUE(ownLinkUp(1));
    EXPECT_TRUE(events().empty());

    // A second hello for the same offer binds nothing, and that link is
    // dropped once the window has passed; the bound one stays.
    ENetHost *other = makeMemberHost();
    ASSERT_TRUE(other);
    extraHosts.push_back(other);
    ENetPeer *second = connectToOwn(other);
    ASSERT_TRUE(second);
    ENetPeer *bound = ownLink(1);
    sendFromMember(second, message(msg::kPeerLinkHello, idOf(kBob), 0));
    ASSERT_TRUE(pumpUntil([second] { return second->state == ENET_PEER_STATE_DISCONNECTED; }));
    EXPECT_EQ(ownLink(1), bound);
    EXPECT_TRUE(ownLinkUp(1));
    EXPECT_EQ(first->state, ENET_PEER_STATE_CONNECTED);

    // An offer to Carol answered after the window binds nothing.
    ENetHost *late = makeMemberHost();
    extraHosts.push_back(late);
    ASSERT_TRUE(send_peer_link_offer(2, "127.0.0.1", "127.0.0.1", ownPort, at(late)));
    clock.advance(peerlink::kIdentifyWindowMs + 1);
    ENetPeer *lateLink = connectToOwn(late);
    ASSERT_TRUE(lateLink);
    sendFromMember(lateLink, message(msg::kPeerLinkHello, idOf(kCarol), 0));
    EXPECT_TRUE(pumpUntil([lateLink] { return lateLink->state == ENET_PEER_STATE_DISCONNECTED; }))
        << "a late link is closed at its hello";
    EXPECT_FALSE(ownLink(2));
}

// While an offer to Bob is outstanding, a stranger connects and names Bob in
// its hello: it is not where the server's look-up placed Bob, so its link is
// closed and the offer still waits for Bob's own hello.
TEST_F(PeerLinks, AHelloBindsOnlyFromWhereTheLookUpPlacedTheMember)
{
    ASSERT_TRUE(send_peer_link_offer(1, "127.0.0.1", "127.0.0.1", ownPort, at(member)));
    ENetHost *stranger = makeMemberHost();
    extraHosts.push_back(stranger);
    ENetPeer *posing = connectToOwn(stranger);
    ASSERT_TRUE(posing);
    sendFromMember(posing, message(msg::kPeerLinkHello, idOf(kBob), 0));
    EXPECT_TRUE(pumpUntil([posing] { return posing->state == ENET_PEER_STATE_DISCONNECTED; }));
    EXPECT_FALSE(ownLink(1));
    ENetPeer *bob = connectToOwn(member);
    ASSERT_TRUE(bob);
    sendFromMember(bob, message(msg::kPeerLinkHello, idOf(kBob), 0));
    EXPECT_TRUE(pumpUntil([this] { return ownLinkId(1) == idOf(kBob); }));
    // An answer that names no numeric address expects nobody.
    EXPECT_EQ(peerlink::expectedFrom("host.example", 6000, "", 6000).count, 0);
    EXPECT_EQ(peerlink::expectedFrom("192.0.2.7", 6000, "10.0.0.7", 6004).count, 4);
}

TEST_F(PeerLinks, HellosThatBindNothing)
{
    // No offer was made to Bob: a call-link hello, a member's state over a
    // link that names nobody and a peer-link hello over the fallback change
    // nothing, and the link goes once the window has passed.
    ENetPeer *link = connectToOwn(member);
    ASSERT_TRUE(link);
    sendFromMember(link, message(msg::kCallLinkHello, idOf(kBob), 0));
    sendFromMember(link, message(msg::kAudioVideoState, idOf(kBob), 1));
    ASSERT_TRUE(send_peer_link_offer(2, "127.0.0.1", "127.0.0.1", ownPort, at(member)));
    const auto overServer = message(msg::kPeerLinkHello, idOf(kCarol), 0);
    session.demux_data(nullptr, overServer.data(), int(overServer.size()));
    pump(40);
    EXPECT_FALSE(ownLink(1));
    EXPECT_FALSE(ownLink(2));
    enterCriticalSection();
    EXPECT_EQ(BaseTCP::p2p_peer, nullptr);
    leaveCriticalSection();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(link->state, ENET_PEER_STATE_CONNECTED);
    clock.advance(peerlink::kIdentifyWindowMs + 1);
    EXPECT_TRUE(pumpUntil([link] { return link->state == ENET_PEER_STATE_DISCONNECTED; }));

    // A hello naming a member nobody offered a link to, or no member, closes
    // its link at once.
    for (const std::string &who : {kBob, std::string("Eve/eve@example.org")}) {
        ENetHost *other = makeMemberHost();
        extraHosts.push_back(other);
        ENetPeer *hello = connectToOwn(other);
        ASSERT_TRUE(hello);
        sendFromMember(hello, message(msg::kPeerLinkHello, idOf(who), 0));
        EXPECT_TRUE(pumpUntil([hello] { return hello->state == ENET_PEER_STATE_DISCONNECTED; })) << who;
        EXPECT_FALSE(ownLink(1));
    }
}

TEST_F(PeerLinks, NatOpeningOrderSendsFiveDatagramsToANumericAddress)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const uint16_t port = ntohs(a.sin_port);
    timeval tv{0, 200000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto drain = [sock] {
        std::vector<std::vector<unsigned char>> got;
        unsigned char buf[64];
        ssize_t n;
        while ((n = ::recv(sock, buf, sizeof buf, 0)) >= 0)
            got.emplace_back(buf, buf + n);
        return got;
    };
    unsigned char expected[12];
    peerlink::buildNatDatagram(expected, idOf(kOwn));
    struct Case {
        uint32_t word4;
        const char *address;
        size_t datagrams;
    };
    const Case cases[] = {
        {uint32_t(port) << 16 | 7000u, "127.0.0.1", 5}, // the port in bits 16-31
        {port, "127.0.0.1", 5},                         // the whole word
        {uint32_t(port) << 16, "localhost", 0},         // names are not resolved
        {port, "", 0},
    };
    for (const auto &c : cases) {
        auto m = message(msg::kNatOpening, c.word4, 0, std::string(c.address) + '\0' + "second" + '\0');
        session.demux_data(nullptr, m.data(), int(m.size()));
        const auto got = drain();
        EXPECT_EQ(got.size(), c.datagrams) << c.address << " " << c.word4;
        for (const auto &d : got)
            EXPECT_EQ(d, std::vector<unsigned char>(expected, expected + 12));
    }
    // Only from the server: over a member's link the order is ignored.
    linkFromBobsOffer();
    sendFromMember(bobEnd, message(msg::kNatOpening, port, 0, std::string("127.0.0.1") + '\0'));
    pump(30);
    EXPECT_TRUE(drain().empty());
    ::close(sock);
}

TEST_F(PeerLinks, RateRequestGoesToTheStreamsSenderAtMostOncePerFiveSeconds)
{
    linkFromBobsOffer();
    RateRequestSpacing spacing;
    EXPECT_TRUE(send_rate_request(spacing, 1, 384));
    EXPECT_FALSE(send_rate_request(spacing, 1, 256));
    clock.advance(RateRequestSpacing::kSpacingMs - 1);
    EXPECT_FALSE(send_rate_request(spacing, 1, 256));
    clock.advance(1);
    EXPECT_TRUE(send_rate_request(spacing, 1, 20));
    RateRequestSpacing fresh;
    EXPECT_FALSE(send_rate_request(fresh, 5, 300)) << "empty slot";
    EXPECT_TRUE(send_rate_request(fresh, 1, 200000)) << "an empty slot leaves the spacing untouched";
    ASSERT_TRUE(pumpUntil([this] { return receivedOfType(msg::kRateRequest).size() >= 3; }));
    pump(10);
    const auto got = receivedOfType(msg::kRateRequest);
    ASSERT_EQ(got.size(), 3u);
    const uint32_t rates[3] = {384, 64, 100000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(got[i].plain.size(), 24u);
        EXPECT_EQ(got[i].channel, msg::kChannelControl);
        EXPECT_EQ(got[i].peer, bobEnd);
        EXPECT_EQ(msg::readU32(got[i].plain.data() + 4), idOf(kOwn));
        EXPECT_EQ(msg::readU32(got[i].plain.data() + 8), 12u);
        EXPECT_EQ(msg::readU32(got[i].plain.data() + 12), idOf(kBob));
        EXPECT_EQ(msg::readU32(got[i].plain.data() + 16), rates[i]);
        EXPECT_EQ(msg::readU32(got[i].plain.data() + 20), 0u);
    }
}

} // namespace
