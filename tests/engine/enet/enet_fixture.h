#pragma once
// Two of our own hosts on loopback, pumped from one thread.

#include <functional>
#include <vector>

#include "engine/enet/enet.h"

namespace enettest {

struct Received {
    ENetPeer* peer;
    uint8_t channel;
    std::vector<uint8_t> data;
};

struct Side {
    ENetHost* host = nullptr;
    std::vector<ENetEvent> connects;
    std::vector<ENetEvent> disconnects;
    std::vector<Received> received;
};

// Services each side once (time-out 0) and records every event.
void pump(Side& side);
// Pumps all sides until done() or about 10 s have passed (a bound for broken
// builds only, never a speed test). True when done() became true.
bool pumpUntil(std::vector<Side*> sides, const std::function<bool()>& done, int maxMs = 10000);

// A host bound to the loopback address of the given family on a free port.
ENetHost* makeHost(bool ipv6, size_t peers = 4, size_t channels = 5);
ENetAddress loopback(bool ipv6, uint16_t port);

// Connects client to server; returns the client's peer (connected on both).
ENetPeer* connectPair(Side& client, Side& server, bool ipv6);

std::vector<uint8_t> pattern(size_t length, uint32_t seed);

} // namespace enettest
