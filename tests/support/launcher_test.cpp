/*
 * Tests the launcher on short shell commands and, where it is built, on the real conference
 * server, and tests the hand-moved clock through timeGetTime. The launcher tests follow a process
 * from start, which gives null and an error text on failure, to its end with the Launcher object.
 */
#include "tests/support/Launcher.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using testsupport::LaunchSpec;
using testsupport::Launcher;

TEST(Launcher, WaitsForReadyLineAndKillsOnTeardown)
{
    int pid = -1;
    {
        Launcher launcher;
        // exec makes sleep take over the shell's pid, so the pid checked below is that of the
        // long-running process itself. PORT is set only through the spec's environment, so the
        // ready text also shows that the environment reached the child.
        LaunchSpec spec{"server", "/bin/sh", {"-c", "echo starting; echo \"ready on $PORT\"; exec sleep 60"},
                        {{"PORT", "4711"}}, "ready on 4711", 10000};
        std::string error;
        auto *p = launcher.start(spec, &error);
        ASSERT_NE(p, nullptr) << error;
        pid = p->pid();
        EXPECT_TRUE(p->running());
        EXPECT_NE(p->output().find("starting"), std::string::npos);
    }
    // The launcher reaped it: the pid no longer names our child.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Launcher, ReportsExitCodesStartFailuresAndMissingReadyLines)
{
    Launcher launcher;
    std::string error;
    // With an empty ready text, start returns the process although it never announces itself, and
    // its exit code is then read through waitExit.
    auto *p = launcher.start({"exit3", "/bin/sh", {"-c", "echo to-stderr >&2; exit 3"}, {}, "", 1000}, &error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->waitExit(10000), 3);
    EXPECT_TRUE(p->waitForText("to-stderr", 10000)); // standard error is collected too

    EXPECT_EQ(launcher.start({"missing", "/nonexistent/brevonix-server", {}, {}, "", 1000}, &error), nullptr);
    EXPECT_NE(error.find("cannot start"), std::string::npos);

    // Ends without its ready line: refused at once, not after the time-out.
    EXPECT_EQ(launcher.start({"silent", "/bin/sh", {"-c", "echo nothing"}, {}, "ready", 60000}, &error), nullptr);
    // The error has to carry what the program printed, so that a failed start can be understood
    // from the test's message.
    EXPECT_NE(error.find("nothing"), std::string::npos);
}

TEST(Launcher, ClientsGetDistinctPortRangesOnLoopback)
{
    EXPECT_STREQ(testsupport::kLoopback, "127.0.0.1");
    uint16_t a = Launcher::clientIpPort(), b = Launcher::clientIpPort(), s = Launcher::serverPort();
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    // Each range is eight ports wide. Starts at 21000 and 21008 just fit side by side, while 21000
    // and 21007 would share port 21007.
    EXPECT_GE(std::abs(int(a) - int(b)), 8);
    EXPECT_NE(s, 0);
    EXPECT_FALSE(s >= a && s < a + 8);
    EXPECT_FALSE(s >= b && s < b + 8);
}

TEST(TestClock, ReplacesTheMediaClockForItsLifetime)
{
    {
        testsupport::TestClock clock(5000);
        EXPECT_EQ(timeGetTime(), 5000u);
        clock.advance(40);
        EXPECT_EQ(timeGetTime(), 5040u);
        clock.set(0xFFFFFFF0u);
        // The clock stands 16 ms before the 32-bit limit, so moving it by 32 ms leaves 16, which
        // is 0x10.
        clock.advance(0x20);
        EXPECT_EQ(timeGetTime(), 0x10u); // wraps like the real clock
    }
    // The system time is read first, so the unsigned difference stays small even across a wrap. A
    // clock running behind it would give a huge number and fail.
    uint32_t sys = systemTimeGetTime();
    EXPECT_LE(timeGetTime() - sys, 1000u);
}

// Two local conference servers side by side, each on its own loopback ports,
// started with a key of the test's own and stopped on teardown.
TEST(Launcher, StartsLocalConferenceServersOnFreePorts)
{
    const std::string server = std::string(BREVONIX_BINARY_DIR) + "/tools/confserver/confserver";
    if (::access(server.c_str(), X_OK) != 0)
        GTEST_SKIP() << "confserver not built";
    testsupport::TestKeyFile key;
    ASSERT_FALSE(key.path().empty());
    ASSERT_EQ(key.key().size(), 32u);
    Launcher launcher;
    for (int i = 0; i < 2; ++i) {
        std::string udp = std::to_string(Launcher::serverPort());
        std::string tcp = std::to_string(Launcher::serverPort());
        // The ready text names both chosen ports, so start succeeds only if the server reports the
        // ones it was given. The launcher outlives the loop, which keeps the first server in place
        // while the second starts.
        LaunchSpec spec{"confserver " + std::to_string(i), server,
                        {"--bind", testsupport::kLoopback, "--udp-port", udp, "--tcp-port", tcp,
                         "--proxy-port", "0", "--no-commands"},
                        {{"BREVONIX_PAYLOAD_KEY_FILE", key.path()}},
                        "\"udp\":" + udp + ",\"tcp\":" + tcp, 15000};
        std::string error;
        ASSERT_NE(launcher.start(spec, &error), nullptr) << error;
    }
}
