#include "engine/BandwidthStatistics.h"

#include "Helper.h"
#include "engine/enet/enet.h"
#include "engine/services/VideoServices.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TestClock;

BandwidthStatistics &stats()
{
    return BandwidthStatistics::get();
}

struct Request {
    uint32_t at;
    int kbps;
    bool operator==(const Request &o) const { return at == o.at && kbps == o.kbps; }
};

std::ostream &operator<<(std::ostream &os, const Request &r)
{
    return os << r.kbps << " kbit/s at " << r.at << " ms";
}

// A stream-0 decoder session as the statistics see it: it feeds them the way
// PlayFrame does and sends rate requests with the real spacing, under the
// network mutex.
class Source : public IDecoderSession
{
public:
    ~Source() override { stats().del_source(this); }
    ThreadMessaging &messaging() override { return m_queue; }
    void start() override {}
    int stream() const override { return 0; }
    int slot() const override { return 1; }
    void close() override { stats().del_source(this); }
    int PlayFrame(const uint8_t *, int, int, int, int) override { return 0; }
    bool signal_max_bandwidth(int kbps) override
    {
        const uint32_t now = timeGetTime();
        if (!m_spacing.tryAcquire(now))
            return false;
        enterCriticalSection();
        {
            std::lock_guard<std::mutex> lock(m_requestsMutex);
            m_requests.push_back({now, kbps});
        }
        leaveCriticalSection();
        return true;
    }

    // Delivers one access unit holding what arrived since this source's last
    // update: `local` kbit/s on the local clock, produced at `sender` kbit/s
    // on the sender's. Returns the statistics' result, which is requested
    // like PlayFrame does.
    int update(int local, int sender)
    {
        const uint32_t now = timeGetTime();
        const uint64_t elapsed = now - m_lastNow;
        m_lastNow = now;
        const uint64_t bytes = static_cast<uint64_t>(local) * 128 * elapsed / 1000;
        m_senderClock += sender > 0 ? static_cast<uint32_t>(std::lround(double(elapsed) * local / sender))
                                    : static_cast<uint32_t>(elapsed);
        stats().add_packet(this, static_cast<int>(bytes / 2));
        // Not the end of the access unit: never an update.
        EXPECT_EQ(stats().test_bandwidth_overflow(this, m_senderClock, false, 7), 0);
        stats().add_packet(this, static_cast<int>(bytes - bytes / 2));
        const int result = stats().test_bandwidth_overflow(this, m_senderClock, true, 7);
        if (result > 0)
            signal_max_bandwidth(result);
        return result;
    }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        return m_requests;
    }

    BandwidthStatistics::SourceData record()
    {
        BandwidthStatistics::SourceData d;
        EXPECT_TRUE(stats().source(this, d));
        return d;
    }

private:
    ThreadMessaging m_queue;
    RateRequestSpacing m_spacing;
    uint32_t m_lastNow = 0;     // the record's first update also measures from 0
    uint32_t m_senderClock = 0;
    mutable std::mutex m_requestsMutex; // guards m_requests
    std::vector<Request> m_requests;
};

TEST(BandwidthStatistics, OneInstanceOnly)
{
    EXPECT_EQ(&stats(), &BandwidthStatistics::get());
    try {
        BandwidthStatistics second;
        FAIL() << "a second instance was built";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "BandwidthStatistics instance already exists");
    }
}

TEST(BandwidthStatistics, RingUpdatesOnlyAtAccessUnitEndsHalfASecondApart)
{
    TestClock clock(0);
    Source s;
    EXPECT_EQ(stats().test_bandwidth_overflow(&s, 100, true, 0), 0) << "no record yet";
    BandwidthStatistics::SourceData d;
    EXPECT_FALSE(stats().source(&s, d));

    stats().add_packet(&s, 1000);
    ASSERT_TRUE(stats().source(&s, d));
    EXPECT_EQ(d.total, 1000u);
    EXPECT_EQ(d.session, &s);

    clock.set(500); // not more than 500 ms since the last update (time 0)
    EXPECT_EQ(stats().test_bandwidth_overflow(&s, 500, true, 0), 0);
    EXPECT_EQ(s.record().ringIndex, 0);

    clock.set(501); // the sender clock did not move: no sample, nothing taken
    EXPECT_EQ(stats().test_bandwidth_overflow(&s, 0, true, 0), 0);
    d = s.record();
    EXPECT_EQ(d.ringIndex, 0);
    EXPECT_EQ(d.lastLocalTime, 0u);
    EXPECT_EQ(d.totalAtUpdate, 0u);

    clock.set(1000); // 1000 bytes = 7.8 kbit over 1 s local, 0.5 s sender
    stats().add_packet(&s, 0);
    stats().add_packet(&s, -5); // nonsense lengths count nothing
    EXPECT_EQ(stats().test_bandwidth_overflow(&s, 500, true, 0), 0);
    d = s.record();
    EXPECT_EQ(d.ringIndex, 1);
    EXPECT_EQ(d.localRing[0], 7);
    EXPECT_EQ(d.senderRing[0], 15);
    EXPECT_EQ(d.lastLocalTime, 1000u);
    EXPECT_EQ(d.lastSenderTime, 500u);
    EXPECT_EQ(d.totalAtUpdate, 1000u);
    EXPECT_FLOAT_EQ(d.localAverage, 7.0f);
    EXPECT_FLOAT_EQ(d.senderAverage, 15.0f);

    // A sample beyond 32 bits saturates instead of wrapping.
    stats().add_packet(&s, INT_MAX);
    clock.set(1501);
    stats().test_bandwidth_overflow(&s, 501, true, 0);
    d = s.record();
    EXPECT_EQ(d.senderRing[1], INT32_MAX);
    EXPECT_GT(d.localRing[1], 0);

    stats().del_source(&s);
    EXPECT_FALSE(stats().source(&s, d));
    EXPECT_EQ(stats().test_bandwidth_overflow(&s, 9000, true, 0), 0);
}

// Each letter is one update of 1 s: O arrives at 300 of 400 kbit/s sent,
// N at 300 of 300, Z carries nothing (an unfilled slot).
TEST(BandwidthStatistics, LinkOverflowsWhenEveryFilledSlotOrEightOfTenOverflow)
{
    struct Case {
        const char *updates;
        int firstRequestAt; // update number, 0 = none
    };
    const Case cases[] = {
        {"O", 0},           {"OO", 2},         {"NO", 0},         {"ZOO", 3},
        {"ONO", 0},         {"OOOOOOOOO", 2},  {"NOOOOOOOO", 0},  {"NNOOOOOOOO", 10},
        {"NNNOOOOOOO", 0},  {"NNNOOOOOOOO", 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.updates);
        TestClock clock(0);
        Source s;
        int n = 0;
        for (const char *p = c.updates; *p; ++p) {
            clock.advance(1000);
            ++n;
            s.update(*p == 'Z' ? 0 : 300, *p == 'O' ? 400 : (*p == 'N' ? 300 : 0));
            if (n == c.firstRequestAt) {
                ASSERT_EQ(s.requests().size(), 1u) << "no request at update " << n;
            }
        }
        if (c.firstRequestAt == 0) {
            EXPECT_TRUE(s.requests().empty());
        } else {
            // One source gets its whole arriving rate, 300, rounded to 256.
            ASSERT_FALSE(s.requests().empty());
            EXPECT_EQ(s.requests()[0], (Request{uint32_t(1000 * c.firstRequestAt), 256}));
        }
    }
}

TEST(BandwidthStatistics, ShareIsRoundedDownToCoarserStepsForHigherRates)
{
    struct Case {
        int arriving;
        int share;
    };
    const Case cases[] = {{40, 64},   {63, 64},   {64, 64},   {100, 96},  {127, 112}, {128, 128},
                          {200, 192}, {255, 224}, {256, 256}, {300, 256}, {1000, 960}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arriving);
        TestClock clock(0);
        Source s;
        for (int i = 0; i < 2; ++i) {
            clock.advance(1000);
            s.update(c.arriving, 2 * c.arriving);
        }
        ASSERT_EQ(s.requests().size(), 1u);
        EXPECT_EQ(s.requests()[0].kbps, c.share);
        const auto d = s.record();
        EXPECT_EQ(d.limit, uint32_t(c.share));
        EXPECT_EQ(d.limitTime, 2000u);
    }
}

// Two sources updated once a second each, A first; A's second update finds
// both its slots overflowing and shares what arrives by the square roots of
// the sender rates. Whether anyone is asked depends on A's rates only.
TEST(BandwidthStatistics, ArrivingRateIsSharedBySquareRootOfSenderRates)
{
    struct Case {
        int aLocal, aSender, bLocal, bSender;
        int aShare, bShare; // 0 = not asked
    };
    const Case cases[] = {
        // 400 arrive; weights 20 and 10: 266 -> 256 and 133 -> 128 (above B's own 100).
        {300, 400, 100, 100, 256, 128},
        // Exactly 448 each; a careless quotient comes to 447.99999 and 384.
        {448, 560, 448, 560, 448, 448},
        // Both shares (320, 680) are above A's sender rate of 200: nobody asked.
        {100, 200, 900, 900, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.aLocal << "/" << c.aSender << " " << c.bLocal << "/" << c.bSender);
        TestClock clock(0);
        Source a, b;
        for (int round = 0; round < 2; ++round) {
            clock.advance(1000);
            a.update(c.aLocal, c.aSender);
            b.update(c.bLocal, c.bSender);
        }
        const auto ra = a.requests(), rb = b.requests();
        if (c.aShare == 0) {
            EXPECT_TRUE(ra.empty());
        } else {
            ASSERT_EQ(ra.size(), 1u);
            EXPECT_EQ(ra[0], (Request{2000, c.aShare}));
        }
        if (c.bShare == 0) {
            EXPECT_TRUE(rb.empty());
        } else {
            ASSERT_EQ(rb.size(), 1u);
            EXPECT_EQ(rb[0], (Request{2000, c.bShare}));
            EXPECT_EQ(b.record().limit, uint32_t(c.bShare));
        }
    }
}

TEST(BandwidthStatistics, RequestsAreFiveSecondsApartAndARefusedOneChangesNothing)
{
    TestClock clock(0);
    Source s;
    for (int i = 1; i <= 12; ++i) {
        clock.advance(1000);
        s.update(300, 400);
        if (i == 3) {
            const auto d = s.record();
            EXPECT_EQ(d.limit, 256u);
            EXPECT_EQ(d.limitTime, 2000u) << "a refused request moved the limit time";
        }
    }
    const std::vector<Request> expected = {{2000, 256}, {7000, 256}, {12000, 256}};
    EXPECT_EQ(s.requests(), expected);
    EXPECT_EQ(s.record().limitTime, 12000u);
}

TEST(BandwidthStatistics, RequestSpacingAcrossClockWrap)
{
    struct Step {
        uint32_t at;
        bool allowed;
    };
    const Step steps[] = {{0xFFFFF000u, true}, {0xFFFFF001u, false}, {0x00000387u, false},
                          {0x00000388u, true}, {0x00000388u + 4999, false}, {0x00000388u + 5000, true}};
    RateRequestSpacing spacing;
    for (const Step &s : steps)
        EXPECT_EQ(spacing.tryAcquire(s.at), s.allowed) << s.at;
}

TEST(BandwidthStatistics, SourceSilentForTenSecondsIsResetAtTheNextShare)
{
    TestClock clock(0);
    Source a, b;
    for (int round = 0; round < 2; ++round) {
        clock.advance(1000);
        a.update(300, 400);
        b.update(100, 100);
    }
    ASSERT_EQ(b.requests().size(), 1u);
    ASSERT_EQ(b.record().limit, 128u);

    // B falls silent after 2000 ms; A keeps overflowing (and sharing) each second.
    while (clock.nowMs() < 12000) {
        clock.advance(1000);
        a.update(300, 400);
    }
    auto d = b.record();
    EXPECT_GT(d.senderAverage, 0.0f) << "exactly 10 s of silence is not idle yet";
    EXPECT_EQ(d.lastLocalTime, 2000u);

    clock.advance(1000);
    a.update(300, 400);
    d = b.record();
    EXPECT_EQ(d.total, 0u);
    EXPECT_EQ(d.totalAtUpdate, 0u);
    EXPECT_EQ(d.lastLocalTime, 0u);
    EXPECT_EQ(d.lastSenderTime, 0u);
    EXPECT_EQ(d.senderAverage, 0.0f);
    EXPECT_EQ(d.localAverage, 0.0f);
    EXPECT_EQ(d.ringIndex, 0);
    for (int k = 0; k < BandwidthStatistics::kRingSize; ++k)
        EXPECT_TRUE(d.localRing[k] == 0 && d.senderRing[k] == 0);
    EXPECT_EQ(d.session, &b);
    EXPECT_EQ(d.limit, 128u) << "the limit survives a reset";
    EXPECT_EQ(d.limitTime, 12000u);

    // With B out of the share, A's next request is for all that arrives.
    clock.set(17000);
    a.update(300, 400);
    EXPECT_EQ(a.requests().back(), (Request{17000, 256}));
    // B was still asked while silent for 10 s, never after its reset.
    const std::vector<Request> toB = {{2000, 128}, {7000, 128}, {12000, 128}};
    EXPECT_EQ(b.requests(), toB);
}

// A source first overflows (rate arriving at half what is sent, 2 updates),
// then arrives steadily; 20 s after the share it may step up, then at most
// every 5 s.
TEST(BandwidthStatistics, LimitedSourceRecoversAfterTwentySeconds)
{
    struct Case {
        int overflowRate;          // arriving while overflowing
        int steadyLocal, steadySender;
        uint32_t share;            // limit set by the share
        int recovery;              // first proposal, 0 = never
        int second;                // proposal 5 s after the first
    };
    const Case cases[] = {
        {200, 200, 200, 192, 216, 232}, // m = 200, step 16
        {100, 100, 100, 96, 108, 116},  // m = 100, step 8
        {400, 400, 400, 384, 432, 464}, // m = 400, step 32
        {400, 300, 300, 384, 0, 0},     // uses less than 90 % of its limit
        {100, 100, 105, 96, 0, 0},      // still sends more than 2 % above what arrives
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.overflowRate << " then " << c.steadyLocal << "/" << c.steadySender);
        TestClock clock(0);
        Source s;
        for (int i = 0; i < 2; ++i) {
            clock.advance(1000);
            s.update(c.overflowRate, 2 * c.overflowRate);
        }
        ASSERT_EQ(s.record().limit, c.share);
        std::vector<Request> raised;
        while (clock.nowMs() < 29000) {
            clock.advance(1000);
            const int r = s.update(c.steadyLocal, c.steadySender);
            if (r > 0)
                raised.push_back({clock.nowMs(), r});
        }
        if (c.recovery == 0) {
            EXPECT_TRUE(raised.empty());
            EXPECT_EQ(s.record().limit, c.share);
            continue;
        }
        const std::vector<Request> expected = {{22000, c.recovery}, {27000, c.second}};
        EXPECT_EQ(raised, expected);
        EXPECT_EQ(s.requests().back(), (Request{27000, c.second})) << "the raise was requested";
        const auto d = s.record();
        EXPECT_EQ(d.limit, uint32_t(c.second));
        EXPECT_EQ(d.recoveryTime, 27000u);
        EXPECT_EQ(d.limitTime, 2000u) << "a recovery is not a share";
    }
}

// The network thread feeds two sources (sharing, requesting under the network
// mutex inside the statistics mutex) while another thread closes one of them
// again and again, reads records and takes the network mutex on its own.
TEST(BandwidthStatistics, FeedingAndClosingFromTwoThreads)
{
    TestClock clock(0);
    Source a, b;
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < 3000; ++i) {
            clock.advance(600);
            a.update(300, 400 + (i % 3) * 50);
            b.update(200, 250);
        }
        done = true;
    });
    std::thread closer([&] {
        BandwidthStatistics::SourceData d;
        int closes = 0;
        // At least one round even when the feeder is done before this thread runs.
        do {
            b.close();
            ++closes;
            stats().source(&a, d);
            enterCriticalSection();
            leaveCriticalSection();
            std::this_thread::yield();
        } while (!done);
        EXPECT_GT(closes, 0);
    });
    network.join();
    closer.join();
    EXPECT_FALSE(a.requests().empty());
    const auto d = a.record();
    EXPECT_GE(d.limit, BandwidthStatistics::kMinRequestKbps);
}

} // namespace
