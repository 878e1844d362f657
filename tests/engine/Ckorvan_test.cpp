/*
 * Drives the engine class through a recording front, with service doubles and fake encoder
 * sessions in place of the real ones. A total bit rate goes down a ladder that sets speech
 * quality, frame rate and video rate, and the video rate is posted as a message to the encoder
 * sessions, where the tests read it back. Further tests cover start and stop, who may change a
 * bandwidth limit, and how events travel from the engine to the front. The engine works on globals
 * such as m_korvan, m_pVideoEncSession and the channel table, so the fixture sets up and undoes
 * the ones it uses.
 */
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/enet/enet.h"
#include "engine/enet/internal.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// Installs the services first, then the front, then the encoder sessions, and takes them away in
// the opposite order. The services therefore exist for the front's whole life, including its
// constructor and destructor.
class Engine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services = std::make_unique<ScopedServices>();
        services->settingsDouble.set("Bit Rate", 320);
        front = std::make_unique<RecordingFront>("Own/own@example.org");
        m_korvan = front.get();
        for (int s = 0; s < 2; ++s) {
            enc[s] = std::make_shared<FakeEncoderSession>(s, 0, 0);
            m_pVideoEncSession[s].set(enc[s]);
        }
    }
    void TearDown() override
    {
        // The sessions leave the globals and m_korvan is cleared before the front is freed, so no
        // global is left pointing to it.
        m_pVideoEncSession[0].take();
        m_pVideoEncSession[1].take();
        m_korvan = nullptr;
        front.reset();
        services.reset();
    }
    FakeAudioHub *hub() { return services->lastHub.load(); }
    // Draining empties the session's queue, so each call returns only the rates posted since the
    // previous one; messages of other kinds are dropped.
    static std::vector<int32_t> rates(FakeEncoderSession &e)
    {
        std::vector<int32_t> out;
        for (ThreadMessage m : e.drain())
            if (m.code() == TM_NEW_BITRATE)
                out.push_back(m.param());
        return out;
    }
    // This is the same checksum the channel table stores for a name, so a limit owner can be
    // matched with a member's slot.
    uint32_t id(const std::string &name) { return calc_crc(name.data(), int(name.size())); }

    std::unique_ptr<ScopedServices> services;
    std::unique_ptr<RecordingFront> front;
    // These references keep the sessions alive in addition to the ones held by the globals.
    std::shared_ptr<FakeEncoderSession> enc[2];
};

} // namespace

TEST_F(Engine, LadderRows)
{
    struct Row {
        float total;
        int quality;
        float fps, video, as;
        int32_t posted;
    };
    // Each rung subtracts its own share from the total: 1000 - 70 leaves 930, and 320 - 34.4 - 28
    // leaves 257.6, posted as 257 because the fraction is cut off. A total on a boundary belongs
    // to the lower rung, so 320 gives quality 9 while 320.5 gives 10. Totals of 47, zero, negative
    // or NaN switch video off with rate 0 but keep quality 10 and 30 frames.
    const Row rows[] = {
        {1000, 10, 30, 930, 1000, 930},
        {320.5f, 10, 30, 250.5f, 320.5f, 250},
        {320, 9, 15, (320 - 34.4f) - 28, 320, 257},
        {256, 8, 15, 200, 256, 200},
        {196, 7, 15, 144, 196, 144},
        {160, 6, 10, (160 - 20.8f) - 28, 160, 111},
        {128, 5, 10, (128 - 16.8f) - 28, 128, 83},
        {96, 4, 10, (96 - 12.8f) - 28, 96, 55},
        {80, 3, 5, 42, 80, 42},
        {64, 2, 5, 27, 64, 27},
        {48.5f, 2, 5, 11.5f, 48.5f, 11},
        {48, 1, 5, 12, 48, 12},
        {47, 10, 30, 0, 0, 0},
        {0, 10, 30, 0, 0, 0},
        {-100, 10, 30, 0, 0, 0},
        {NAN, 10, 30, 0, 0, 0},
        {4.5e9f, 10, 30, 4.5e9f - 70, 4.5e9f, INT32_MAX}, // above 2^31: no overflow
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.total);
        front->set_totalbitrate(r.total, false);
        EXPECT_EQ(hub()->lastQuality.load(), r.quality);
        EXPECT_FLOAT_EQ(front->frameRate(), r.fps);
        EXPECT_FLOAT_EQ(front->videoRate(), r.video);
        EXPECT_FLOAT_EQ(AS_kbps.load(), r.as);
        // Comparing the whole vector also fails if a session gets the rate twice.
        EXPECT_EQ(rates(*enc[0]), std::vector<int32_t>{r.posted});
        EXPECT_EQ(rates(*enc[1]), std::vector<int32_t>{r.posted});
    }
}

TEST_F(Engine, RemoteLimitChangesRunningEncodersOnly)
{
    // With false the rung becomes the starting values as well: 200 - 56 = 144 for video, at 15
    // frames.
    front->set_totalbitrate(200, false);
    // Discards the 144 just posted, so that the next check sees only the remote change.
    rates(*enc[0]);
    front->set_totalbitrate(1000, true);
    // With true the encoders, the speech quality and AS_kbps follow the new total, while the
    // stored frame rate and video rate do not.
    EXPECT_EQ(rates(*enc[0]), std::vector<int32_t>{930});
    EXPECT_EQ(hub()->lastQuality.load(), 10);
    EXPECT_FLOAT_EQ(front->frameRate(), 15) << "what a new session starts with stays";
    EXPECT_FLOAT_EQ(front->videoRate(), 144);
    EXPECT_FLOAT_EQ(AS_kbps.load(), 1000);

    // Without encoder sessions the ladder still sets the speech quality.
    m_pVideoEncSession[0].take();
    m_pVideoEncSession[1].take();
    front->set_totalbitrate(64, false);
    EXPECT_EQ(hub()->lastQuality.load(), 2);
}

TEST_F(Engine, InitAndDeinit)
{
    services->settingsDouble.set("Bit Rate", 64);
    // This leftover member must be gone after init, which the 99 free slots below confirm.
    set_cname("Left/over@example.org");
    front->init(5700);
    // The ladder row for 64 has 5 frames, but init ends with 30; the video rate of 27 and quality
    // 2 do come from that row.
    EXPECT_FLOAT_EQ(front->frameRate(), 30) << "after init whatever the setting";
    EXPECT_FLOAT_EQ(front->videoRate(), 27);
    EXPECT_EQ(hub()->lastQuality.load(), 2);
    EXPECT_STREQ(cname_of_num(0), "Own/own@example.org");
    EXPECT_EQ(get_free_chan(), 99);
    EXPECT_EQ(services->sharing.log.entries(), std::vector<std::string>{"InitRecvPng"});
    EXPECT_EQ(services->serverLog.entries(), (std::vector<std::string>{"server created", "server start"}));
    EXPECT_EQ(front->bandwidthLimit(), 0);

    // The transport's statistics reach the front through the hook init set.
    enterCriticalSection();
    enet_statistik_update_call(42, 0.5f);
    leaveCriticalSection();
    auto stats = front->eventsNamed("StatistikUpdate");
    ASSERT_EQ(stats.size(), 1u);
    // The recording front keeps arguments as text, hence "42".
    EXPECT_EQ(stats[0].args[0], "42");

    std::weak_ptr<FakeEncoderSession> e0 = enc[0];
    // Once the test's own reference is dropped, the global holds the session, so the weak pointer
    // expires only if deinit really lets go of it.
    enc[0].reset();
    front->deinit();
    EXPECT_FALSE(m_pVideoEncSession[0].get());
    EXPECT_FALSE(m_pVideoEncSession[1].get());
    EXPECT_TRUE(e0.expired());
    EXPECT_EQ(services->serverLog.entries().back(), "server stop");
}

TEST_F(Engine, OnlyTheLimitOwnerMayRaiseItWhileItStays)
{
    const std::string a = "A/a@example.org", b = "B/b@example.org";
    clr_numlist(front->ownName());
    set_cname(a.c_str());
    set_cname(b.c_str());
    // With the setting at 0 no configured rate caps the requests; the 300 below is accepted from
    // the owner.
    services->settingsDouble.set("Bit Rate", 0);

    struct Step {
        int kbps;
        uint32_t from;
        int limit;
        uint32_t owner;
        const char *log;
    };
    // The first sender becomes the owner at 200. The other sender is ignored at 300 and also at an
    // equal 200, the owner may go up to 300, and a lower 150 from the other sender takes effect
    // and makes that sender the owner.
    const Step steps[] = {
        {200, id(a), 200, id(a), "NEW_MAX_BANDWIDTH 200kbps\t7 from %u\n"},
        {300, id(b), 200, id(a), "NEW_MAX_BANDWIDTH 300kbps\t7 from %u... ignoring\n"},
        {200, id(b), 200, id(a), "NEW_MAX_BANDWIDTH 200kbps\t7 from %u... ignoring\n"},
        {300, id(a), 300, id(a), "NEW_MAX_BANDWIDTH 300kbps\t7 from %u\n"},
        {150, id(b), 150, id(b), "NEW_MAX_BANDWIDTH 150kbps\t7 from %u\n"},
    };
    for (const Step &s : steps) {
        testing::internal::CaptureStdout();
        front->max_bandwidth_request(s.kbps, 7, s.from);
        std::string out = testing::internal::GetCapturedStdout();
        char expect[128];
        // The log column is a format string, and the sender's id fills its %u.
        std::snprintf(expect, sizeof expect, s.log, s.from);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(front->bandwidthLimit(), s.limit);
        EXPECT_EQ(front->limitOwner(), s.owner);
    }
    // 150 lies on the rung that 160 uses: 150 - 20.8 - 28 = 101.2, posted as 101.
    EXPECT_EQ(rates(*enc[0]).back(), 101) << "ladder at 150 applied to the encoders";

    // The owner left: anyone may raise the limit again.
    rel_cname(b.c_str());
    testing::internal::CaptureStdout();
    // The owner's id no longer has a slot, so 400 is accepted over the standing 150 and the
    // ownership passes on.
    front->max_bandwidth_request(400, 0, id(a));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(front->bandwidthLimit(), 400);
    EXPECT_EQ(front->limitOwner(), id(a));

    // Ending the limit applies the configured rate again.
    services->settingsDouble.set("Bit Rate", 256);
    // The ladder runs again with 256, which leaves 256 - 56 = 200 for video, and the encoders are
    // told as well.
    front->end_bandwidth_limit();
    EXPECT_EQ(front->bandwidthLimit(), 0);
    EXPECT_EQ(front->limitOwner(), 0u);
    EXPECT_FLOAT_EQ(front->videoRate(), 200);
    EXPECT_EQ(rates(*enc[0]).back(), 200);
}

TEST_F(Engine, RequestsAboveTheSettingOrNotPositiveAreIgnored)
{
    services->settingsDouble.set("Bit Rate", 256);
    const struct {
        int kbps;
        // A request above the setting of 256 is dropped without a warning; zero and negative ones
        // are dropped with one.
        bool warns;
    } cases[] = {{300, false}, {0, true}, {-20, true}, {INT32_MIN, true}};
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        front->max_bandwidth_request(c.kbps, 0, 99);
        std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(out.rfind("WARNING: ", 0) == 0, c.warns) << c.kbps << ": " << out;
        EXPECT_EQ(out.find("NEW_MAX_BANDWIDTH"), std::string::npos);
        EXPECT_EQ(front->bandwidthLimit(), 0);
        // An ignored request must not post anything to a running encoder either.
        EXPECT_TRUE(rates(*enc[0]).empty());
    }
}

TEST_F(Engine, ConstructionCopiesTheNameAndCreatesOneCameraFront)
{
    ICameraFront *camera = g_videoIn;
    ASSERT_NE(camera, nullptr);
    std::string huge(5000, 'n');
    {
        RecordingFront second(huge.c_str());
        // One byte of the buffer is kept for the terminator, so a longer name is cut to
        // kOwnNameSize - 1.
        EXPECT_EQ(std::string(second.ownName()), huge.substr(0, Ckorvan::kOwnNameSize - 1));
        EXPECT_EQ(g_videoIn, camera) << "the camera front lives for the process";
        EXPECT_FALSE(second.isSending(0));
        second.setSending(1, true);
        EXPECT_TRUE(second.isSending(1));
        // Only streams 0 and 1 exist: index 2 reads as false, and the call with -1 below has to
        // return without effect.
        EXPECT_FALSE(second.isSending(2));
        second.setSending(-1, true);
    }
    // Leaving the inner scope destroyed the second front, and that cleared the process-wide
    // pointer although the fixture's front still exists.
    EXPECT_EQ(g_audioIO, nullptr) << "the destructor deletes and clears the audio hub";
    RecordingFront unnamed(nullptr);
    EXPECT_STREQ(unnamed.ownName(), "");
}

TEST(RejectReasons, RegisteredWithTheMetaObjectSystem)
{
    QMetaEnum e = QMetaEnum::fromType<Ckorvan::REJECT_REASONS>();
    ASSERT_TRUE(e.isValid());
    EXPECT_STREQ(e.name(), "REJECT_REASONS");
    // The position in this list is the expected numeric value, so reordering or inserting a reason
    // makes the test fail.
    const char *names[] = {"REJECT_REASON_CALL_REJECTED", "REJECT_REASON_MAX_PARTICIPANTS",
                           "REJECT_REASON_CALL_IN_PROGRESS", "REJECT_REASON_CONF_LOCKED",
                           "REJECT_REASON_CALL_CANCELED", "REJECT_REASON_NOT_FOUND", "REJECT_REASON_FAILED"};
    ASSERT_EQ(e.keyCount(), 7);
    for (int v = 0; v < 7; ++v) {
        EXPECT_STREQ(e.valueToKey(v), names[v]);
        EXPECT_EQ(e.keyToValue(names[v]), v);
    }
    EXPECT_GE(Ckorvan::staticMetaObject.indexOfEnumerator("REJECT_REASONS"), 0);
}

// Events reach the front through the engine's interface from any thread, in
// the order each thread raised them, with their arguments intact.
TEST(EngineEvents, ReachTheFrontFromSeveralThreads)
{
    ScopedServices services;
    RecordingFront front;
    // Calling through the base class reference makes virtual dispatch pick the front's overrides,
    // just as for calls from the engine.
    Ckorvan &engine = front;
    // The answer is set before the threads start, and all of them expect to get it back.
    front.setVideoWindowAnswer(3);
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&engine, t] {
            for (int i = 0; i < kEach; ++i) {
                engine.event_voice_activity(t, i % 2 == 0);
                EXPECT_EQ(engine.get_video_window("B/b@example.org", 640, 480, t % 2), 3);
            }
        });
    for (auto &th : threads)
        th.join();
    ASSERT_TRUE(front.waitFor("event_voice_activity", kThreads * kEach, 1000));
    // Counts the events seen so far for each thread. The flag alternates, starting with true, so a
    // thread's third event (count 2) must carry "true"; swapping two neighbouring events would
    // break the pattern, while threads may mix freely.
    std::vector<int> seen(kThreads, 0);
    for (const auto &e : front.eventsNamed("event_voice_activity")) {
        int t = std::stoi(e.args[0]);
        EXPECT_EQ(e.args[1], seen[std::size_t(t)] % 2 == 0 ? "true" : "false");
        ++seen[std::size_t(t)];
    }
    EXPECT_EQ(front.eventsNamed("get_video_window").size(), std::size_t(kThreads * kEach));

    // Texts are copied; null texts and byte payloads arrive as given.
    std::string chat = "hello";
    engine.event_new_chat_message("A/a@example.org", nullptr, chat.c_str(), false);
    // Changing the caller's buffer after the call shows whether the front kept a copy: the record
    // must still say "hello".
    chat[0] = 'j';
    // The zero in the middle would end a C string, so the length of 3 has to be passed along and
    // used in the comparison.
    const unsigned char bytes[] = {'a', 0, 'b'};
    engine.event_file(2, bytes, 3);
    engine.event_call_failed("C/c@example.org", Ckorvan::REJECT_REASON_CONF_LOCKED, "locked");
    auto chatEvent = front.eventsNamed("event_new_chat_message").at(0);
    EXPECT_EQ(chatEvent.args, (std::vector<std::string>{"A/a@example.org", "<null>", "hello", "false"}));
    EXPECT_EQ(front.eventsNamed("event_file").at(0).args[1], std::string("a\0b", 3));
    EXPECT_EQ(front.eventsNamed("event_call_failed").at(0).args[1], "3");

    // A pop-up's buttons call back what the engine handed over; empty ones are allowed.
    int accepted = 0;
    // The accept callback refers to the local counter, so it may be called only while this test
    // runs; the reject callback is left empty.
    engine.event_pop_up("No microphone", "Audio", "Retry", nullptr, [&] { ++accepted; }, {}, "mic");
    ASSERT_TRUE(front.lastPopUpAccepted);
    front.lastPopUpAccepted();
    EXPECT_EQ(accepted, 1);
    EXPECT_FALSE(front.lastPopUpRejected);
    EXPECT_EQ(front.eventsNamed("event_pop_up").at(0).args[3], "<null>");
}

// The four events with bodies in the engine itself do nothing there.
TEST(EngineEvents, EngineDefaultsAreEmpty)
{
    // Each override calls the engine's own body by its qualified name and so bypasses the
    // recording. Anything that then appears in events() could only have been raised by those
    // bodies.
    struct Bare : RecordingFront {
        void event_server_connection(int id) override { Ckorvan::event_server_connection(id); }
        void event_refreshAppShare() override { Ckorvan::event_refreshAppShare(); }
        void event_recvAppShare(bool r) override { Ckorvan::event_recvAppShare(r); }
        void event_ctrlAppShare(bool g) override { Ckorvan::event_ctrlAppShare(g); }
    } bare;
    Ckorvan &engine = bare;
    engine.event_server_connection(-2);
    engine.event_refreshAppShare();
    engine.event_recvAppShare(true);
    engine.event_ctrlAppShare(false);
    EXPECT_TRUE(bare.events().empty());
}
