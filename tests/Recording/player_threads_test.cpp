// The player's threads under load: a file written by our own MP4 writer is
// played while the audio and encoder threads pull from it and the GUI thread
// pauses, seeks and finally destroys it.
#include "Recording/AVI.h"
#include "Recording/mp4file.h"

#include "avi_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(PlayerThreads, PullsPausesSeeksAndStopsWhileOthersRead)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("own.mp4").toStdString();
    {
        AVI avi(path.c_str(), avitest::kW, avitest::kH);
        ASSERT_TRUE(avi.isOpen());
        avitest::record(avi, avitest::tone(75, -1), -1); // 3 s
        ASSERT_TRUE(avi.finish());
    }
    std::atomic<int> messages{0};
    auto player = std::make_unique<mp4file>(path.c_str(), [&](const unsigned char *, int n) {
        EXPECT_EQ(n, 172);
        ++messages;
    });
    mp4file::SIZE size;
    // Opened on the player's thread: a loaded machine takes longer than the
    // constructor waits.
    const auto openBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!player->getVideoSize(size) && std::chrono::steady_clock::now() < openBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(player->getVideoSize(size));
    EXPECT_EQ(size.width, avitest::kW);
    EXPECT_EQ(size.height, avitest::kH);

    std::atomic<bool> stop{false};
    std::atomic<int> pictures{0}, blocks{0};
    std::thread audio([&] {
        int mix[640];
        while (!stop) {
            if (player->getAudioFrame(mix) == 1)
                ++blocks;
            std::this_thread::sleep_for(4ms);
        }
    });
    std::thread video([&] {
        while (!stop) {
            unsigned char *out = nullptr;
            if (player->getVideoFrame(&out) == 1) {
                ++pictures;
                EXPECT_EQ(out[0] + 0, out[0]); // reads the copy while the decoder goes on
            }
            std::this_thread::sleep_for(3ms);
        }
    });
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(60ms);
        player->Pause();
        std::this_thread::sleep_for(20ms);
        player->Resume();
        player->setTime(i % 2 ? 2500 : 300);
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((pictures < 3 || blocks < 3) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(pictures.load(), 3);
    EXPECT_GE(blocks.load(), 3);
    stop = true;
    audio.join();
    video.join();
    EXPECT_EQ(messages.load(), 2 * blocks.load());
    player.reset(); // every thread of the player ends
}

} // namespace
