// Links come up and drop on the network thread while another thread sends
// to the member, offers links and reads the link table, as the GUI and
// media threads do. Run under ThreadSanitizer.

#include "LinkFixture.h"

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

TEST_F(LinkTest, LinksComeAndGoWhileOtherThreadsSendAndOffer)
{
    std::atomic<bool> done{false};
    std::atomic<int> sentDirect{0};
    std::thread other([&] {
        auto quality = message(msg::kConnectionQuality, idOf(kOwn), 2);
        while (!done.load()) {
            send_data_num(quality.data(), 12, 1, false);
            send_peer_link_offer(2, "127.0.0.1", "127.0.0.1", ownPort, at(member));
            enterCriticalSection();
            const bool up = BaseTCP::linkConnected(link_peer[1]) && BaseTCP::linkId(link_peer[1]) == idOf(kBob);
            leaveCriticalSection();
            sentDirect += up;
            std::this_thread::yield();
        }
    });

    int linked = 0;
    for (int round = 0; round < 6; ++round) {
        const auto offer = [this] {
            unsigned char m[600];
            const int n = peerlink::buildOffer(m, sizeof m, idOf(kBob), member->address.port, "127.0.0.1",
                                               "127.0.0.1");
            return std::vector<unsigned char>(m, m + n);
        }();
        session.demux_data(nullptr, offer.data(), int(offer.size()));
        seen.clear();
        if (!pumpUntil([this] { return ownLinkUp(1) && !receivedOfType(msg::kPeerLinkHello).empty(); }))
            continue;
        ++linked;
        ENetPeer *bobEnd = receivedOfType(msg::kPeerLinkHello)[0].peer;
        // Until the other thread has seen this link and sent over it.
        const int before = sentDirect.load();
        pumpUntil([&] { return sentDirect.load() > before; }, 2000);
        enterCriticalSection();
        enet_peer_disconnect(bobEnd, 0);
        leaveCriticalSection();
        pumpUntil([this] { return !ownLink(1); });
    }
    done = true;
    other.join();
    EXPECT_EQ(linked, 6);
    EXPECT_GT(sentDirect.load(), 0);
    EXPECT_FALSE(ownLink(1));
}

} // namespace
