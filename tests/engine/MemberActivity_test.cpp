// What members have sent: which silent entries are looked up when, what an
// answer does to them, and when a stream counts as stopped.

#include "engine/ConferenceRecord.h"
#include "engine/MemberActivity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using activity::kSilentEntryMs;
using activity::kVideoIdleMs;

struct Due {
    std::vector<int> slots;
    std::vector<uint32_t> ids;
};

Due due(uint32_t now)
{
    int slots[8];
    uint32_t ids[8];
    const int n = activity::dueForLookUp(now, slots, ids, 8);
    return {std::vector<int>(slots, slots + n), std::vector<uint32_t>(ids, ids + n)};
}

class MemberActivity : public ::testing::Test
{
protected:
    void SetUp() override { conference::clear(); }
    void TearDown() override { conference::clear(); }
};

TEST_F(MemberActivity, OnlySilentEntriesOnAMembersWordAreLookedUp)
{
    const uint32_t t0 = 0xFFFFF000u; // the clock wraps in between
    activity::entered(1, 11, false, t0);    // announced, stays silent
    activity::entered(2, 22, true, t0);     // own call's partner
    activity::entered(3, 33, false, t0);    // announced, then speaks
    activity::heard(3, 33);
    activity::heard(1, 99);                 // another id in slot 1 counts for nobody
    activity::entered(4, 44, false, t0 + 5000);
    EXPECT_TRUE(due(t0 + kSilentEntryMs - 1).slots.empty());
    const Due first = due(t0 + kSilentEntryMs);
    EXPECT_EQ(first.slots, std::vector<int>{1});
    EXPECT_EQ(first.ids, std::vector<uint32_t>{11});
    // Asked once; an unanswered look-up is asked again only after as long.
    EXPECT_EQ(due(t0 + kSilentEntryMs + 5000).slots, std::vector<int>{4});
    EXPECT_TRUE(due(t0 + 2 * kSilentEntryMs - 1).slots.empty());
    EXPECT_EQ(due(t0 + 2 * kSilentEntryMs).slots, std::vector<int>{1});
}

TEST_F(MemberActivity, AnswersDropOnlyUnknownEntriesThatStayedSilent)
{
    struct Case {
        const char *what;
        bool found;
        bool speaksBeforeAnswer;
        uint32_t answeredId;
        bool dropped;
        bool askedAgain;
    } cases[] = {
        {"unknown and silent", false, false, 11, true, true},
        {"known to the server", true, false, 11, false, false},
        {"spoke while asked", false, true, 11, false, false},
        {"answer for an earlier member of the slot", false, false, 12, false, true},
    };
    for (const Case &c : cases) {
        conference::clear();
        activity::entered(1, 11, false, 0);
        ASSERT_EQ(due(kSilentEntryMs).slots, std::vector<int>{1}) << c.what;
        if (c.speaksBeforeAnswer)
            activity::heard(1, 11);
        EXPECT_EQ(activity::lookedUp(1, c.answeredId, c.found), c.dropped) << c.what;
        EXPECT_EQ(!due(3 * kSilentEntryMs).slots.empty(), c.askedAgain) << c.what;
    }
    // An answer nobody asked for drops nothing.
    conference::clear();
    activity::entered(1, 11, false, 0);
    EXPECT_FALSE(activity::lookedUp(1, 11, false));
}

TEST_F(MemberActivity, AStreamStopsWhenNoVideoCameForAWhile)
{
    int slots[4];
    int streams[4];
    activity::videoArrived(1, 0, 1000);
    activity::videoArrived(1, 1, 1000);
    activity::videoArrived(2, 0, 1000);
    activity::videoArrived(2, 0, 6000);
    activity::videoEnded(1, 1);
    activity::videoArrived(7, 2, 1000); // no such stream
    EXPECT_EQ(activity::idleVideo(1000 + kVideoIdleMs - 1, slots, streams, 4), 0);
    ASSERT_EQ(activity::idleVideo(1000 + kVideoIdleMs, slots, streams, 4), 1);
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(streams[0], 0);
    // Reported once; slot 2 later, and not again.
    EXPECT_EQ(activity::idleVideo(1000 + kVideoIdleMs, slots, streams, 4), 0);
    EXPECT_EQ(activity::idleVideo(6000 + kVideoIdleMs, slots, streams, 4), 1);
    EXPECT_EQ(slots[0], 2);
    EXPECT_EQ(activity::idleVideo(60000 + kVideoIdleMs, slots, streams, 4), 0);
    // A member that left is forgotten with its streams.
    activity::videoArrived(3, 0, 1000);
    conference::forget(3);
    EXPECT_EQ(activity::idleVideo(60000, slots, streams, 4), 0);
}

} // namespace
