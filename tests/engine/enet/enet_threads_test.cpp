// The network mutex: a sender on another thread sends and flushes while the
// service loop waits on its socket, and its datagram leaves at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/engine/enet/enet_fixture.h"

using namespace enettest;

TEST(NetworkMutex, SendersFlushWhileTheServiceLoopWaits)
{
    Side client, server;
    client.host = makeHost(false, 2);
    server.host = makeHost(false, 2);
    ENetPeer* peer = connectPair(client, server, false);
    ASSERT_NE(peer, nullptr);

    std::atomic<bool> inService{false}, stop{false};
    std::atomic<int> events{0};
    std::thread loop([&] {
        while (!stop) {
            ENetEvent event;
            inService = true;
            int r = enet_host_service(client.host, &event, 2000);
            inService = false;
            if (r > 0) {
                ++events;
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
        }
    });
    const int kPackets = 50;
    int deliveredDuringOneWait = 0;
    for (int i = 0; i < kPackets; ++i) {
        while (!inService)
            std::this_thread::yield();
        enterCriticalSection();
        ASSERT_EQ(enet_peer_send(peer, 4, enet_packet_create("hello", 5, ENET_PACKET_FLAG_RELIABLE)), 0);
        enet_host_flush(client.host);
        leaveCriticalSection();
        size_t before = server.received.size();
        ASSERT_TRUE(pumpUntil({&server}, [&] { return server.received.size() > before; }));
        deliveredDuringOneWait += inService ? 1 : 0;
    }
    // The loop's 2 s waits never held a packet back: they arrived while the
    // loop was still inside its call.
    EXPECT_GT(deliveredDuringOneWait, kPackets / 2);
    EXPECT_EQ(server.received.size(), static_cast<size_t>(kPackets));
    stop = true;
    enterCriticalSection();
    enet_peer_disconnect(peer, 0); // ends the loop's wait with an event soon
    enet_host_flush(client.host);
    leaveCriticalSection();
    pumpUntil({&server}, [&] { return !server.disconnects.empty(); });
    loop.join();
    enterCriticalSection();
    enet_host_destroy(client.host);
    enet_host_destroy(server.host);
    leaveCriticalSection();
}
