// A stranger on the real libenet (tools/enetpeer) connects to the client's
// port and sends the hellos and a member's state message: nothing changes,
// and the link is dropped once it has named no member in time.

#include "LinkFixture.h"
#include "tests/engine/enet/peer_process.h"

using namespace linktest;

namespace {

std::string hex(const std::vector<unsigned char> &m)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : m) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST_F(LinkTest, StrangerSendingHellosAndStateChangesNothing)
{
    enettest::PeerProcess stranger({"send", "--port", std::to_string(ownPort), "--channel", "4",
                                    hex(message(msg::kPeerLinkHello, idOf(kBob), 0)),
                                    hex(message(msg::kCallLinkHello, idOf(kBob), 0)),
                                    hex(message(msg::kAudioVideoState, idOf(kBob), 1)),
                                    hex(message(msg::kAudioVideoState, idOf(kOwn), 1)),
                                    hex(message(msg::kConnectionQuality, idOf(kBob), 4))});
    ASSERT_TRUE(pumpUntil([&] { return stranger.saw("sent 5"); }, 3000));
    pump(100);
    EXPECT_TRUE(events().empty());
    for (int slot = 1; slot < kMaxChannels; ++slot)
        EXPECT_FALSE(ownLink(slot)) << slot;
    enterCriticalSection();
    EXPECT_EQ(BaseTCP::p2p_peer, nullptr);
    leaveCriticalSection();
    EXPECT_FALSE(stranger.saw("disconnect"));

    clock.advance(peerlink::kIdentifyWindowMs + 1);
    EXPECT_TRUE(pumpUntil([&] { return stranger.saw("disconnect"); }, 3000));
    EXPECT_TRUE(events().empty());
}

} // namespace
