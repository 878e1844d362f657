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
    // First what a link that names nobody may not carry, then the call-link
    // hello: nothing changes, and the link goes once the window has passed.
    enettest::PeerProcess quiet({"send", "--port", std::to_string(ownPort), "--channel", "4",
                                 hex(message(msg::kAudioVideoState, idOf(kBob), 1)),
                                 hex(message(msg::kAudioVideoState, idOf(kOwn), 1)),
                                 hex(message(msg::kConnectionQuality, idOf(kBob), 4)),
                                 hex(message(msg::kCallLinkHello, idOf(kBob), 0))});
    ASSERT_TRUE(pumpUntil([&] { return quiet.saw("sent 4"); }, 3000));
    pump(100);
    EXPECT_TRUE(events().empty());
    for (int slot = 1; slot < kMaxChannels; ++slot)
        EXPECT_FALSE(ownLink(slot)) << slot;
    enterCriticalSection();
    EXPECT_EQ(BaseTCP::p2p_peer, nullptr);
    leaveCriticalSection();
    EXPECT_FALSE(quiet.saw("disconnect"));
    clock.advance(peerlink::kIdentifyWindowMs + 1);
    EXPECT_TRUE(pumpUntil([&] { return quiet.saw("disconnect"); }, 3000));

    // A peer-link hello naming a member this client offered nothing is
    // closed at once.
    enettest::PeerProcess hello({"send", "--port", std::to_string(ownPort), "--channel", "4",
                                 hex(message(msg::kPeerLinkHello, idOf(kBob), 0))});
    EXPECT_TRUE(pumpUntil([&] { return hello.saw("disconnect"); }, 3000));
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(ownLink(1));
}

} // namespace
