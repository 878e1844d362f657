// Loopback benchmark, our transport against libenet with the same settings:
// reliable messages per second (1,000 and 2,000 bytes, a backlog of 256 kept
// queued, both hosts serviced from one thread) and the round trip of 100-byte
// reliable ping-pongs (p50 and p99). The libenet half runs in
// tools/enetpeer (a separate executable: both libraries export enet_*).
// Counters ending in _ratio are ours / libenet (throughput: higher is
// better; latency: lower is better). Each figure is the best of the
// iterations, ours and libenet's taken alternately, to damp a busy machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/enet/enet.h"

namespace {

// A connected client and server on loopback, ready for traffic once the constructor returns. The
// destructor destroys both hosts, so peer and serverPeer must not be used after the Pair is gone.
struct Pair {
    ENetHost* client = nullptr;
    ENetHost* server = nullptr;
    ENetPeer* peer = nullptr;
    ENetPeer* serverPeer = nullptr;
    Pair()
    {
        ENetAddress local;
        enet_address_set_ipv4(&local, 127, 0, 0, 1, 0);
        server = enet_host_create(&local, 1, 5, 0, 0);
        client = enet_host_create(&local, 1, 5, 0, 0);
        // The server was bound with port 0, which leaves the choice to the system, so the client
        // has to take the port from server->address and not from local.
        ENetAddress to = server->address;
        peer = enet_host_connect(client, &to, 5, 0);
        ENetEvent event;
        // One thread plays both ends, so each turn services both hosts without waiting. The loop
        // needs both conditions: the server's connect event supplies serverPeer, while the
        // client's side is read from its peer state and its own events are ignored.
        while (!serverPeer || peer->state != ENET_PEER_STATE_CONNECTED) {
            if (enet_host_service(server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_CONNECT)
                serverPeer = event.peer;
            enet_host_service(client, &event, 0);
        }
    }
    ~Pair()
    {
        enet_host_destroy(client);
        enet_host_destroy(server);
    }
};

// The clock starts after the Pair has connected and is read before the Pair is destroyed, so setup
// and teardown stay out of the rate.
double oursThroughput(size_t size, int count)
{
    Pair p;
    std::vector<uint8_t> payload(size, 0x5A);
    ENetEvent event;
    int received = 0, queued = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (received < count) {
        // Tops the backlog up to 256 messages sent but not yet received: with 10 received, sending
        // goes on until 266 are queued. The count limit stops it near the end, so exactly count
        // sends are made.
        while (queued < count && queued - received < 256) {
            enterCriticalSection();
            enet_peer_send(p.peer, 1, enet_packet_create(payload.data(), size, ENET_PACKET_FLAG_RELIABLE));
            leaveCriticalSection();
            ++queued;
        }
        enet_host_service(p.client, &event, 0);
        // Drains the server until it has no event left, so a single turn can free many backlog
        // slots. The receiver owns each delivered packet and destroys it here.
        while (enet_host_service(p.server, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(event.packet);
            }
    }
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Only one ping is in flight at a time, so each sample is the delay of a single exchange with no
// queueing behind other messages. The time includes creating the packet.
void oursPingPong(int pings, double* p50, double* p99)
{
    Pair p;
    std::vector<uint8_t> small(100, 0x33);
    std::vector<double> rtts;
    ENetEvent event;
    for (int i = 0; i < pings; ++i) {
        auto s = std::chrono::steady_clock::now();
        enterCriticalSection();
        enet_peer_send(p.peer, 1, enet_packet_create(small.data(), small.size(), ENET_PACKET_FLAG_RELIABLE));
        // Flushing sends the ping at once instead of leaving it for the client's next service
        // call; the echo below is flushed for the same reason.
        enet_host_flush(p.client);
        leaveCriticalSection();
        bool back = false;
        while (!back) {
            if (enet_host_service(p.server, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enterCriticalSection();
                // The server sends the received packet itself back, so it must not destroy it
                // here; the client destroys the echo when it arrives.
                enet_peer_send(p.serverPeer, 1, event.packet);
                enet_host_flush(p.server);
                leaveCriticalSection();
            }
            if (enet_host_service(p.client, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
                back = true;
            }
        }
        rtts.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s).count());
    }
    // The percentiles are picked by index from the sorted times: with 2000 pings, p50 is entry
    // 1000 and p99 entry 1980. At least one ping is needed for these entries to exist.
    std::sort(rtts.begin(), rtts.end());
    *p50 = rtts[rtts.size() / 2];
    *p99 = rtts[rtts.size() * 99 / 100];
}

struct LibenetFigures {
    double throughput = 0, p50 = 0, p99 = 0;
    bool ok = false;
};

// One run of the tool yields both figures, so a caller that wants only one passes a small count
// for the other: 10 pings for throughput, 1000 messages for latency.
LibenetFigures libenet(size_t size, int count, int pings)
{
    LibenetFigures f;
    std::string cmd = std::string(BREVONIX_BINARY_DIR "/tools/enetpeer/enetpeer bench --size ") + std::to_string(size) +
                      " --count " + std::to_string(count) + " --pings " + std::to_string(pings);
    FILE* out = popen(cmd.c_str(), "r");
    if (!out)
        return f;
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof line, out)) {
        size_t s;
        // The size is parsed only to match the line's shape; the rate after it is what is kept.
        if (std::sscanf(line, "throughput %zu %lf", &s, &f.throughput) == 2)
            ++found;
        if (std::sscanf(line, "pingpong p50 %lf p99 %lf", &f.p50, &f.p99) == 2)
            ++found;
    }
    // pclose waits for the tool and gives its exit status, so figures count only if it ended with
    // 0 and two result lines were matched.
    f.ok = pclose(out) == 0 && found == 2;
    return f;
}

void BM_ReliableThroughput(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    const int count = 20000;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours = std::max(ours, oursThroughput(size, count));
        LibenetFigures f = libenet(size, count, 10);
        if (!f.ok) {
            state.SkipWithError("tools/enetpeer bench failed");
            return;
        }
        // Maxima are kept separately for the two sides, so the ratio compares the best of each,
        // which may come from different iterations.
        theirs = std::max(theirs, f.throughput);
    }
    state.counters["ours_msg_per_s"] = ours;
    state.counters["libenet_msg_per_s"] = theirs;
    state.counters["throughput_ratio"] = ours / theirs;
}
// The iteration count is fixed at 5 because each one is a full run of both libraries. The time
// reported per iteration therefore covers both, and the counters carry the results.
BENCHMARK(BM_ReliableThroughput)->Arg(1000)->Arg(2000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PingPong100(benchmark::State& state)
{
    const int pings = 2000;
    // The minima start at 1e9 microseconds, so the first iteration replaces them. p50 and p99 are
    // minimised independently and may come from different iterations.
    double p50 = 1e9, p99 = 1e9;
    LibenetFigures f;
    f.p50 = f.p99 = 1e9;
    for (auto _ : state) {
        double a, b;
        oursPingPong(pings, &a, &b);
        p50 = std::min(p50, a);
        p99 = std::min(p99, b);
        LibenetFigures g = libenet(1000, 1000, pings);
        if (!g.ok) {
            state.SkipWithError("tools/enetpeer bench failed");
            return;
        }
        f.p50 = std::min(f.p50, g.p50);
        f.p99 = std::min(f.p99, g.p99);
    }
    state.counters["ours_p50_us"] = p50;
    state.counters["ours_p99_us"] = p99;
    state.counters["libenet_p50_us"] = f.p50;
    state.counters["libenet_p99_us"] = f.p99;
    // A ratio below 1 means ours is faster: 20 us against 25 us gives 0.8.
    state.counters["p50_ratio"] = p50 / f.p50;
    state.counters["p99_ratio"] = p99 / f.p99;
}
BENCHMARK(BM_PingPong100)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
