// Application sharing between two headless clients with a direct link, on
// the shared X display, against the hostile member: the viewer sees the
// sharer's pointer where XTest put it; input relayed in the holder's name and
// a hide record relayed in the sharer's name are refused while the real ones
// travel over the link; without the link no input is taken and control is
// not granted.

#include "HostileFixture.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace hostiletest;

namespace {

class SharingAttacks : public ServerProcessTest, public ::testing::WithParamInterface<ServerMode>
{
protected:
    SharingAttacks() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display to share";
        ServerProcessTest::SetUp();
    }
};

// Moves the pointer of the X display with XTest; the milliseconds until the
// viewer showed it there (printed, not bound: speed targets live in bench/).
long pointerFollows(Display *dpy, LaunchedProcess *viewer, int x, int y)
{
    const auto start = std::chrono::steady_clock::now();
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
    const std::string seen = "event appshare pointer " + std::to_string(x) + " " + std::to_string(y);
    if (!viewer->waitForText(seen, kWaitMs))
        return -1;
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST_P(SharingAttacks, OnlyTheSharerAndTheHolderReachTheShare)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        CHECK(launcher.start(serverSpec({}, serverArgs(GetParam())), &error), error);
        LaunchedProcess *ann = launcher.start(clientSpec(kAnn, 6000, {"--role", "4", "--use-p2p", "1"}), &error);
        LaunchedProcess *bob =
            launcher.start(clientSpec(kBob, 7000, {"--answer", "accept", "--use-p2p", "1"}), &error);
        LaunchedProcess *mal = launcher.start(hostileSpec(key, false), &error);
        CHECK(ann && bob && mal, error);
        ann->send("call " + q(kBob) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kBob), kWaitMs), ann->output());
        CHECK(linked(ann, "links 1 " + q(kBob)) && linked(bob, "links 1 " + q(kAnn)),
              "no direct link:\n" + ann->output() + "\n" + bob->output());

        ann->send("share\n");
        CHECK(ann->waitForText("sharing the desktop", kWaitMs), ann->output());
        CHECK(bob->waitForText("event appshare picture ", kWaitMs), bob->output());

        // The sharer's pointer reaches the viewer and follows it.
        Display *dpy = XOpenDisplay(nullptr);
        CHECK(dpy, "no display");
        const long first = pointerFollows(dpy, bob, 123, 77);
        const long second = pointerFollows(dpy, bob, 321, 99);
        XCloseDisplay(dpy);
        CHECK(first >= 0 && second >= 0, "the viewer's pointer:\n" + bob->output());
        std::ofstream(work + "/pointer.txt") << first << " ms and " << second << " ms";

        ann->send("control " + q(kBob) + " on\n");
        CHECK(bob->waitForText("event event_ctrlAppShare true", kWaitMs), bob->output());
        // Input relayed in the holder's name while the holder has a link.
        CHECK(attackHandled(mal, ann, kAnn, "remote-input " + q(kAnn) + " 2 65 97"), ann->output());
        CHECK(!has(ann->output(), "event appshare input"), "relayed input replayed:\n" + ann->output());
        bob->send("input 2 66 98\n");
        CHECK(ann->waitForText("event appshare input text 98 down", kWaitMs), ann->output());
        // A hide record relayed in the sharer's name.
        CHECK(attackHandled(mal, bob, kBob, "hide-share " + q(kBob)), bob->output());
        CHECK(!has(bob->output(), "event appshare hidden"), "hidden by the stranger:\n" + bob->output());

        // Without the link, relayed input cannot be told from the holder's:
        // none is taken, and control is granted to nobody without one.
        ann->send("droplink " + q(kBob) + "\n");
        CHECK(linked(ann, "links 0") && linked(bob, "links 0"), "the link stayed");
        CHECK(attackHandled(mal, ann, kAnn, "remote-input " + q(kAnn) + " 2 67 99"), ann->output());
        // The holder's own, relayed now, behind its contact status.
        bob->send("input 2 68 100\nstatus " + q(kAnn) + "\n");
        CHECK(ann->waitForText("event event_contact_status_changed " + q(kBob), kWaitMs), ann->output());
        CHECK(!has(ann->output(), "event appshare input text 99") && !has(ann->output(), "event appshare input text 100"),
              "relayed input replayed:\n" + ann->output());
        ann->send("control " + q(kBob) + " on\n");
        CHECK(ann->waitForText("control " + q(kBob) + " 5", kWaitMs), ann->output());
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
    std::printf("the viewer's pointer followed two moves in %s\n", readFile(work + "/pointer.txt").c_str());
}

INSTANTIATE_TEST_SUITE_P(ServerModes, SharingAttacks, ::testing::Values(ServerMode::Checking, ServerMode::Unchecked),
                         modeName);

} // namespace
