// Decoder threads asking for their video windows at the same time: every
// member stream gets its own item, and no two get the same one.

#include "FrontFixture.h"

#include <set>
#include <thread>

using namespace fronttest;

namespace {

using FrontThreads = FrontFixture;

TEST_F(FrontThreads, ConcurrentStreamsGetDistinctWindows)
{
    CMyKorvan &f = make();
    services.settingsDouble.set("use Tarvel", 1); // no placeholders to clear
    for (int i = 1; i <= 16; ++i)
        items.items[i].exists = true;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back("M" + std::to_string(i) + "/m" + std::to_string(i) + "@example.org");
        set_cname(names.back().c_str());
    }
    for (int round = 0; round < 20; ++round) {
        clr_videolist();
        int answers[16] = {};
        std::vector<std::thread> decoders;
        for (int t = 0; t < 16; ++t)
            decoders.emplace_back([&, t] { answers[t] = f.get_video_window(names[t / 2].c_str(), 16, 16, t % 2); });
        for (auto &d : decoders)
            d.join();
        std::set<int> distinct(std::begin(answers), std::end(answers));
        ASSERT_EQ(distinct.size(), 16u) << round;
        EXPECT_EQ(*distinct.begin(), 1);
        EXPECT_EQ(*distinct.rbegin(), 16);
        // Each stream asking again keeps its window.
        for (int t = 0; t < 16; ++t)
            EXPECT_EQ(f.get_video_window(names[t / 2].c_str(), 16, 16, t % 2), answers[t]);
    }
}

} // namespace
