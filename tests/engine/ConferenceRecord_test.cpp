// The conference sizes the rules ask about, as members enter and leave
// (slots freed in the middle of the table count as free).

#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConferenceRecord, SizesFollowTheTable)
{
    struct Case {
        int members;
        bool has, small, twoParty;
    };
    const Case cases[] = {
        {0, false, true, true}, {1, true, true, true}, {2, true, true, false},
        {3, true, false, false}, {99, true, false, false},
    };
    for (const Case &c : cases) {
        clr_numlist("me");
        for (int i = 0; i < c.members; ++i)
            ASSERT_GE(set_cname(("m" + std::to_string(i)).c_str()), 1);
        EXPECT_EQ(conference::memberCount(), c.members);
        EXPECT_EQ(conference::hasMembers(), c.has) << c.members;
        EXPECT_EQ(conference::smallConference(), c.small) << c.members;
        EXPECT_EQ(conference::atMostOneOther(), c.twoParty) << c.members;
    }
    // Three members, the first leaves: two remain though slot 1 is free.
    clr_numlist("me");
    for (const char *name : {"a", "b", "c"})
        set_cname(name);
    rel_cname("a");
    EXPECT_EQ(conference::memberCount(), 2);
    EXPECT_TRUE(conference::smallConference());
    EXPECT_FALSE(conference::atMostOneOther());
    clr_numlist("me");
}

} // namespace
