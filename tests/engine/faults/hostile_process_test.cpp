// A hostile member in a real conference of two clients: for 60 s it sends
// every message type with payloads cut from the fuzzers' corpora and
// mutated, with lengths and words that may not fit, through the server and
// over the direct link one of the clients offers it. The clients neither
// crash nor hang, keep each other as members, keep chatting, and write
// nothing outside their receive folders.

#include "FaultFixture.h"

#include <cstdlib>

using namespace faults;

namespace {

const std::string kHostile = "Hostile Member/hostile@example.org";

// Through the local server as it is and through the same server relaying
// everything as sent (any word 4, any name, the server's own types).
class HostileProcess : public FaultProcess, public ::testing::WithParamInterface<bool>
{
};

std::vector<std::string> corpusArgs()
{
    std::vector<std::string> args;
    for (const char *dir : {"tests/engine/messages/corpus", "tests/engine/operations/corpus", "tests/engine/calls/corpus",
                            "tests/engine/peerlink/corpus", "tests/AppShare/corpus", "tests/audio/corpus",
                            "tests/src/VEXALibStatic/comp_lib/decoder/corpus"})
        args.insert(args.end(), {"--corpus", std::string(BREVONIX_SOURCE_DIR) + "/" + dir});
    // What the fuzzers grew, where a sanitizer build kept it.
    if (const char *grown = std::getenv("BREVONIX_HOSTILE_CORPUS"))
        args.insert(args.end(), {"--corpus", grown});
    return args;
}

TEST_P(HostileProcess, MutatedMessagesOfEveryTypeBreakNothing)
{
    const std::vector<std::string> serverArgs =
        GetParam() ? std::vector<std::string>{"--relay-unchecked"} : std::vector<std::string>{};
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr;
        CHECK(startNetwork(launcher, false, &server, nullptr, serverArgs).empty(), "network");
        std::string error;
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--answer", "accept"}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        CHECK(ann && bob, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");

        const std::string mark = "escape" + std::to_string(getpid());
        std::vector<std::string> args{"--key-file", key.path(), "--members", "1", "--names", kHostile, "--call", kAnn,
                                      "--video", "off", "--speech", "off", "--hostile-ms", "60000", "--direct",
                                      "--mark", mark, "--run-ms", "62000", "--report-ms", "0"};
        // A member may end the others' conference by the rules: a removal
        // order after claiming moderator rights. Through the unchecking
        // server a removal by the server (46) naming a member cannot be told
        // from the server's own either (the README's stated limit).
        args.insert(args.end(), {"--hostile-skip", GetParam() ? "8,17,46" : "8,17"});
        const std::vector<std::string> corpus = corpusArgs();
        args.insert(args.end(), corpus.begin(), corpus.end());
        LaunchSpec spec{"hostile", std::string(BREVONIX_BINARY_DIR) + "/tools/swarm/brevoswarm", args, {}, "ready"};
        LaunchedProcess *hostile = launcher.start(spec, &error);
        CHECK(hostile, error);
        CHECK(hostile->waitForText("joined ", kWaitMs), hostile->output());
        ann->send(chats("ab", 50, 1000));
        bob->send(chats("ba", 50, 1000));
        CHECK(hostile->waitForText("hostile done", 120000), hostile->output().substr(0, 4000));
        CHECK(hostile->waitForText("stopped", kWaitMs), "the hostile member did not end");
        const std::string report = hostile->output();
        std::printf("%s", report.substr(report.find("hostile done")).c_str());
        std::printf("direct link made %d, lost %d\n", countOf(report, "direct link \""),
                    countOf(report, "direct link lost"));
        std::fflush(stdout);

        for (LaunchedProcess *p : {ann, bob}) {
            CHECK(p->running(), p->name() + " ended: " + p->output().substr(p->output().size() > 3000 ? p->output().size() - 3000 : 0));
            p->send("echo alive\nmembers\n");
            CHECK(p->waitForText("alive", 15000), p->name() + " does not answer");
            CHECK(countOf(p->output(), "event event_hangup") == 0, p->name() + " left the conference");
        }
        CHECK(waitUntil([&] { return countOf(ann->output(), "members ") > 0 && countOf(bob->output(), "members ") > 0; },
                        15000),
              "no member lists");
        CHECK(ann->output().find(q(kBob), ann->output().rfind("members ")) != std::string::npos, "Ann lost Bob");
        CHECK(bob->output().find(q(kAnn), bob->output().rfind("members ")) != std::string::npos, "Bob lost Ann");
        CHECK(exactlyOnce(bob, "ab", 50, kWaitMs).empty(), "Ann's chat");
        CHECK(exactlyOnce(ann, "ba", 50, kWaitMs).empty(), "Bob's chat");
        // Nothing with the mark outside the receive folders.
        const std::string found = work + "/escapes.txt";
        std::system(("find /tmp " + std::string(BREVONIX_BINARY_DIR) + " -name '*" + mark + "*' -not -path '" + recvDir(kAnn) + "/*' -not -path '"
                     + recvDir(kBob) + "/*' > " + found + " 2>/dev/null").c_str());
        CHECK(readFile(found).empty(), "written outside the receive folders: " + readFile(found));
        return "";
    }));
}

INSTANTIATE_TEST_SUITE_P(ServerModes, HostileProcess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Unchecked" : "Checking"; });

} // namespace
