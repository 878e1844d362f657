#pragma once
// The engine's transport host and a second host in the test that plays a
// member's client, both serviced by the test thread. The session's part of
// the service loop (connections, received frames, the drop of unidentified
// links) runs through the same entry points the server session uses.

#include "tests/engine/messages/DispatchFixture.h"

#include "Helper.h"
#include "engine/ConferenceRecord.h"
#include "engine/PeerLink.h"
#include "engine/enet/enet.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace linktest {

using msgtest::idOf;
using msgtest::message;

const std::string kOwn = "Own/own@example.org";
const std::string kBob = "Bob/bob@example.org";       // member, slot 1
const std::string kCarol = "Carol/carol@example.org"; // member, slot 2

class LinkSession : public DispatchSession, public Dispatcher
{
public:
    explicit LinkSession(Ckorvan *engine) : Dispatcher(engine, this) {}
    void setAddresses(const QString &pub, const QString &local)
    {
        setPublicAddress(pub);
        setLocalAddress(local);
    }

    // Where the server's look-up places a member: its public and local
    // address and its port. The answer comes at once; a member not placed
    // here is not found.
    struct Place {
        std::string publicAddress, localAddress;
        uint16_t port;
    };
    std::map<uint32_t, Place> placed;
    int lookUps = 0;
    // One step of the server session's loop over the host, without waiting.
    void serviceOnce()
    {
        ENetEvent e{};
        while (enet_host_service(BaseTCP::host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) {
                peerlink::directLinkConnected(e.peer);
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                peerlink::directLinkDropped(e.peer);
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enterCriticalSection();
                std::vector<unsigned char> frame(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
                static unsigned char plain[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
                const int n = msg::openFrame(frame.data(), int(frame.size()), plain, msg::kMaxUdpPlainPayload);
                if (n >= 0)
                    demux_data(e.peer, plain, n);
            }
        }
        peerlink::expireUnidentifiedLinks();
    }

protected:
    bool lookUpOfferer(int slot, const peerlink::Offer &offer) override
    {
        ++lookUps;
        const auto it = placed.find(offer.from);
        if (it == placed.end())
            return true;
        const Place &p = it->second;
        peerlink::connectToOffer(slot, offer, publicAddress(), localAddress(), p.publicAddress.c_str(),
                                 p.localAddress.c_str(),
                                 peerlink::expectedFrom(p.publicAddress.c_str(), p.port, p.localAddress.c_str(), p.port));
        return true;
    }
};

// What the member's host saw.
struct MemberEvent {
    ENetEventType type;
    ENetPeer *peer;
    int channel;
    std::vector<unsigned char> plain; // deciphered message (received packets)
};

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        msgtest::installTestKey();
        enet_initialize();
        clr_numlist(kOwn.c_str());
        ASSERT_EQ(set_cname(kBob.c_str()), 1);
        ASSERT_EQ(set_cname(kCarol.c_str()), 2);
        conference::clear();
        ENetAddress any{};
        ENetHost *own = enet_host_create(&any, 8, msg::kChannelCount, 0, 0);
        enterCriticalSection();
        BaseTCP::host = own;
        leaveCriticalSection();
        ASSERT_TRUE(own);
        ownPort = own->address.port;
        ASSERT_NE(ownPort, 0);
        member = makeMemberHost();
        ASSERT_TRUE(member);
        services.settingsDouble.set(QStringLiteral("use P2P"), 1);
        session.setAddresses(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"));
        // The server places Bob at the member's host.
        session.placed[idOf(kBob)] = {"127.0.0.1", "127.0.0.1", member->address.port};
    }

    void TearDown() override
    {
        for (ENetHost *h : extraHosts)
            enet_host_destroy(h);
        enet_host_destroy(member);
        enterCriticalSection();
        BaseTCP::p2p_peer = nullptr;
        for (auto &p : link_peer)
            p = nullptr;
        peerlink::clearUnidentifiedLinks();
        enet_host_destroy(BaseTCP::host);
        BaseTCP::host = nullptr;
        leaveCriticalSection();
        conference::clear();
        clr_numlist(kOwn.c_str());
    }

    static ENetHost *makeMemberHost()
    {
        ENetAddress a{};
        enet_address_set_ipv4(&a, 127, 0, 0, 1, 0);
        return enet_host_create(&a, 8, msg::kChannelCount, 0, 0);
    }

    // Services both sides for about `ms` of transport time (few-ms steps),
    // or until `done` says so.
    template <typename Done>
    bool pumpUntil(Done done, int steps = 400)
    {
        for (int i = 0; i < steps; ++i) {
            session.serviceOnce();
            serviceMembers(2);
            if (done())
                return true;
        }
        return false;
    }
    void pump(int steps) { pumpUntil([] { return false; }, steps); }

    void serviceMembers(uint32_t waitMs)
    {
        serviceHost(member, waitMs);
        for (ENetHost *h : extraHosts)
            serviceHost(h, 0);
    }

    void serviceHost(ENetHost *h, uint32_t waitMs)
    {
        ENetEvent e{};
        while (enet_host_service(h, &e, waitMs) > 0) {
            waitMs = 0;
            MemberEvent got{e.type, e.peer, e.channelID, {}};
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enterCriticalSection();
                std::vector<unsigned char> frame(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
                got.plain.resize(msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16);
                const int n = msg::openFrame(frame.data(), int(frame.size()), got.plain.data(),
                                             msg::kMaxUdpPlainPayload);
                got.plain.resize(n < 0 ? 0 : size_t(n));
            }
            seen.push_back(std::move(got));
        }
    }

    int countSeen(ENetEventType type) const
    {
        int n = 0;
        for (const auto &e : seen)
            n += e.type == type;
        return n;
    }
    // Received messages of `type` at the member's hosts.
    std::vector<MemberEvent> receivedOfType(uint8_t type) const
    {
        std::vector<MemberEvent> out;
        for (const auto &e : seen)
            if (e.type == ENET_EVENT_TYPE_RECEIVE && !e.plain.empty() && e.plain[0] == type)
                out.push_back(e);
        return out;
    }

    // A connection from a member's host to the engine's host.
    ENetPeer *connectToOwn(ENetHost *from)
    {
        ENetAddress a{};
        enet_address_set_ipv4(&a, 127, 0, 0, 1, ownPort);
        enterCriticalSection();
        ENetPeer *p = enet_host_connect(from, &a, msg::kChannelCount, 0);
        leaveCriticalSection();
        pumpUntil([p] { return p && p->state == ENET_PEER_STATE_CONNECTED; });
        return p && p->state == ENET_PEER_STATE_CONNECTED ? p : nullptr;
    }

    // Where a member host's hello comes from, as a look-up would name it.
    static peerlink::Expected at(const ENetHost *h)
    {
        return peerlink::expectedFrom("127.0.0.1", h->address.port, "127.0.0.1", h->address.port);
    }

    // A message from the member's side of a link.
    void sendFromMember(ENetPeer *p, const std::vector<unsigned char> &m, int channel = msg::kChannelControl)
    {
        unsigned char frame[msg::kFrameBuffer];
        const int n = msg::buildPeerFrame(frame, m.data(), int(m.size()));
        ASSERT_GT(n, 0);
        enterCriticalSection();
        enet_peer_send(p, uint8_t(channel), enet_packet_create(frame, size_t(n), ENET_PACKET_FLAG_RELIABLE));
        leaveCriticalSection();
    }

    ENetPeer *ownLink(int slot) const
    {
        enterCriticalSection();
        ENetPeer *p = link_peer[slot];
        leaveCriticalSection();
        return p;
    }
    uint32_t ownLinkId(int slot) const
    {
        enterCriticalSection();
        const uint32_t id = BaseTCP::linkId(link_peer[slot]);
        leaveCriticalSection();
        return id;
    }
    bool ownLinkUp(int slot) const
    {
        enterCriticalSection();
        const bool up = BaseTCP::linkConnected(link_peer[slot]);
        leaveCriticalSection();
        return up;
    }

    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto &e : engine.events()) {
            std::string s = e.name;
            for (const auto &a : e.args)
                s += " " + a;
            out.push_back(s);
        }
        return out;
    }

    testsupport::ScopedServices services;
    testsupport::TestClock clock{50000};
    msgtest::TestEngine engine{kOwn.c_str()};
    LinkSession session{&engine};
    ENetHost *member = nullptr;
    std::vector<ENetHost *> extraHosts;
    uint16_t ownPort = 0;
    std::vector<MemberEvent> seen;
};

} // namespace linktest
