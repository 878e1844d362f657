// Senders on many threads at once: frames on the fallback stream never
// interleave and each thread's frames keep their order; relay frames over a
// real transport link arrive whole while the link is serviced meanwhile.

#include "DispatchFixture.h"
#include "engine/enet/enet.h"
#include "tools/confserver/wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace msgtest;

namespace {

// Several sender threads push numbered chat messages through BaseTCP::send_udp, and the test
// thread collects, deciphers and compares them. Each message carries its thread in word 4 and its
// number in the payload, so the receiving side can rebuild the expected bytes with numbered() and
// a per-thread counter. The first test drains the fallback queue into one byte stream and parses
// it after the senders have ended. The second reads packets at a local ENet host while another
// thread services the engine's host. Both work on BaseTCP's shared state and reset it at the end.
constexpr int kThreads = 4;
constexpr int kPerThread = 400;

std::vector<unsigned char> numbered(int thread, int n)
{
    // Payload length varies with n so frames differ in size.
    std::string payload = "t" + std::to_string(thread) + " n" + std::to_string(n) + " ";
    // The filler runs from 0 to 96 bytes and then starts over: thread 1 with n = 5 gives "t1 n5 ",
    // five x and the closing zero, 12 bytes in all.
    payload.append(size_t(n % 97), 'x');
    payload.push_back('\0');
    return message(msg::kChat, uint32_t(thread), uint32_t(payload.size()), payload);
}

TEST(SendersThreads, FallbackFramesStayWholeAndInOrder)
{
    installTestKey();
    BaseTCP::setFallbackConnected(true);
    std::vector<unsigned char> stream;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &running] {
            const uint32_t id = 77;
            for (int n = 0; n < kPerThread; ++n) {
                auto m = numbered(t, n);
                // The queue is bounded; a full one refuses, and the sender retries.
                while (BaseTCP::send_udp(&id, 1, m.data(), int(m.size()), false) != 0)
                    std::this_thread::yield();
            }
            // Counted down only after the thread's last message was accepted, so zero means that
            // nothing more will be queued.
            --running;
        });
    // The network thread's part: draining the queue while the senders run.
    while (running > 0) {
        // The pieces are only joined here and parsed later, so it does not matter where in the
        // stream one take ends.
        auto out = BaseTCP::takeFallbackOutput();
        stream.insert(stream.end(), out.begin(), out.end());
        std::this_thread::yield();
    }
    for (auto &th : threads)
        th.join();
    // A sender may queue its last frames after the loop's final take and before its countdown;
    // this take picks them up.
    auto rest = BaseTCP::takeFallbackOutput();
    stream.insert(stream.end(), rest.begin(), rest.end());
    BaseTCP::setFallbackConnected(false);

    // The number expected next from each thread. Threads may alternate in the stream in whatever
    // way, but each one's numbers must rise by one.
    int next[kThreads] = {};
    size_t pos = 0;
    int frames = 0;
    while (pos < stream.size()) {
        size_t size = 0;
        ASSERT_EQ(confserver::nextFallbackFrame(stream.data() + pos, stream.size() - pos, size),
                  confserver::StreamResult::Frame);
        confserver::RelayFrame f;
        ASSERT_EQ(confserver::parseRelayFrame(stream.data() + pos, size, f), confserver::FrameError::None);
        unsigned char plain[2100];
        const int n = msg::openFrame(f.message, int(f.messageSize), plain, 2048);
        // The header takes 12 bytes and numbered() always adds a payload, so a whole message is
        // longer than that.
        ASSERT_GT(n, 12);
        const int t = int(msg::readU32(plain + 4));
        // The thread number comes from the frame and indexes next[], so the range is checked
        // first.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Comparing whole messages covers content and order together: a lost, repeated or swapped
        // frame has another number than next[t].
        EXPECT_EQ(std::vector<unsigned char>(plain, plain + n), numbered(t, next[t]));
        ++next[t];
        ++frames;
        pos += size;
    }
    EXPECT_EQ(frames, kThreads * kPerThread);
}

TEST(SendersThreads, RelayFramesFromManyThreadsWhileTheLinkIsServiced)
{
    installTestKey();
    enet_initialize();
    ENetAddress any{};
    ENetAddress loop{};
    // Port 0 lets the system pick a free port; ENet stores it in server->address, where the target
    // below reads it.
    enet_address_set_ipv4(&loop, 127, 0, 0, 1, 0);
    ENetHost *server = enet_host_create(&loop, 4, msg::kChannelCount, 0, 0);
    enterCriticalSection();
    BaseTCP::host = enet_host_create(&any, 4, msg::kChannelCount, 0, 0);
    ENetAddress target{};
    enet_address_set_ipv4(&target, 127, 0, 0, 1, server ? server->address.port : 0);
    ENetPeer *link = BaseTCP::host && server ? enet_host_connect(BaseTCP::host, &target, msg::kChannelCount, 0) : nullptr;
    leaveCriticalSection();
    ASSERT_TRUE(link);
    ENetEvent e{};
    std::atomic<bool> stop{false};
    // The engine side's service loop, on its own thread as in the session.
    std::thread network([&] {
        ENetEvent ev{};
        while (!stop)
            enet_host_service(BaseTCP::host, &ev, 5);
    });
    // The network thread changes the link's state under the network mutex.
    const auto linkState = [link] {
        enterCriticalSection();
        const ENetPeerState state = link->state;
        leaveCriticalSection();
        return state;
    };
    // The handshake needs both ends: the network thread services the engine's host, this loop the
    // server, for at most 400 waits of 5 ms.
    for (int i = 0; i < 400 && linkState() != ENET_PEER_STATE_CONNECTED; ++i)
        enet_host_service(server, &e, 5);
    ASSERT_EQ(linkState(), ENET_PEER_STATE_CONNECTED);
    enterCriticalSection();
    BaseTCP::usl_peer = link;
    leaveCriticalSection();

    constexpr int kEach = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([t] {
            const uint32_t id = 5;
            for (int n = 0; n < kEach; ++n) {
                auto m = numbered(t, n);
                // The result is not looked at; a refused message shows up below as a wrong number
                // or a short count.
                BaseTCP::send_udp(&id, 1, m.data(), int(m.size()), true);
            }
        });
    int next[kThreads] = {};
    int got = 0;
    // The bound ends the test with a failed count instead of a hang when a frame is lost.
    for (int i = 0; i < 4000 && got < kThreads * kEach; ++i) {
        while (enet_host_service(server, &e, 5) > 0) {
            if (e.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            unsigned char plain[2100];
            // The relay frame starts with its destination list, here one id and the zero word that
            // ends it, 4 + 4 = 8 bytes; the sealed message follows.
            const int n = msg::openFrame(e.packet->data + 8, int(e.packet->dataLength) - 8, plain, 2048);
            enterCriticalSection();
            enet_packet_destroy(e.packet);
            leaveCriticalSection();
            ASSERT_GT(n, 12);
            const int t = int(msg::readU32(plain + 4));
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(std::vector<unsigned char>(plain, plain + n), numbered(t, next[t]));
            ++next[t];
            ++got;
        }
    }
    for (auto &th : senders)
        th.join();
    // The service thread runs until the senders are done and the frames were read. Once it is
    // joined, nobody else uses the engine's host and it can be destroyed.
    stop = true;
    network.join();
    EXPECT_EQ(got, kThreads * kEach);
    enterCriticalSection();
    // The link is a peer inside the host's own memory, so the pointer goes before the host does.
    BaseTCP::usl_peer = nullptr;
    enet_host_destroy(BaseTCP::host);
    BaseTCP::host = nullptr;
    leaveCriticalSection();
    enet_host_destroy(server);
}

} // namespace
