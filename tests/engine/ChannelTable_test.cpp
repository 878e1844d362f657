/*
 * Checks a checksum function and two process-wide tables: names in slots 0 to 99, and video
 * entries that pair a slot with a stream number. Slot 0 holds the own name and slots 1 to 99 hold
 * members, and a look-up by name or by checksum leads back to a member's slot. Because the tables
 * are global, the fixture clears both before its tests, while the first test relies on their state
 * at process start. The last test runs the same calls from six threads at once.
 */
#include "engine/ChannelTable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string member(int i)
{
    return "Member " + std::to_string(i) + "/m" + std::to_string(i) + "@example.org";
}

class ChannelTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clr_numlist("Own/own@example.org");
        clr_videolist();
    }
};

} // namespace

// Each test runs in a process of its own, so here the look-up tables are
// built while several threads reach for them at once.
TEST(CalcCrc, FirstUseFromManyThreadsAgrees)
{
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Holding the threads here until go is set makes their first calls overlap; otherwise
            // an early thread could finish building the tables before the others start.
            while (!go)
                std::this_thread::yield();
            // The inverted check value is 0x340BC6D9.
            if (calc_crc("123456789", 9) != (0xCBF43926u ^ 0xFFFFFFFFu))
                ++wrong;
            // No clearing call has run yet, so the untouched table must already report 99 free
            // slots and no match.
            if (num_of_crc(1) != -1 || get_free_chan() != 99)
                ++wrong;
        });
    go = true;
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CalcCrc, EqualsZlibCrc32InvertedOverRandomInputs)
{
    std::mt19937 rng(1234);
    std::vector<unsigned char> buf(3000);
    for (int round = 0; round < 300; ++round) {
        // The length runs from 0 to 2999, so an empty input can occur too.
        int len = int(rng() % buf.size());
        for (int i = 0; i < len; ++i)
            buf[std::size_t(i)] = static_cast<unsigned char>(rng());
        // zlib inverts its result at the end and calc_crc does not, so flipping all 32 bits makes
        // the two comparable.
        uint32_t ref = uint32_t(crc32(0L, buf.data(), uInt(len))) ^ 0xFFFFFFFFu;
        ASSERT_EQ(calc_crc(buf.data(), len), ref) << "length " << len;
    }
    EXPECT_EQ(calc_crc(nullptr, 10), 0u);
    // Length 0 is valid and gives zlib's 0 inverted, whereas a null pointer or a negative length
    // gives plain 0.
    EXPECT_EQ(calc_crc(buf.data(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(calc_crc(buf.data(), -1), 0u);
    // Standard check value of CRC-32 for "123456789" is 0xCBF43926.
    EXPECT_EQ(calc_crc("123456789", 9), 0xCBF43926u ^ 0xFFFFFFFFu);
}

TEST_F(ChannelTable, EntersLooksUpAndFreesNames)
{
    const std::string a = member(1), b = member(2), c = member(3);
    EXPECT_EQ(get_free_chan(), 99);
    EXPECT_EQ(set_cname(a.c_str()), 1);
    EXPECT_EQ(set_cname(b.c_str()), 2);
    EXPECT_EQ(set_cname(a.c_str()), 1) << "a name entered twice keeps its slot";
    // Two of the 99 member slots are taken; the repeated name used none.
    EXPECT_EQ(get_free_chan(), 97);

    EXPECT_EQ(num_of_cname(b.c_str()), 2);
    EXPECT_EQ(num_of_crc(calc_crc(b.data(), int(b.size()))), 2);
    EXPECT_EQ(crc_of_num(2), calc_crc(b.data(), int(b.size())));
    EXPECT_STREQ(cname_of_num(2), b.c_str());
    EXPECT_EQ(cname_copy_of_num(2), b);

    // Freeing returns the slot that was held, so a second attempt finds nothing and returns -1.
    EXPECT_EQ(rel_cname(a.c_str()), 1);
    EXPECT_EQ(rel_cname(a.c_str()), -1);
    EXPECT_STREQ(cname_of_num(1), "");
    EXPECT_EQ(crc_of_num(1), 0u);
    EXPECT_EQ(set_cname(c.c_str()), 1) << "lowest free slot is reused first";

    // The own name sits in slot 0 but is never matched as a member.
    EXPECT_STREQ(cname_of_num(0), "Own/own@example.org");
    EXPECT_EQ(crc_of_num(0), calc_crc("Own/own@example.org", 19));
    EXPECT_EQ(num_of_cname("Own/own@example.org"), -1);
    EXPECT_EQ(num_of_crc(crc_of_num(0)), -1);
    // Free slots carry the id 0, so a search for 0 has to fail instead of returning the first free
    // slot.
    EXPECT_EQ(num_of_crc(0), -1);
}

TEST_F(ChannelTable, BadInputIsRefusedWithoutTouchingTheTable)
{
    const std::string longName(256, 'x'), fits(255, 'y');
    struct Case {
        const char *what;
        int slot;
        const char *name;
        uint32_t crc;
    };
    // Slot 99 is in range but unused, and it must answer just like the slots out of range.
    const Case bounds[] = {{"slot -1", -1, "", 0}, {"slot 100", 100, "", 0}, {"slot 99 free", 99, "", 0},
                           {"huge slot", 1 << 30, "", 0}};
    for (const Case &c : bounds) {
        EXPECT_STREQ(cname_of_num(c.slot), c.name) << c.what;
        EXPECT_EQ(crc_of_num(c.slot), c.crc) << c.what;
        EXPECT_EQ(cname_copy_of_num(c.slot), c.name) << c.what;
    }
    for (const char *bad : {static_cast<const char *>(nullptr), "", longName.c_str()}) {
        EXPECT_EQ(set_cname(bad), -1);
        EXPECT_EQ(rel_cname(bad), -1);
        EXPECT_EQ(num_of_cname(bad), -1);
    }
    EXPECT_EQ(get_free_chan(), 99);
    EXPECT_EQ(set_cname(fits.c_str()), 1) << "255 bytes still fit";
    EXPECT_EQ(cname_copy_of_num(1), fits);

    // An over-long own name is cut to 255 bytes and its id follows the stored text.
    clr_numlist(longName.c_str());
    EXPECT_EQ(std::string(cname_of_num(0)), longName.substr(0, 255));
    EXPECT_EQ(crc_of_num(0), calc_crc(longName.data(), 255));
    // Clearing also drops the 255-byte member entered above, and a null own name leaves slot 0
    // with the id 0.
    clr_numlist(nullptr);
    EXPECT_EQ(crc_of_num(0), 0u);
    EXPECT_EQ(get_free_chan(), 99);
}

TEST_F(ChannelTable, FullTableRefusesTheHundredthName)
{
    for (int i = 1; i <= 99; ++i)
        ASSERT_EQ(set_cname(member(i).c_str()), i);
    EXPECT_EQ(get_free_chan(), 0);
    EXPECT_EQ(set_cname(member(100).c_str()), -1);
    // A name already present needs no free slot, so it is found even when the table is full.
    EXPECT_EQ(set_cname(member(50).c_str()), 50) << "present names are still found";
    EXPECT_EQ(num_of_cname(member(99).c_str()), 99);
    EXPECT_EQ(rel_cname(member(50).c_str()), 50);
    EXPECT_EQ(set_cname(member(100).c_str()), 50);
}

TEST_F(ChannelTable, VideoSlots)
{
    EXPECT_EQ(get_free_video(), 0) << "counts entries in use";
    EXPECT_EQ(set_video(3, 0), 0);
    EXPECT_EQ(set_video(3, 1), 1);
    EXPECT_EQ(set_video(3, 0), 2) << "an equal entry is not looked for";
    // An entry is one number, here 3 + 100 * 1 = 103 for slot 3 and stream 1.
    EXPECT_EQ(video_entry(1), 103);
    EXPECT_EQ(video_of_num(3, 0), 0);
    EXPECT_EQ(video_of_num(3, 1), 1);
    // Only the first match goes: index 0 is freed and the equal entry at index 2 is found from
    // then on.
    EXPECT_EQ(rel_video(3, 0), 0);
    EXPECT_EQ(video_of_num(3, 0), 2);
    EXPECT_EQ(rel_video(7, 0), -1);
    EXPECT_EQ(get_free_video(), 2);

    // Slots outside 0..99 and streams other than 0/1 would alias other pairs.
    const int badSlots[][2] = {{-1, 0}, {100, 0}, {-1, 1}, {0, 2}, {5, -1}};
    // By the same sum, slot 100 with stream 0 would give 100, which is also slot 0 with stream 1.
    for (const auto &b : badSlots) {
        EXPECT_EQ(set_video(b[0], b[1]), -1) << b[0] << "," << b[1];
        EXPECT_EQ(video_of_num(b[0], b[1]), -1);
        EXPECT_EQ(rel_video(b[0], b[1]), -1);
    }
    EXPECT_EQ(video_entry(-1), -1);
    EXPECT_EQ(video_entry(16), -1);

    clr_videolist();
    EXPECT_EQ(get_free_video(), 0);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(set_video(i + 1, i % 2), i);
    EXPECT_EQ(get_free_video(), 16);
    EXPECT_EQ(set_video(99, 0), -1);
    // Slot 0 is within range, so this refusal comes from the 16 entries being in use.
    EXPECT_EQ(set_video(0, 0), -1);
}

// Several threads enter, look up and free names at once: every name gets one
// slot, no two names share one, and the table ends empty.
TEST_F(ChannelTable, ConcurrentMembershipKeepsSlotsConsistent)
{
    // 6 * 15 = 90 names fit into the 99 slots, so set_cname must never fail; a seventh thread
    // would need 105.
    constexpr int kThreads = 6, kPerThread = 15, kRounds = 40;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors] {
            for (int r = 0; r < kRounds; ++r) {
                int slots[kPerThread];
                for (int i = 0; i < kPerThread; ++i) {
                    // The factor 100 exceeds kPerThread, so no two threads use the same name.
                    std::string n = member(t * 100 + i);
                    slots[i] = set_cname(n.c_str());
                    if (slots[i] < 1)
                        ++errors;
                    // Each thread holds at most one video entry at a time, so no more than 6 of
                    // the 16 are in use.
                    int v = set_video(slots[i] > 0 ? slots[i] : 1, 0);
                    if (v >= 0 && rel_video(slots[i] > 0 ? slots[i] : 1, 0) < 0)
                        ++errors;
                }
                for (int i = 0; i < kPerThread; ++i) {
                    std::string n = member(t * 100 + i);
                    // The slot must not move while other threads enter and free names around it.
                    if (num_of_cname(n.c_str()) != slots[i] || cname_copy_of_num(slots[i]) != n
                        || num_of_crc(calc_crc(n.data(), int(n.size()))) != slots[i])
                        ++errors;
                    (void)get_free_chan();
                    (void)get_free_video();
                }
                for (int i = 0; i < kPerThread; ++i)
                    if (rel_cname(member(t * 100 + i).c_str()) != slots[i])
                        ++errors;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(get_free_chan(), 99);
    EXPECT_EQ(get_free_video(), 0);
}
