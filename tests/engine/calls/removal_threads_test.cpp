// Members come and go on one thread while another delivers their audio and
// video to the receivers and dispatches control traffic from them, as the
// network thread does. A receiver must stay alive for as long as a delivery
// holds it, and the tables must end consistent. Run under ThreadSanitizer
// and AddressSanitizer.

#include "CallsFixture.h"

#include <atomic>
#include <thread>

using namespace callstest;
using testsupport::FakeDecoderSession;

namespace {

constexpr int kChurn = 4;
constexpr int kRounds = 150;

std::string churnName(int i)
{
    return "Churn" + std::to_string(i) + "/c@example.org";
}

class MemberRemoval : public CallsFixture
{
};

TEST_F(MemberRemoval, WhileMediaAndControlTrafficArrive)
{
    // A member that stays keeps the conference from ending on every round.
    const std::string keeper = "Keeper/k@example.org";
    engine.member_add(keeper.c_str(), 1);
    std::atomic<bool> done{false};
    std::atomic<long> delivered{0};
    std::atomic<int> deadReceivers{0};
    std::atomic<unsigned> networkRounds{0};

    std::thread network([&] {
        unsigned char speech[msg::kHeaderBytes + 60] = {};
        uint8_t frame[32] = {};
        unsigned round = 0;
        while (!done.load()) {
            ++round;
            for (int slot = 1; slot <= kChurn + 1; ++slot) {
                if (auto audio = SoundOut.get(slot)) {
                    audio->AddBuffer(speech, sizeof speech, uint16_t(round * 40));
                    ++delivered;
                }
                for (int s = 0; s < 2; ++s) {
                    // As the dispatcher does: the session comes with the video.
                    auto video = engine.videoReceiver(s, slot, crc_of_num(slot));
                    if (!video)
                        continue;
                    auto fake = std::dynamic_pointer_cast<FakeDecoderSession>(video);
                    if (!fake || !fake->alive->load())
                        ++deadReceivers;
                    video->PlayFrame(frame, sizeof frame, 1, int(round), int(round));
                    ++delivered;
                }
            }
            // Control traffic from the members, and now and then one of them
            // leaves by itself.
            const int who = int(round % kChurn);
            const std::string name = churnName(who);
            const uint32_t id = idOf(name);
            deliver(message(msg::kHand, id, round & 3));
            deliver(message(msg::kAudioVideoState, id, round & 3));
            if (round % 7 == 0)
                deliver(message(msg::kLeave, id, uint32_t(name.size() + 1), named(name)));
            if (round % 64 == 0)
                BaseTCP::takeFallbackOutput();
            networkRounds = round;
        }
    });

    for (int r = 0; r < kRounds; ++r) {
        // Each round overlaps at least one pass of the other thread.
        const unsigned seen = networkRounds.load();
        while (networkRounds.load() == seen)
            std::this_thread::yield();
        for (int i = 0; i < kChurn; ++i)
            engine.member_add(churnName(i).c_str(), r % 2 ? 1 : 0);
        for (int i = 0; i < kChurn; i += 1 + (r % 2))
            engine.member_remove(churnName(i).c_str());
        if (r % 32 == 0)
            BaseTCP::takeFallbackOutput();
    }
    done = true;
    network.join();

    EXPECT_EQ(deadReceivers.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    // Audio receivers exist exactly for the members the table holds, decoder
    // sessions only for members.
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        const bool member = crc_of_num(slot) != 0;
        EXPECT_EQ(bool(SoundOut.get(slot)), member) << slot;
        EXPECT_TRUE(member || !decoder[0].get(slot)) << slot;
        EXPECT_TRUE(member || !decoder[1].get(slot)) << slot;
    }
    EXPECT_GE(num_of_cname(keeper.c_str()), 1);
    engine.hangup();
    for (int slot = 1; slot < kMaxChannels; ++slot)
        EXPECT_FALSE(SoundOut.get(slot) || decoder[0].get(slot) || decoder[1].get(slot));
}

} // namespace
