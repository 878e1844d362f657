/*
 * Gives tests a way to run ENet hosts by hand on the calling thread: pump drains a host's events
 * into its Side, and pumpUntil repeats that over several sides until a condition holds.
 * connectPair builds on both, so the hosts must already exist. The vectors in a Side only grow, so
 * conditions can test their sizes.
 */
#include "tests/engine/enet/enet_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace enettest {

void pump(Side& side)
{
    ENetEvent event;
    while (enet_host_service(side.host, &event, 0) != 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            side.connects.push_back(event);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            side.disconnects.push_back(event);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            // The payload is copied out, so a Received stays usable after the packet is destroyed
            // below.
            side.received.push_back({event.peer, event.channelID,
                                     std::vector<uint8_t>(event.packet->data, event.packet->data + event.packet->dataLength)});
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
    }
}

bool pumpUntil(std::vector<Side*> sides, const std::function<bool()>& done, int maxMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    // Checked before the clock, so a condition met during the last pass still counts, and one
    // already true returns without pumping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        for (Side* s : sides)
            pump(*s);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

ENetAddress loopback(bool ipv6, uint16_t port)
{
    ENetAddress a;
    if (ipv6) {
        std::memset(a.host, 0, 16);
        a.host[15] = 1;
        a.port = port;
    } else {
        enet_address_set_ipv4(&a, 127, 0, 0, 1, port);
    }
    return a;
}

ENetHost* makeHost(bool ipv6, size_t peers, size_t channels)
{
    // Port 0 lets the system choose; connectPair reads the result from host->address.port.
    ENetAddress a = loopback(ipv6, 0);
    return enet_host_create(&a, peers, channels, 0, 0);
}

ENetPeer* connectPair(Side& client, Side& server, bool ipv6)
{
    ENetAddress to = loopback(ipv6, server.host->address.port);
    ENetPeer* peer = enet_host_connect(client.host, &to, 5, 0);
    if (!peer)
        return nullptr;
    // Expects fresh sides: connects left from an earlier pair would satisfy this at once.
    if (!pumpUntil({&client, &server}, [&] { return !client.connects.empty() && !server.connects.empty(); }))
        return nullptr;
    return peer;
}

std::vector<uint8_t> pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> v(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat quickly. Seed 0 gives
        // 198 as its first byte.
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

} // namespace enettest
