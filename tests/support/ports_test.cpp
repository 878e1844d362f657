/*
 * Takes 20 ranges of 8 ports and checks that no port repeats, none exceeds 65535, and a range of
 * zero ports yields 0.
 */
#include "tests/support/ports.h"

#include <gtest/gtest.h>

#include <set>

TEST(Ports, RangesAreDistinctAndInBounds)
{
    std::set<int> seen;
    for (int i = 0; i < 20; ++i) {
        uint16_t p = testsupport::freeLoopbackPortRange(8);
        ASSERT_NE(p, 0);
        ASSERT_LE(p + 8, 65536);
        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE(seen.insert(p + k).second) << "port reused: " << p + k;
    }
    EXPECT_EQ(testsupport::freeLoopbackPortRange(0), 0);
}
