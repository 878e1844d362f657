// libFuzzer target on datagram receipt. Each input is a list of datagrams
// (2-byte big-endian length, then the bytes) fed to a host that holds one
// connected peer and free records for new connects. The first byte of each
// datagram chooses whether its checksum is fixed up first, so the fuzzer
// reaches the command handlers instead of stopping at the checksum.

#include <arpa/inet.h>
#include <cstring>

#include "engine/enet/enet.h"

namespace {

ENetHost* g_host = nullptr;
ENetAddress g_remote;

void inject(const uint8_t* data, size_t size)
{
    if (size > sizeof(g_host->packetData))
        return;
    std::memcpy(g_host->packetData, data, size);
    g_host->receivedData = g_host->packetData;
    g_host->receivedDataLength = size;
    g_host->receivedAddress = g_remote;
    ENetEvent event;
    std::memset(&event, 0, sizeof event);
    enet_protocol_handle_incoming(g_host, &event);
}

void fixChecksum(uint8_t* d, size_t size)
{
    if (size < 2)
        return;
    size_t field = (d[0] & 0x80) ? 4 : 2;
    if (size < field + 4)
        return;
    uint16_t peerID = static_cast<uint16_t>(((d[0] & 0x0F) << 8) | d[1]);
    uint32_t seed = 0;
    if (peerID < g_host->peerCount)
        seed = g_host->peers[peerID].connectID;
    std::memcpy(d + field, &seed, 4);
    ENetBuffer b = {d, size};
    uint32_t sum = enet_crc32(&b, 1);
    std::memcpy(d + field, &sum, 4);
}

void connectPeer()
{
    ENetPeer* peer = enet_host_connect(g_host, &g_remote, 5, 0);
    if (!peer)
        return;
    peer->connectID = 0x11223344;
    uint8_t d[8 + 44];
    std::memset(d, 0, sizeof d);
    d[0] = 0x80; // peer id 0, sent time present
    uint8_t* c = d + 8;
    c[0] = 0x83;
    c[1] = 0xFF;
    c[3] = 1;
    c[5] = 3;  // remote index 3
    c[6] = 1;  // sessions 1 / 2
    c[7] = 2;
    uint32_t v[9] = {htonl(1400), htonl(65536), htonl(5), 0, 0, htonl(peer->packetThrottleInterval),
                     htonl(peer->packetThrottleAcceleration), htonl(peer->packetThrottleDeceleration), 0x11223344};
    std::memcpy(c + 8, v, sizeof v);
    fixChecksum(d, sizeof d);
    inject(d, sizeof d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_host) {
        ENetAddress local;
        enet_address_set_ipv4(&local, 127, 0, 0, 1, 0);
        g_host = enet_host_create(&local, 3, 5, 0, 0);
        enet_address_set_ipv4(&g_remote, 127, 0, 0, 1, 9);
        if (!g_host)
            return 0;
    }
    enterCriticalSection();
    g_host->serviceTime = enet_time_get();
    connectPeer();
    uint8_t buffer[ENET_HOST_DATAGRAM_LIMIT + 1];
    while (size >= 3) {
        size_t length = static_cast<size_t>((data[0] << 8) | data[1]);
        bool fix = data[2] & 1;
        data += 3;
        size -= 3;
        if (length > size)
            length = size;
        if (length <= ENET_HOST_DATAGRAM_LIMIT) {
            std::memcpy(buffer, data, length);
            if (fix)
                fixChecksum(buffer, length);
            inject(buffer, length);
        }
        data += length;
        size -= length;
    }
    // Deliver what was accepted, pack answers, then start over.
    ENetEvent event;
    while (enet_protocol_dispatch_incoming(g_host, &event) == 1)
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
    enet_protocol_send_outgoing(g_host, nullptr, false);
    for (size_t i = 0; i < g_host->peerCount; ++i)
        enet_peer_reset(&g_host->peers[i]);
    leaveCriticalSection();
    return 0;
}
