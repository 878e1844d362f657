// Members come and go while the playback side pulls their decoders, the
// network side feeds them and video sessions ask for their delay.
#include "audio/AudioDec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/CSpeechCodec.h"
#include "audio/g722.h"
#include "engine/Ckorvan.h"

namespace {

TEST(AudioDecThreads, RemovalWhilePulled) {
    const int members[] = {1, 2, 5, 99};
    for (int s : members) SoundOut.set(s, std::make_shared<AudioDec>(nullptr, s));

    std::vector<unsigned char> g722(160);
    {
        std::vector<short> tone(320);
        for (int i = 0; i < 320; i++) tone[i] = short((i % 32) * 500 - 8000);
        g722_state st;
        g722_reset_encoder(&st);
        g722_encode(tone.data(), g722.data(), 320, &st);
    }
    std::vector<unsigned char> speex;
    {
        CSpeechCodec codec;
        std::vector<short> hum(640);
        for (int i = 0; i < 640; i++) hum[i] = short((i % 40) * 300 - 6000);
        char buf[1988];
        int n = codec.Encode(hum.data(), nullptr, buf, sizeof buf);
        speex.assign(buf, buf + n);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> mixed{0};
    std::thread playback([&] {
        while (!stop) {
            int sum = 0;
            for (int slot = 1; slot < SoundOut.size(); slot++)
                if (std::shared_ptr<IAudioReceiver> dec = SoundOut.get(slot)) sum += dec->GetFrame()[100];
            mixed += sum != 12345;
        }
    });
    std::thread video([&] {
        while (!stop)
            for (int s : members)
                if (auto dec = SoundOut.get(s)) dec->GetDelay();
    });
    // The network thread feeds and, like a member leaving and joining, swaps
    // decoders; the old one dies with whoever drops it last.
    std::thread network([&] {
        // The swaps below must meet a running playback: on a loaded machine
        // the playback thread may start late.
        for (int i = 0; i < 10000 && mixed.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        unsigned short stamp = 0;
        for (int round = 0; round < 3000; round++) {
            for (int s : members)
                if (auto dec = SoundOut.get(s)) {
                    dec->AddSIPBuffer(g722.data(), int(g722.size()), stamp);
                    dec->AddBuffer(speex.data(), int(speex.size()), stamp);
                }
            stamp = static_cast<unsigned short>(stamp + 20);
            if (round % 50 == 0) {
                int s = members[(round / 50) % 4];
                SoundOut.take(s);
                SoundOut.set(s, std::make_shared<AudioDec>(nullptr, s));
            }
        }
    });
    network.join();
    stop = true;
    playback.join();
    video.join();
    SoundOut.clear();
    EXPECT_GT(mixed.load(), 0);
}

}  // namespace
