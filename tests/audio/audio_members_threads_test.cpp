// Members join and leave through the engine's membership code while their
// speech arrives through the dispatcher into the real per-member decoders
// (the audio services a program installs) and the hub's playback path mixes
// them on its own thread. No decoder may be used after it is freed, the
// speech must reach the mix, and the receivers must end matching the table.
// Run under ThreadSanitizer and AddressSanitizer.
#include "audio/AudioDec.h"
#include "audio/AudioFactory.h"
#include "tests/audio/hub_fixtures.h"
#include "tests/engine/calls/CallsFixture.h"

#include <speex/speex.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace callstest;

namespace {

constexpr int kChurn = 4;
constexpr int kRounds = 120;

std::string churnName(int i)
{
    return "Talker" + std::to_string(i) + "/t@example.org";
}

// Speex wideband packets of two 320-sample frames of a loud tone, as the
// capture path sends them.
std::vector<std::string> tonePackets(int count)
{
    void *enc = speex_encoder_init(&speex_wb_mode);
    int quality = 8;
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<std::string> packets;
    short frame[320];
    int t = 0;
    for (int p = 0; p < count; ++p) {
        speex_bits_reset(&bits);
        for (int f = 0; f < 2; ++f) {
            for (short &s : frame)
                s = short(12000 * std::sin(2 * 3.14159265 * 440.0 * (t++) / 16000.0));
            speex_encode_int(enc, frame, &bits);
        }
        char out[2000];
        const int n = speex_bits_write(&bits, out, sizeof out);
        packets.emplace_back(out, size_t(n));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
    return packets;
}

class AudioMembers : public CallsFixture
{
protected:
    void SetUp() override
    {
        CallsFixture::SetUp();
        m_previous = serviceFactory();
        ServiceFactory f = m_previous;
        ServiceFactory real;
        addAudioServices(real);
        f.createAudioReceiver = real.createAudioReceiver; // the hub stays the test's own
        setServiceFactory(f);
    }
    void TearDown() override
    {
        setServiceFactory(m_previous);
        CallsFixture::TearDown();
    }
    ServiceFactory m_previous;
};

TEST_F(AudioMembers, LeaveWhileTheirSpeechIsDecodedAndMixed)
{
    hubtest::TestHub h(&engine);
    CAudioIO &hub = *h.hub;
    const std::vector<std::string> packets = tonePackets(25);
    const std::string keeper = "Keeper/k@example.org";
    engine.member_add(keeper.c_str(), 1);
    ASSERT_TRUE(std::dynamic_pointer_cast<AudioDec>(SoundOut.get(num_of_cname(keeper.c_str()))));

    std::atomic<bool> done{false};
    std::atomic<unsigned> networkRounds{0};
    std::atomic<int> loudest{0};
    std::atomic<long> mixes{0};

    std::thread network([&] {
        unsigned round = 0;
        while (!done.load()) {
            ++round;
            for (int i = -1; i < kChurn; ++i) {
                const std::string name = i < 0 ? keeper : churnName(i);
                const std::string &p = packets[round % packets.size()];
                const uint32_t stamp = (round * 40u) & 0xFFFFu;
                deliver(message(msg::kSpeex, idOf(name), uint32_t(p.size()) | stamp << 16, p));
            }
            if (round % 64 == 0)
                BaseTCP::takeFallbackOutput();
            networkRounds = round;
        }
    });
    std::thread playback([&] {
        short out[640];
        while (!done.load()) {
            hub.getOutSamples(out, 640);
            ++mixes;
            int peak = 0;
            for (short s : out)
                peak = std::max(peak, std::abs(int(s)));
            if (peak > loudest.load())
                loudest = peak;
        }
    });

    for (int r = 0; r < kRounds; ++r) {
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
    // Let the mixer catch up with the last members' packets.
    const long before = mixes.load();
    while (mixes.load() < before + 20)
        std::this_thread::yield();
    done = true;
    network.join();
    playback.join();

    // The tone came through the dispatcher and the real decoders.
    EXPECT_GT(loudest.load(), 3000);
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        const bool member = crc_of_num(slot) != 0;
        EXPECT_EQ(bool(std::dynamic_pointer_cast<AudioDec>(SoundOut.get(slot))), member) << slot;
    }
    engine.hangup();
    for (int slot = 1; slot < kMaxChannels; ++slot)
        EXPECT_FALSE(SoundOut.get(slot)) << slot;
}

} // namespace
