/*
 * Runs MediaWorld over a real ENet connection on the loopback address and reads back what the
 * engine sends. SetUp connects the two hosts, builds the world and then makes the connected peer
 * the server link. A test calls an operation and then collect(), which pumps both hosts and
 * returns the frames decoded so far. Everything is serviced on the test's own thread, so nothing
 * moves between calls to pump().
 */
#pragma once
// The engine's transport host linked to a second host in the test that plays
// the conference server: every frame the operations send is read as it left,
// destination list, channel, reliability, header and deciphered payload.

#include "MediaFixture.h"
#include "engine/enet/enet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace opstest {

// One frame as it arrived. A type of 0xFF with an empty payload marks a message that could not be
// opened or was shorter than a header.
struct Sent {
    int channel = -1;
    bool reliable = false;
    std::vector<uint32_t> destinations;
    uint8_t type = 0;
    uint32_t w4 = 0;
    uint32_t w8 = 0;
    std::string payload; // plain
};

class WireFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enet_initialize();
        ENetAddress any{};
        enterCriticalSection();
        BaseTCP::host = enet_host_create(&any, 4, msg::kChannelCount, 0, 0);
        leaveCriticalSection();
        ENetAddress serverAddress{};
        enet_address_set_ipv4(&serverAddress, 127, 0, 0, 1, 0);
        m_server = enet_host_create(&serverAddress, 4, msg::kChannelCount, 0, 0);
        ASSERT_TRUE(BaseTCP::host && m_server);
        ENetAddress target = m_server->address;
        enet_address_set_ipv4(&target, 127, 0, 0, 1, m_server->address.port);
        enterCriticalSection();
        ENetPeer *p = enet_host_connect(BaseTCP::host, &target, msg::kChannelCount, 0);
        leaveCriticalSection();
        // pump() services both ends, which the handshake needs; 400 rounds of 5 ms give it about 2
        // seconds.
        for (int i = 0; i < 400 && p && p->state != ENET_PEER_STATE_CONNECTED; ++i)
            pump(5);
        ASSERT_TRUE(p && p->state == ENET_PEER_STATE_CONNECTED);
        world = std::make_unique<MediaWorld>();
        enterCriticalSection();
        // This has to follow the world's construction, because MediaWorld's constructor points
        // usl_peer at its own unconnected serverLink.
        BaseTCP::usl_peer = p;
        leaveCriticalSection();
    }

    void TearDown() override
    {
        // The world goes first, while the hosts still exist; its destructor also clears usl_peer,
        // which points into the engine's host.
        world.reset();
        enterCriticalSection();
        BaseTCP::usl_peer = nullptr;
        enet_host_destroy(BaseTCP::host);
        BaseTCP::host = nullptr;
        leaveCriticalSection();
        enet_host_destroy(m_server);
    }

    void pump(uint32_t ms)
    {
        ENetEvent e{};
        while (enet_host_service(m_server, &e, ms) > 0) {
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                m_frames.push_back(decode(e));
                enterCriticalSection();
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
            }
            // Only the first call waits; after an event the rest of the queue is drained without
            // delay.
            ms = 0;
        }
        // Servicing the engine's host also sends what it has queued, so a frame that leaves here
        // is read by the next pump(). Packets that come back are dropped.
        while (enet_host_service(BaseTCP::host, &e, 0) > 0)
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                enterCriticalSection();
                enet_packet_destroy(e.packet);
                leaveCriticalSection();
            }
    }

    // Waits for `count` frames; then a short while longer, so that a frame
    // too many is seen as well.
    std::vector<Sent> collect(size_t count)
    {
        for (int i = 0; i < 400 && m_frames.size() < count; ++i)
            pump(5);
        for (int i = 0; i < 4; ++i)
            pump(5);
        // Handing over and clearing the list means that the next collect() counts only newer
        // frames.
        auto out = m_frames;
        m_frames.clear();
        return out;
    }

    std::unique_ptr<MediaWorld> world;

private:
    // Splits the destination list from the sealed message. The list is a run of 4-byte ids closed
    // by a zero word: with two ids the zero stands at offset 8 and the message starts at 12.
    static Sent decode(const ENetEvent &e)
    {
        Sent s;
        s.channel = e.channelID;
        s.reliable = (e.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0;
        const unsigned char *d = e.packet->data;
        const int n = int(e.packet->dataLength);
        int at = 0;
        for (; at + 4 <= n; at += 4) {
            const uint32_t id = msg::readU32(d + at);
            if (id == 0)
                break;
            s.destinations.push_back(id);
        }
        at += 4;
        std::vector<unsigned char> plain(msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16);
        const int len = msg::openFrame(d + at, n - at, plain.data(), msg::kMaxUdpPlainPayload);
        // Channel, reliability and destinations are already filled in at this point and stay valid
        // for the test's messages.
        if (len < msg::kHeaderBytes) {
            s.type = 0xFF;
            return s;
        }
        s.type = plain[0];
        s.w4 = msg::readU32(plain.data() + 4);
        s.w8 = msg::readU32(plain.data() + 8);
        s.payload.assign(reinterpret_cast<const char *>(plain.data()) + msg::kHeaderBytes,
                         size_t(len - msg::kHeaderBytes));
        return s;
    }

    ENetHost *m_server = nullptr;
    // Frames read by pump(), in order of arrival, kept until collect() takes them.
    std::vector<Sent> m_frames;
};

} // namespace opstest
