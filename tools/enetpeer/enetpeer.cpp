// enetpeer: a test peer built on the real libenet, speaking our transport's
// checksum, for interoperability tests and benchmarks by hand or from tests.
//
//   enetpeer echo --port P [--once]     listen on 127.0.0.1:P, echo every packet
//                                       on its channel with its kind; print events
//   enetpeer client --port P            connect to 127.0.0.1:P and run the
//                                       scripted exchange (every packet kind on
//                                       five channels, bandwidth limit, ping,
//                                       disconnect with data 7); exit 0 on success
//   enetpeer send --port P --channel C HEX...
//                                       connect to 127.0.0.1:P, send each HEX
//                                       string as one reliable packet on channel
//                                       C, then stay and print every event until
//                                       the far end disconnects or --wait-ms
//                                       (default 15000) passes
//   enetpeer bench --size N --count M   two libenet hosts in this process:
//                                       reliable messages per second, then
//                                       ping-pong round trips of 100 bytes
//
// Time-outs and the ping interval are set to the values our transport uses.

#include <arpa/inet.h>
#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// The protocol's checksum: MSB-first CRC-32 (0x04C11DB7) with the byte
// entering at the bottom of the register; four bytes in network order.
enet_uint32 brevonixChecksum(const ENetBuffer* buffers, size_t bufferCount)
{
    static enet_uint32 table[256];
    static bool built = false;
    if (!built) {
        for (enet_uint32 b = 0; b < 256; ++b) {
            enet_uint32 c = b << 24;
            for (int i = 0; i < 8; ++i)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table[b] = c;
        }
        built = true;
    }
    enet_uint32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < bufferCount; ++i) {
        const enet_uint8* d = static_cast<const enet_uint8*>(buffers[i].data);
        for (size_t j = 0; j < buffers[i].dataLength; ++j)
            crc = ((crc << 8) | d[j]) ^ table[crc >> 24];
    }
    return htonl(~crc);
}

void mirrorTimeouts(ENetPeer* peer)
{
    enet_peer_timeout(peer, 128, 30000, 60000);
    enet_peer_ping_interval(peer, 500);
}

ENetHost* makeHost(enet_uint16 port, size_t peers)
{
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    ENetHost* host = enet_host_create(port ? &address : nullptr, peers, 5, 0, 0);
    if (host)
        host->checksum = brevonixChecksum;
    return host;
}

std::vector<enet_uint8> pattern(size_t length, enet_uint32 seed)
{
    std::vector<enet_uint8> v(length);
    enet_uint32 x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<enet_uint8>(x >> 16);
    }
    return v;
}

const char* arg(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const char* name)
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

const enet_uint32 kKindMask = ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;

int runEcho(int argc, char** argv)
{
    ENetHost* host = makeHost(static_cast<enet_uint16>(std::atoi(arg(argc, argv, "--port", "0"))), 8);
    if (!host) {
        std::fprintf(stderr, "enetpeer: cannot bind\n");
        return 2;
    }
    bool once = flag(argc, argv, "--once");
    std::printf("listening %u\n", host->address.port);
    std::fflush(stdout);
    for (;;) {
        ENetEvent event;
        int r = enet_host_service(host, &event, 100);
        if (r < 0)
            continue;
        if (r == 0)
            continue;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            mirrorTimeouts(event.peer);
            std::printf("connect data=%u\n", event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            std::printf("receive channel=%u length=%zu flags=%u\n", event.channelID, event.packet->dataLength,
                        event.packet->flags & kKindMask);
            ENetPacket* echo =
                enet_packet_create(event.packet->data, event.packet->dataLength, event.packet->flags & kKindMask);
            enet_peer_send(event.peer, event.channelID, echo);
            enet_packet_destroy(event.packet);
            enet_host_flush(host);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            std::printf("disconnect data=%u\n", event.data);
            if (once) {
                std::fflush(stdout);
                enet_host_destroy(host);
                return 0;
            }
            break;
        default:
            break;
        }
        std::fflush(stdout);
    }
}

struct Kind {
    enet_uint32 flags;
    size_t length;
};
const Kind kKinds[] = {
    {ENET_PACKET_FLAG_RELIABLE, 100},
    {0, 200},
    {ENET_PACKET_FLAG_UNSEQUENCED, 300},
    {ENET_PACKET_FLAG_RELIABLE, 5000},
    {ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, 4000},
};

int fail(const char* why)
{
    std::printf("result fail %s\n", why);
    return 1;
}

int runClient(int argc, char** argv)
{
    ENetHost* host = makeHost(0, 1);
    if (!host)
        return fail("host");
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(std::atoi(arg(argc, argv, "--port", "0")));
    ENetPeer* peer = enet_host_connect(host, &address, 5, 42);
    if (!peer)
        return fail("connect");
    mirrorTimeouts(peer);

    ENetEvent event;
    auto until = [&](ENetEventType type, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (enet_host_service(host, &event, 10) > 0) {
                if (event.type == type)
                    return true;
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
        }
        return false;
    };
    if (!until(ENET_EVENT_TYPE_CONNECT, 5000))
        return fail("no connect event");
    std::printf("connected\n");

    // Bandwidth limit: libenet announces its outgoing limit with its next
    // throttle round (bandwidth limit and throttle configure commands).
    enet_host_bandwidth_limit(host, 0, 100000);

    size_t expected = 0;
    std::vector<std::vector<enet_uint8>> sent;
    for (enet_uint8 ch = 0; ch < 5; ++ch) {
        for (const Kind& k : kKinds) {
            auto data = pattern(k.length, ch * 31 + static_cast<enet_uint32>(k.length));
            enet_peer_send(peer, ch, enet_packet_create(data.data(), data.size(), k.flags));
            enet_host_flush(host);
            sent.push_back(data);
            ++expected;
        }
    }
    size_t matched = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (matched < expected && std::chrono::steady_clock::now() < end) {
        if (enet_host_service(host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
            std::vector<enet_uint8> got(event.packet->data, event.packet->data + event.packet->dataLength);
            if (std::find(sent.begin(), sent.end(), got) != sent.end())
                ++matched;
            enet_packet_destroy(event.packet);
        }
    }
    std::printf("echoes %zu/%zu\n", matched, expected);
    if (matched != expected)
        return fail("echoes missing");

    // Let the bandwidth-limit round and a ping go out and be acknowledged.
    enet_peer_ping(peer);
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < settle)
        if (enet_host_service(host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);

    enet_peer_disconnect(peer, 7);
    if (!until(ENET_EVENT_TYPE_DISCONNECT, 5000))
        return fail("no disconnect acknowledgement");
    std::printf("result ok\n");
    enet_host_destroy(host);
    return 0;
}

std::vector<enet_uint8> fromHex(const char* text)
{
    std::vector<enet_uint8> out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        out.push_back(static_cast<enet_uint8>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

int runSend(int argc, char** argv)
{
    ENetHost* host = makeHost(0, 1);
    if (!host)
        return fail("host");
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(std::atoi(arg(argc, argv, "--port", "0")));
    const enet_uint8 channel = static_cast<enet_uint8>(std::atoi(arg(argc, argv, "--channel", "4")));
    const int waitMs = std::atoi(arg(argc, argv, "--wait-ms", "15000"));
    ENetPeer* peer = enet_host_connect(host, &address, 5, 0);
    if (!peer)
        return fail("connect");
    mirrorTimeouts(peer);
    std::vector<std::vector<enet_uint8>> packets;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            ++i; // an option and its value
            continue;
        }
        packets.push_back(fromHex(argv[i]));
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < end) {
        if (enet_host_service(host, &event, 10) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            std::printf("connected\n");
            for (const auto& p : packets)
                enet_peer_send(peer, channel, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(host);
            std::printf("sent %zu\n", packets.size());
        } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            std::printf("receive channel=%u length=%zu\n", event.channelID, event.packet->dataLength);
            enet_packet_destroy(event.packet);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            std::printf("disconnect data=%u\n", event.data);
            std::fflush(stdout);
            enet_host_destroy(host);
            return 0;
        }
        std::fflush(stdout);
    }
    std::printf("still connected\n");
    std::fflush(stdout);
    enet_host_destroy(host);
    return 0;
}

int runBench(int argc, char** argv)
{
    size_t size = static_cast<size_t>(std::atoi(arg(argc, argv, "--size", "1000")));
    int count = std::atoi(arg(argc, argv, "--count", "20000"));
    int pings = std::atoi(arg(argc, argv, "--pings", "2000"));
    ENetAddress bound;
    enet_address_set_host(&bound, "127.0.0.1");
    // libenet does not report the port the kernel picked, so try ports.
    ENetHost* server = nullptr;
    for (int i = 0; i < 1000 && !server; ++i)
        server = makeHost(static_cast<enet_uint16>(20000 + (getpid() + i) % 40000), 1);
    if (!server)
        return fail("no free port");
    ENetHost* client = makeHost(0, 1);
    bound.port = server->address.port;
    ENetPeer* peer = enet_host_connect(client, &bound, 5, 0);
    mirrorTimeouts(peer);
    ENetEvent event;
    ENetPeer* serverPeer = nullptr;
    while (!serverPeer || peer->state != ENET_PEER_STATE_CONNECTED) {
        if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
            serverPeer = event.peer;
        enet_host_service(client, &event, 0);
    }
    mirrorTimeouts(serverPeer);

    std::vector<enet_uint8> payload = pattern(size, 1);
    int received = 0;
    auto t0 = std::chrono::steady_clock::now();
    int queued = 0;
    while (received < count) {
        // Keep a bounded backlog, as a sending application would.
        while (queued < count && queued - received < 256) {
            enet_peer_send(peer, 1, enet_packet_create(payload.data(), size, ENET_PACKET_FLAG_RELIABLE));
            ++queued;
        }
        enet_host_service(client, &event, 0);
        while (enet_host_service(server, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(event.packet);
            }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("throughput %zu %.0f\n", size, count / seconds);

    std::vector<double> rtts;
    std::vector<enet_uint8> small = pattern(100, 2);
    for (int i = 0; i < pings; ++i) {
        auto s = std::chrono::steady_clock::now();
        enet_peer_send(peer, 1, enet_packet_create(small.data(), small.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client);
        bool back = false;
        while (!back) {
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_peer_send(serverPeer, 1, event.packet);
                enet_host_flush(server);
            }
            if (enet_host_service(client, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
                back = true;
            }
        }
        rtts.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s).count());
    }
    std::sort(rtts.begin(), rtts.end());
    std::printf("pingpong p50 %.1f p99 %.1f\n", rtts[rtts.size() / 2], rtts[rtts.size() * 99 / 100]);
    enet_host_destroy(client);
    enet_host_destroy(server);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || enet_initialize() != 0) {
        std::fprintf(stderr, "usage: enetpeer echo|client|send|bench [options]\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "echo")
        return runEcho(argc, argv);
    if (mode == "client")
        return runClient(argc, argv);
    if (mode == "bench")
        return runBench(argc, argv);
    if (mode == "send")
        return runSend(argc, argv);
    std::fprintf(stderr, "enetpeer: unknown mode %s\n", mode.c_str());
    return 2;
}
