// The hub's two paths on their own threads while members come and go, the
// echo queue passes blocks between them and the controls change.
#include "audio/CAudioIO.h"
#include "engine/Ckorvan.h"
#include "tests/audio/hub_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace hubtest;

namespace {

// Fails loudly when mixed after its destruction.
class CheckedReceiver : public IAudioReceiver
{
public:
    explicit CheckedReceiver(std::atomic<int> *misuse) : m_misuse(misuse) { frame.fill(1000); }
    ~CheckedReceiver() override { m_alive = false; }
    void AddBuffer(unsigned char *, int, unsigned short) override {}
    void AddSIPBuffer(unsigned char *, int, unsigned short) override {}
    short *GetFrame() override
    {
        if (!m_alive)
            m_misuse->fetch_add(1);
        return frame.data();
    }
    int GetDelay() override { return 0; }
    std::array<short, 640> frame;

private:
    std::atomic<bool> m_alive{true};
    std::atomic<int> *m_misuse;
};

TEST(HubThreads, MembersLeaveDuringMixesAndPathsRunTogether)
{
    SentMessages sent;
    TestHub h;
    CAudioIO &hub = *h.hub;
    std::atomic<int> misuse{0};
    std::atomic<bool> stop{false};
    std::atomic<int> mixes{0};

    std::thread playback([&] {
        short out[640];
        while (!stop) {
            hub.getOutSamples(out, 640);
            mixes.fetch_add(1);
            for (short s : out)
                if (s != 32767 && s % 1000 != 0)
                    misuse.fetch_add(1);
        }
    });
    std::thread capture([&] {
        short block[640] = {};
        for (int i = 0; i < 100 && !stop; ++i) {
            block[i % 640] = short(i * 100);
            hub.putInSamples(block, 640);
        }
    });
    std::thread membership([&] {
        for (int round = 0; round < 300; ++round) {
            const int slot = 1 + round % 99;
            SoundOut.set(slot, std::make_shared<CheckedReceiver>(&misuse));
            if (round % 3 == 0)
                SoundOut.take(1 + (round * 7) % 99);
        }
        // Keep going until the mixer has seen the table change under it.
        while (mixes.load() < 50)
            SoundOut.take(1 + mixes.load() % 99);
    });
    for (int i = 0; i < 50; ++i) {
        hub.setSending(i % 2 == 0);
        hub.setQuality(i % 11);
    }
    membership.join();
    capture.join();
    stop = true;
    playback.join();
    SoundOut.clear();
    EXPECT_EQ(misuse.load(), 0);
}

} // namespace
