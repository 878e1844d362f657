// What a hostile member can make a victim spend, through the local
// conference server: member entries of members nobody has, video in a
// member's name, and files nobody asked for. Each scenario runs in a network
// namespace of its own; the victim is a headless client.

#include "HostileFixture.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace hostiletest;

namespace {

// Threads and resident memory of a process, from /proc.
struct Cost {
    int threads = -1;
    long rssKb = -1;
};

Cost costOf(int pid)
{
    Cost c;
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string key;
    while (in >> key) {
        if (key == "Threads:")
            in >> c.threads;
        else if (key == "VmRSS:")
            in >> c.rssKb;
    }
    return c;
}

// Processor time the process has used, in clock ticks.
long cpuTicks(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            user = std::atol(field.c_str());
        if (i == 15)
            system = std::atol(field.c_str());
    }
    return user + system;
}

// The headless client with the real decoder sessions.
const std::vector<std::string> kRealVideo = {"--video", "synthetic", "--use-p2p", "0"};

std::string costText(const Cost &c)
{
    return std::to_string(c.threads) + " threads, " + std::to_string(c.rssKb / 1024) + " MiB";
}

// Through both kinds of server: the local one as it is, and the one that
// relays everything as sent.
class CostAttacks : public ServerProcessTest, public ::testing::WithParamInterface<ServerMode>
{
protected:
    CostAttacks() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    void scenario(const std::function<std::string(Launcher &)> &body)
    {
        const std::string result = inNetworkNamespace([&]() -> std::string {
            Launcher launcher;
            std::string error;
            CHECK(launcher.start(serverSpec(work + "/server.log", serverArgs(GetParam())), &error), "server: " + error);
            return body(launcher);
        });
        if (result.rfind("skip", 0) == 0)
            GTEST_SKIP() << result;
        EXPECT_EQ(result, "");
    }

    // Ann (a headless client with `annArgs`) in a conference with the hostile
    // Mal, then `body`; `first` runs before either starts.
    using Body = std::function<std::string(LaunchedProcess *ann, LaunchedProcess *mal)>;
    void withAnnAndMal(const std::vector<std::string> &annArgs, const Body &body,
                       const std::function<std::string()> &first = {})
    {
        scenario([&](Launcher &l) -> std::string {
            if (first) {
                const std::string ready = first();
                if (!ready.empty())
                    return ready;
            }
            LaunchSpec spec = clientSpec(kAnn, 6000, annArgs);
            spec.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
            std::string error;
            LaunchedProcess *ann = l.start(spec, &error);
            CHECK(ann, "Ann: " + error);
            LaunchedProcess *mal = l.start(hostileSpec(key, true), &error);
            CHECK(mal, "Mal: " + error);
            ann->send("call " + q(kMal) + "\n");
            CHECK(ann->waitForText("event event_new_participant " + q(kMal), kWaitMs), ann->output());
            return body(ann, mal);
        });
    }

    // True once Ann's member list reads `expected` ("members N ...").
    static bool membersRead(LaunchedProcess *ann, const std::string &expected, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 500) {
            const size_t from = ann->output().size();
            ann->send("members\n");
            usleep(500000);
            if (ann->output().find(expected, from) != std::string::npos)
                return true;
        }
        return false;
    }
};

// Ninety member entries of members nobody has (from a member, as the
// conference lets a member announce newcomers) add no thread and almost no
// memory; once they have stayed silent for a while and the server does not
// know them, they are dropped and the table is free again.
TEST_P(CostAttacks, FakeMemberEntriesCostNothingAndSilentOnesAreDropped)
{
    withAnnAndMal(kRealVideo, [&](LaunchedProcess *ann, LaunchedProcess *mal) -> std::string {
        const Cost before = costOf(ann->pid());
        CHECK(attackHandled(mal, ann, kAnn, "fake-members " + q(kAnn) + " 90"), ann->output());
        CHECK(membersRead(ann, "members 91 ", kWaitMs), ann->output());
        const Cost flooded = costOf(ann->pid());
        // Reported, not judged: the machine's load makes it noisy.
        const long ticks = cpuTicks(ann->pid());
        usleep(2000000);
        const double share = double(cpuTicks(ann->pid()) - ticks) / double(sysconf(_SC_CLK_TCK)) / 2.0;
        std::printf("[ cost     ] before %s, with 90 fake members %s, %.0f %% of a core\n", costText(before).c_str(),
                    costText(flooded).c_str(), share * 100);
        std::fflush(stdout);
        CHECK(flooded.threads <= before.threads + 2, costText(before) + " -> " + costText(flooded));
        CHECK(flooded.rssKb - before.rssKb < 32 * 1024, costText(before) + " -> " + costText(flooded));
        // Silent and unknown to the server: gone, Mal stays.
        CHECK(membersRead(ann, "members 1 " + q(kMal), 45000), ann->output());
        CHECK(countOf(ann->output(), "event event_leave_conference \"Fake ") == 90, ann->output());
        return "";
    });
}

// A member's video starts its decoder session and thread; when the video
// stops, both go again. Through the unchecking server the video may come in
// the name of a member nobody has, announced just before.
TEST_P(CostAttacks, ADecoderSessionLastsAsLongAsTheVideo)
{
    withAnnAndMal(kRealVideo, [&](LaunchedProcess *ann, LaunchedProcess *mal) -> std::string {
        const Cost before = costOf(ann->pid());
        std::string as = kMal;
        if (GetParam() == ServerMode::Unchecked) {
            CHECK(attackHandled(mal, ann, kAnn, "fake-members " + q(kAnn) + " 1"), ann->output());
            as = "Fake 1/fake1@example.invalid";
        }
        // Video travels on a channel of its own: no marker tells when it is in.
        mal->send("attack video-as " + q(kAnn) + " " + q(as) + " 5\n");
        Cost during = before;
        for (int waited = 0; waited < kWaitMs && during.threads <= before.threads; waited += 50) {
            usleep(50000);
            during = costOf(ann->pid());
        }
        CHECK(during.threads > before.threads, costText(before) + " -> " + costText(during));
        bool ended = false;
        for (int waited = 0; waited < 30000 && !ended; waited += 500) {
            usleep(500000);
            ended = costOf(ann->pid()).threads <= before.threads;
        }
        CHECK(ended, costText(before) + " -> " + costText(during) + " -> " + costText(costOf(ann->pid())));
        return "";
    });
}

// Files nobody asked for: one at a time however many are announced, and none
// that would leave the disk without its reserve (the received folder is a
// 64 MiB file system here, so the reserve is 5 % of it).
TEST_P(CostAttacks, UnaskedFilesComeOneAtATimeAndNeverFillTheDisk)
{
    const std::string folder = work + "/received";
    const auto smallDisk = [&]() -> std::string {
        CHECK(mkdir(folder.c_str(), 0700) == 0, "mkdir");
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64m") != 0)
            return "skip: no tmpfs of our own";
        return "";
    };
    withAnnAndMal({"--recv-dir", folder}, [&](LaunchedProcess *ann, LaunchedProcess *mal) -> std::string {
        const auto refusedSpace = [&] { return countOf(ann->output(), "file refused space"); };
        CHECK(attackHandled(mal, ann, kAnn, "files " + q(kAnn) + " 1 2147483647 0"), ann->output());
        CHECK(attackHandled(mal, ann, kAnn, "files " + q(kAnn) + " 1 " + std::to_string(62 << 20) + " 0"),
              ann->output());
        CHECK(refusedSpace() == 2, "a file that fills the disk was taken:\n" + ann->output());
        CHECK(!has(ann->output(), "file receiving"), ann->output());
        // A small one is written.
        CHECK(attackHandled(mal, ann, kAnn, "files " + q(kAnn) + " 1 4"), ann->output());
        CHECK(ann->waitForText("file received", kWaitMs), ann->output());
        // Twenty announced at once: the first is received, the others refused.
        const int receiving = countOf(ann->output(), "file receiving");
        CHECK(attackHandled(mal, ann, kAnn, "files " + q(kAnn) + " 20 100 0"), ann->output());
        CHECK(countOf(ann->output(), "file receiving") == receiving + 1, ann->output());
        CHECK(countOf(ann->output(), "file refused busy") == 19, ann->output());
        return "";
    }, smallDisk);
}

// A file name and a sender's name full of markup show as typed in the
// front's received-file window: no huge red warning, no picture.
TEST_P(CostAttacks, MarkupInAReceivedFilesNamesStaysText)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchSpec spec = clientSpec(kAnn, 6000, {"--role", "3", "--auto-accept", "0", "--save-dir", work});
        spec.program = std::string(BREVONIX_BINARY_DIR) + "/tests/front/frontpeer";
        spec.readyText = "signal isConnected 1";
        spec.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
        std::string error;
        LaunchedProcess *ann = l.start(spec, &error);
        CHECK(ann, "Ann: " + error);
        const std::string marked = "<b>Mal<img src=x.png></b> Ice/mal@example.org";
        LaunchSpec hostile = hostileSpec(key, true);
        hostile.args[3] = marked;
        LaunchedProcess *mal = l.start(hostile, &error);
        CHECK(mal, "Mal: " + error);
        ann->send("call " + q(marked) + "\n");
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        const std::string name = "<font size=7 color=red>VIRUS FOUND.txt";
        mal->send("attack file-name " + q(kAnn) + " " + q(name) + "\n");
        CHECK(ann->waitForText("file window 4/4 open=1 shown=1 ", kWaitMs), ann->output());
        CHECK(has(ann->output(), "receive:\\t" + name + "\\nfrom:\\t<b>Mal<img src=x.png></b> Ice\"\n"),
              ann->output());
        CHECK(!has(ann->output(), "as=rich"), "drawn as markup:\n" + ann->output());
        return "";
    });
}

INSTANTIATE_TEST_SUITE_P(BothServers, CostAttacks, ::testing::Values(ServerMode::Checking, ServerMode::Unchecked),
                         modeName);

} // namespace
