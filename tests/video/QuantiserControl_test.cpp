// The camera session's quantiser control, by hand-worked sequences of coded
// pictures: each step's bounds, the intra rescaling, the rate change and the
// encoder's restart, the clamps to "Quality" and to the floor.

#include "video/QuantiserControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One event of a sequence: a coded picture, a new rate or a restart.
struct Step {
    enum Kind { Picture, Rate, Restart } kind;
    int value;        // bytes of the picture, kbit/s of the rate, qp of the restart
    bool intra;       // pictures only
    int quality;      // pictures only: the "Quality" setting
    int expectedQp;   // the quantiser after the event
};

Step intra(int bytes, int quality, int qp) { return {Step::Picture, bytes, true, quality, qp}; }
Step inter(int bytes, int quality, int qp) { return {Step::Picture, bytes, false, quality, qp}; }
Step rate(int kbps, int qp) { return {Step::Rate, kbps, false, 0, qp}; }
Step restart(int qp) { return {Step::Restart, qp, false, 0, qp}; }

struct Sequence {
    const char *name;
    int kbps;
    std::vector<Step> steps;
};

// At 320 kbit/s a picture may take 1333 bytes: the bounds are 666 (half,
// rounded down), 1066.4 (0.8), 1732.9 (1.3) and 2666 (twice).
const Sequence kSequences[] = {
    {"on target the quantiser stays, held to Quality", 320, {intra(1333, 30, 30), inter(1333, 30, 30)}},
    {"on target under a Quality above the start", 320, {intra(1333, 51, 34), inter(1333, 51, 34)}},
    {"twice the target is not above it", 320, {intra(2666, 51, 37)}},
    {"one byte above twice the target", 320, {intra(2667, 51, 39)}},
    {"half the target is not below it", 320, {intra(666, 51, 31)}},
    {"one byte below half the target", 320, {intra(665, 51, 29)}},
    {"just above 1.3 times the target", 320, {intra(1733, 51, 37)}},
    {"just under 1.3 times the target", 320, {intra(1732, 51, 36)}},
    {"just above 0.8 times the target", 320, {intra(1067, 51, 32)}},
    {"just under 0.8 times the target", 320, {intra(1066, 51, 31)}},
    {"large pictures raise it by five a picture", 320, {intra(3000, 51, 39), inter(3000, 51, 44)}},
    {"small pictures lower it to the floor", 320,
     {intra(600, 51, 29), inter(600, 51, 24), inter(600, 51, 22), inter(600, 51, 22)}},
    {"a Quality under the floor gives the floor", 320,
     {intra(1333, 20, 22), inter(3000, 20, 22), inter(600, 20, 22)}},
    // 37 x ((3999 / 2) / 1333)^0.3 = 41.8: the control before the intra
    // picture is scaled by the average since the last one.
    {"an intra picture scales the control by the average before it", 320,
     {intra(1333, 51, 34), inter(2666, 51, 37), intra(1333, 51, 41)}},
    // The average starts again at the new target of 2666 bytes.
    {"a new rate starts the average again from the quantiser", 320,
     {intra(3000, 51, 39), rate(640, 39), inter(2666, 51, 39)}},
    // One picture at 34, then the control goes on from 39 with the
    // average of both pictures (2166).
    {"a restart codes one picture at its quantiser and keeps the control", 320,
     {intra(3000, 51, 39), restart(34), inter(1333, 51, 41)}},
};

TEST(QuantiserControl, FollowsTheBytesOfEachPicture)
{
    for (const Sequence &s : kSequences) {
        SCOPED_TRACE(s.name);
        QuantiserControl q(float(s.kbps));
        EXPECT_EQ(q.qp(), QuantiserControl::kStartQp);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step &st = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (st.kind) {
            case Step::Picture:
                EXPECT_EQ(q.afterPicture(st.value, st.intra, st.quality), st.expectedQp);
                break;
            case Step::Rate:
                q.setRate(float(st.value));
                break;
            case Step::Restart:
                q.restartAt(st.value);
                break;
            }
            EXPECT_EQ(q.qp(), st.expectedQp);
        }
    }
}

TEST(QuantiserControl, TargetAndSliceBudgetFollowTheRate)
{
    const struct {
        float kbps;
        int bytesPerPicture, sliceBudget;
    } cases[] = {
        {0, 5833, 960},   // not limited: coded at 1400 kbit/s
        {20, 83, 83},     // the slice budget never exceeds the picture's share
        {250, 1041, 960},
        {320, 1333, 960},
        {1400, 5833, 960},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kbps);
        QuantiserControl fresh(c.kbps);
        EXPECT_EQ(fresh.bytesPerPicture(), c.bytesPerPicture);
        EXPECT_EQ(fresh.sliceBudget(), c.sliceBudget);
        QuantiserControl changed(320);
        changed.setRate(c.kbps);
        EXPECT_EQ(changed.bytesPerPicture(), c.bytesPerPicture);
        EXPECT_EQ(changed.sliceBudget(), c.sliceBudget);
    }
}

} // namespace
