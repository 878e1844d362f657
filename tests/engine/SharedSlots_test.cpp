#include "engine/Ckorvan.h"
#include "engine/SharedSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_live{0};

// A receiver that notices use after destruction: its own state is written on
// every use, so ASan sees a freed object and TSan an unsynchronised one.
class CheckedReceiver : public IAudioReceiver
{
public:
    explicit CheckedReceiver(int slot) : m_slot(slot) { ++g_live; }
    ~CheckedReceiver() override
    {
        m_magic = 0;
        --g_live;
    }
    void AddBuffer(unsigned char *, int length, unsigned short) override { use(length); }
    void AddSIPBuffer(unsigned char *, int length, unsigned short) override { use(length); }
    short *GetFrame() override
    {
        use(1);
        return m_frame;
    }
    int GetDelay() override { return m_slot; }
    bool intact() const { return m_magic == kMagic; }

private:
    void use(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex); // the receiver's own lock, as AudioDec has
        if (m_magic != kMagic)
            std::abort();
        m_frame[0] = short(m_frame[0] + n);
    }
    static constexpr uint32_t kMagic = 0x5AFE5AFE;
    std::mutex m_mutex;
    uint32_t m_magic = kMagic;
    int m_slot;
    short m_frame[640] = {};
};

} // namespace

TEST(MemberSlots, BoundsAndSwaps)
{
    MemberSlots<IAudioReceiver> row;
    for (int bad : {-1, 100, 1 << 30}) {
        EXPECT_FALSE(row.set(bad, std::make_shared<CheckedReceiver>(bad)));
        EXPECT_EQ(row.get(bad), nullptr);
        EXPECT_EQ(row.take(bad), nullptr);
    }
    EXPECT_EQ(g_live.load(), 0) << "a refused object is not kept";
    auto a = std::make_shared<CheckedReceiver>(1);
    EXPECT_TRUE(row.set(1, a));
    EXPECT_EQ(row.get(1), a);
    EXPECT_EQ(row.get(99), nullptr);
    std::shared_ptr<IAudioReceiver> held = row.get(1);
    a.reset();
    EXPECT_EQ(row.take(1), held);
    EXPECT_EQ(g_live.load(), 1) << "a reader's reference keeps it alive";
    held.reset();
    EXPECT_EQ(g_live.load(), 0);

    SharedRef<IAudioReceiver> one;
    EXPECT_FALSE(one);
    one.set(std::make_shared<CheckedReceiver>(0));
    EXPECT_TRUE(one);
    one.take();
    EXPECT_EQ(g_live.load(), 0);
}

// The network thread feeds receivers and the playback thread mixes them while
// membership replaces and removes them: no receiver is ever used after it was
// freed, and every one is freed in the end.
TEST(MemberSlots, ReceiversSurviveConcurrentMembershipChanges)
{
    std::atomic<bool> stop{false};
    std::atomic<long> uses{0};
    auto network = [&] {
        unsigned char packet[40] = {};
        for (int round = 0; !stop; ++round)
            for (int slot = 1; slot < 100; ++slot)
                if (auto r = SoundOut.get(slot)) {
                    r->AddBuffer(packet, int(sizeof packet), uint16_t(round));
                    ++uses;
                }
    };
    auto playback = [&] {
        while (!stop)
            for (int slot = 1; slot < 100; ++slot)
                if (auto r = SoundOut[slot]) {
                    r->GetFrame();
                    (void)r->GetDelay();
                    ++uses;
                }
    };
    auto video = [&] {
        while (!stop)
            for (int slot = 1; slot < 100; ++slot)
                if (auto d = decoder[0].get(slot))
                    d->messaging().sendMessage(TM_SEND_KEYFRAME);
    };
    std::vector<std::thread> readers;
    readers.emplace_back(network);
    readers.emplace_back(playback);
    readers.emplace_back(video);

    struct QueueOnly : IDecoderSession {
        ThreadMessaging q;
        ThreadMessaging &messaging() override { return q; }
        void start() override {}
        int stream() const override { return 0; }
        int slot() const override { return 0; }
        void close() override {}
        int PlayFrame(const uint8_t *, int, int, int, int) override { return 0; }
        bool signal_max_bandwidth(int) override { return false; }
    };
    // At least 300 rounds, and on until the readers have really used receivers
    // (a loaded machine may not schedule them at first), for at most 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 300 || (uses.load() < 1000 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        int slot = 1 + round % 10;
        SoundOut.set(slot, std::make_shared<CheckedReceiver>(slot)); // replaces (and drops) the old
        decoder[0].set(slot, std::make_shared<QueueOnly>());
        if (round % 3 == 0) {
            SoundOut.take(1 + (round / 3) % 10);
            decoder[0].take(1 + (round / 3) % 10);
        }
        if (round % 50 == 49) {
            SoundOut.clear();
            decoder[0].clear();
        }
        std::this_thread::yield();
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    SoundOut.clear();
    decoder[0].clear();
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_GT(uses.load(), 0);
}
