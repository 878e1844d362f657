// Two headless clients through the local conference server and their direct
// link, each its own process in a network namespace: the sharer's desktop
// reaches the viewer, the viewer's input is replayed only while it holds
// control, and ending the share hides the viewer's view.

#include "tests/support/NetNamespace.h"
#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
constexpr int kWaitMs = 20000;

size_t count(const std::string &output, const std::string &text)
{
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

class SharingProcess : public ServerProcessTest
{
protected:
    SharingProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display to share";
        ServerProcessTest::SetUp();
    }

    // With a direct link, which control needs: input and the chat that marks
    // the end of a batch of it travel on it, on the same ordered channel.
    LaunchedProcess *startClient(Launcher &launcher, const std::string &name, int ipPort,
                                 std::vector<std::string> extra, std::string *error)
    {
        extra.insert(extra.end(), {"--use-p2p", "1"});
        return launcher.start(clientSpec(name, ipPort, extra), error);
    }
};

// Asks for the client's links until it lists `expected`.
bool linked(LaunchedProcess *p, const std::string &expected)
{
    for (int i = 0; i < kWaitMs / 100; ++i) {
        const size_t from = p->output().size();
        p->send("links\n");
        usleep(100000);
        if (p->output().find(expected + "\n", from) != std::string::npos)
            return true;
    }
    return false;
}

// Sends `command` from the viewer, then a chat mark; true once the sharer
// has the mark, so the command's records have been handled before it.
bool handled(LaunchedProcess *viewer, LaunchedProcess *sharer, const std::string &command,
             const std::string &mark)
{
    viewer->send(command + "\nchat " + mark + "\n");
    return sharer->waitForText(q(mark), kWaitMs);
}

} // namespace

TEST_F(SharingProcess, DesktopReachesTheViewerAndOnlyTheHolderControlsIt)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        CHECK(startServer(launcher, &error), error);
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--role", "4"}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        CHECK(ann && bob, error);
        ann->send("call " + q(kBob) + "\n");
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn), kWaitMs), bob->output());
        CHECK(ann->waitForText("event event_new_participant " + q(kBob), kWaitMs), ann->output());
        CHECK(linked(ann, "links 1 " + q(kBob)) && linked(bob, "links 1 " + q(kAnn)), "no direct link");

        ann->send("share\n");
        CHECK(ann->waitForText("sharing the desktop", kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_recvAppShare true", kWaitMs), bob->output());
        CHECK(bob->waitForText("event appshare picture ", kWaitMs), bob->output());

        // A key press (Qt::Key_A with its text) before any grant, then granted.
        CHECK(handled(bob, ann, "input 2 65 97", "before-the-grant"), ann->output());
        ann->send("control " + q(kBob) + " on\n");
        CHECK(bob->waitForText("event event_ctrlAppShare true", kWaitMs), bob->output());
        CHECK(count(ann->output(), "event appshare input") == 0, "input before the grant:\n" + ann->output());
        bob->send("input 2 65 97\n");
        CHECK(ann->waitForText("event appshare input text 97 down", kWaitMs), ann->output());

        ann->send("control " + q(kBob) + " off\n");
        CHECK(bob->waitForText("event event_ctrlAppShare false", kWaitMs), bob->output());
        CHECK(handled(bob, ann, "input 2 66 98", "after-the-withdrawal"), ann->output());
        CHECK(count(ann->output(), "event appshare input") == 1, "input after the withdrawal:\n" + ann->output());

        ann->send("unshare\n");
        CHECK(bob->waitForText("event appshare hidden", kWaitMs), bob->output());
        CHECK(bob->waitForText("event event_recvAppShare false", kWaitMs), bob->output());
        return "";
    });
    EXPECT_EQ(result, "");
}
