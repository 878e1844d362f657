// Two headless clients through the local conference server, each its own
// process in a network namespace: the sharer's desktop reaches the viewer,
// the viewer's input is replayed only while it holds control, and ending the
// share hides the viewer's view.

#include "tests/support/Launcher.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
constexpr int kWaitMs = 20000;

std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

size_t count(const std::string &output, const std::string &text)
{
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

#define CHECK(cond, text)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            return std::string(text);                                                              \
    } while (0)

} // namespace

TEST(SharingProcess, DesktopReachesTheViewerAndOnlyTheHolderControlsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the server's port 443 needs root";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display to share";
    const std::string client = std::string(BREVONIX_BINARY_DIR) + "/tools/brevoclient/brevoclient";
    const std::string serverBin = std::string(BREVONIX_BINARY_DIR) + "/tools/confserver/confserver";
    if (access(client.c_str(), X_OK) != 0 || access(serverBin.c_str(), X_OK) != 0)
        GTEST_SKIP() << "brevoclient or confserver not built";
    TestKeyFile key;
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        LaunchSpec server{"confserver", serverBin, {"--bind", "127.0.0.1", "--key-file", key.path()}, {},
                          "\"event\":\"ready\""};
        server.withInput = true;
        CHECK(launcher.start(server, &error), error);
        auto start = [&](const std::string &name, int port, const std::vector<std::string> &extra) {
            std::vector<std::string> args{"--server", "127.0.0.1", "--name", name, "--ip-port", std::to_string(port)};
            args.insert(args.end(), extra.begin(), extra.end());
            LaunchSpec spec{name, client, args, {{"BREVONIX_PAYLOAD_KEY_FILE", key.path()}},
                            "event event_server_connection 1"};
            spec.withInput = true;
            return launcher.start(spec, &error);
        };
        LaunchedProcess *ann = start(kAnn, 6000, {"--role", "4"});
        LaunchedProcess *bob = start(kBob, 7000, {"--answer", "accept"});
        CHECK(ann && bob, error);
        ann->send("call " + q(kBob) + "\n");
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn), kWaitMs), bob->output());

        ann->send("share\n");
        CHECK(ann->waitForText("sharing the desktop", kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_recvAppShare true", kWaitMs), bob->output());
        CHECK(bob->waitForText("event appshare picture 1920 1080", kWaitMs), bob->output());

        // A key press (Qt::Key_A with its text) before any grant, then granted.
        bob->send("input 2 65 97\n");
        usleep(1500000); // it has arrived meanwhile
        ann->send("control " + q(kBob) + " on\n");
        CHECK(bob->waitForText("event event_ctrlAppShare true", kWaitMs), bob->output());
        CHECK(count(ann->output(), "event appshare input") == 0, "input before the grant:\n" + ann->output());
        bob->send("input 2 65 97\n");
        CHECK(ann->waitForText("event appshare input text 97 down", kWaitMs), ann->output());

        ann->send("control " + q(kBob) + " off\n");
        CHECK(bob->waitForText("event event_ctrlAppShare false", kWaitMs), bob->output());
        bob->send("input 2 66 98\n");
        usleep(1500000);
        ann->send("unshare\n");
        CHECK(bob->waitForText("event appshare hidden", kWaitMs), bob->output());
        CHECK(bob->waitForText("event event_recvAppShare false", kWaitMs), bob->output());
        CHECK(count(ann->output(), "event appshare input") == 1, "input after the withdrawal:\n" + ann->output());
        return "";
    });
    EXPECT_EQ(result, "");
}
