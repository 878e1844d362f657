/*
 * Checks the free helper functions: sorting an address text into classes, playing sounds, the
 * millisecond clock and a wait that keeps the Qt event loop running. The fake player and the test
 * clock take the place of the real ones from their construction, so they have to exist before the
 * helper is called. Tests that need a Qt application call app() first, and all of them share the
 * one it creates.
 */
#include "Helper.h"
#include "tests/support/ServiceDoubles.h"
#include "tests/support/TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {
// Qt keeps references to argc and argv, so they are static like the application itself. The thread
// of the first call becomes Qt's main thread, which the last test relies on.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "helper_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}
} // namespace

TEST(WhatisAddr, ClassifiesByCountingCharacters)
{
    // Counting explains the odd cases: one colon after four numbers gives 5, a second one gives 1.
    // In "caf\xc3\xa9" three letters are counted and give 6, while "\xc3\xa9" alone has nothing to
    // count and gives 1.
    const struct {
        const char *text;
        int cls;
    } cases[] = {
        {"jane.doe@example.org", 2},
        {"Jane Doe", 6},
        {"jane", 6},
        {"192.168.1.20", 4},
        {"192.168.1.20:3443", 5},
        {"192.168.1.20:34:43", 1},
        {"fe80::1", 7},
        {"2001:db8::ab:1", 7},
        {"0049-30-1234", 3},
        {"+49 30", 1},      // space: not a number
        {"12:34", 3},
        {"a@b", 1},         // no "." after the "@"
        {"a.b@c", 1},       // the last "." is before the "@"
        {"a@b.c d", 1},     // space in an e-mail address
        {"x@y@z.org", 1},   // two "@"
        {"", 1},
        {"...", 1},
        {"1.2.3", 1},
        {"1.2.3.4.5", 1},
        {"1.2.3.a", 1},
        {"caf\xc3\xa9", 6}, // bytes above 0x7F count as nothing
        {"\xc3\xa9", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(whatis_addr(c.text), c.cls) << '"' << c.text << '"';
    // Null has its own class 0, apart from the 1 for empty or unrecognised text.
    EXPECT_EQ(whatis_addr(nullptr), 0);
}

TEST(MyPlaySound, PlaysFromTheSoundsFolderThroughThePlayer)
{
    testsupport::FakeSoundPlayer player;
    MyPlaySound(QStringLiteral("ring.wav"));
    MyPlaySound(10);
    MyPlaySound(0);
    MyPlaySound(-3);
    // The number goes into the file name without a range check, so -3 gives a double dash.
    EXPECT_EQ(player.log.entries(), (std::vector<std::string>{"sounds/ring.wav", "sounds/dtmf-10.wav",
                                                              "sounds/dtmf-0.wav", "sounds/dtmf--3.wav"}));
}

TEST(SystemSoundPlayer, ReportsAMissingFileOnStandardOutput)
{
    app();
    testing::internal::CaptureStdout();
    SystemSoundPlayer().play(QStringLiteral("sounds/no-such-sound.wav"));
    std::string out = testing::internal::GetCapturedStdout();
    // rfind() at position 0 tests for a prefix; the error text after it is left open.
    EXPECT_EQ(out.rfind("Failed to load sound \"sounds/no-such-sound.wav\" error: ", 0), 0u) << out;
}

TEST(TimeGetTime, FollowsTheMonotonicClockOrTheInstalledOne)
{
    uint32_t a = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint32_t b = timeGetTime();
    // The unsigned difference stays right if the counter wraps between the readings. The bound is
    // a millisecond below the sleep.
    EXPECT_GE(b - a, 4u);
    EXPECT_LT(b - a, 60000u);
    testsupport::TestClock clock(123);
    EXPECT_EQ(timeGetTime(), 123u);
}

// Measures wall-clock only as lower bounds (never upper ones).
TEST(EventLoopWait, WaitsWhileEventsRunOrUntilTheSemaphore)
{
    app();
    bool ran = false;
    QTimer::singleShot(20, [&] { ran = true; });
    QElapsedTimer t;
    t.start();
    // Without a semaphore the wait lasts its full time and returns false.
    EXPECT_FALSE(eventLoopWait(100, nullptr));
    EXPECT_GE(t.elapsed(), 100);
    EXPECT_TRUE(ran) << "queued events run during the wait";

    QSemaphore sem;
    // The timer belongs to this thread, so it can fire only if the wait itself handles events;
    // otherwise the call would run for the full minute and fail.
    QTimer::singleShot(30, [&] { sem.release(); });
    EXPECT_TRUE(eventLoopWait(60000, &sem));
    // A successful wait takes the unit, as acquire() would.
    EXPECT_EQ(sem.available(), 0);

    sem.release();
    EXPECT_TRUE(eventLoopWait(0, &sem)) << "an available unit is taken at once";
    t.restart();
    EXPECT_FALSE(eventLoopWait(50, &sem));
    EXPECT_GE(t.elapsed(), 50);
}

TEST(EventLoopWait, OffTheMainThreadWarnsAndWaitsWithoutEvents)
{
    app();
    // The unit is there from the start, so the wait can succeed without an event being handled.
    QSemaphore sem(1);
    bool got = false;
    testing::internal::CaptureStdout();
    std::thread t([&] { got = eventLoopWait(1000, &sem); });
    // The join comes before got is read and the capture ends, so the thread's result and output
    // are complete.
    t.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got);
    EXPECT_EQ(out.rfind("WARNING: ", 0), 0u) << out;
}
