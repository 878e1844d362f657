// Two headless clients in a conference through the local server, on
// loopback (same public address): with "use P2P" 1 they open a direct link
// and nothing for the other member passes the server any more; once the
// link is dropped the server relays again. The speech is counted where it lands, in the
// receiver's audio stand-in. With "use P2P" 0 everything is relayed.

#include "tests/support/ProcessFixture.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";

// Relayed types this test follows: 128 chat, 18 speech, 6 quality, 24 hand
// (each sent to a member directly where a link exists), 35 the link offer
// (before any link).
const std::vector<int> kTypes = {128, 18, 6, 24, 35};

class PeerLinkProcess : public ServerProcessTest
{
protected:
    PeerLinkProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "local port", false) {}

    void SetUp() override
    {
        ServerProcessTest::SetUp();
        log = work + "/server.log";
    }

    LaunchSpec clientSpec(const std::string &name, int ipPort, int useP2P, const char *answer, int statusMs) const
    {
        return ServerProcessTest::clientSpec(
            name, ipPort, {"--use-p2p", std::to_string(useP2P), "--answer", answer, "--status-ms", std::to_string(statusMs)});
    }

    // Waits until `text` appears in the output after offset `from`; returns
    // the offset after it, or npos.
    static size_t waitAfter(LaunchedProcess *p, const std::string &text, size_t from, int ms = 15000)
    {
        for (int waited = 0; waited <= ms; waited += 20) {
            const size_t at = p->output().find(text, from);
            if (at != std::string::npos)
                return at + text.size();
            usleep(20000);
        }
        return std::string::npos;
    }

    // Sends `command` until the client answers with the line `expected`.
    static bool answerBecomes(LaunchedProcess *p, const std::string &command, const std::string &expected,
                              int ms = 15000)
    {
        for (int waited = 0; waited <= ms; waited += 200) {
            const size_t from = p->output().size();
            p->send(command + "\n");
            p->send("echo end of answer\n");
            const size_t end = waitAfter(p, "end of answer", from, 2000);
            if (end != std::string::npos && p->output().substr(from, end - from).find(expected + "\n") != std::string::npos)
                return true;
            usleep(200000);
        }
        return false;
    }
    // Sends `command` until the client answers with a line `prefix` N, N >= least.
    static bool answerReaches(LaunchedProcess *p, const std::string &command, const std::string &prefix, long least,
                              int ms = 15000)
    {
        for (int waited = 0; waited <= ms; waited += 200) {
            const size_t from = p->output().size();
            p->send(command + "\n");
            p->send("echo end of answer\n");
            const size_t end = waitAfter(p, "end of answer", from, 2000);
            const size_t at = end == std::string::npos ? end : p->output().find(prefix, from);
            if (at != std::string::npos && at < end && std::atol(p->output().c_str() + at + prefix.size()) >= least)
                return true;
            usleep(200000);
        }
        return false;
    }
    static bool linksBecome(LaunchedProcess *p, const std::string &expected, int ms = 15000)
    {
        return answerBecomes(p, "links", expected, ms);
    }

    // The server's relay counts of kTypes, read after a fresh query.
    std::map<int, long> relays(LaunchedProcess *server) const
    {
        auto lines = [this] {
            int n = 0;
            std::istringstream in(readFile(log));
            for (std::string l; std::getline(in, l);)
                n += l.find("\"event\":\"relays\"") != std::string::npos;
            return n;
        };
        const int before = lines();
        std::string cmd = "relays";
        for (int t : kTypes)
            cmd += " " + std::to_string(t);
        server->send(cmd + "\n");
        for (int i = 0; i < 250 && lines() < before + int(kTypes.size()); ++i)
            usleep(20000);
        std::map<int, long> counts;
        std::istringstream in(readFile(log));
        for (std::string l; std::getline(in, l);) {
            if (l.find("\"event\":\"relays\"") == std::string::npos)
                continue;
            const size_t t = l.find("\"type\":"), c = l.find("\"count\":");
            if (t != std::string::npos && c != std::string::npos)
                counts[std::atoi(l.c_str() + t + 7)] = std::atol(l.c_str() + c + 8);
        }
        return counts;
    }

    // Ann calls Bob, who accepts; both see the other join.
    std::string conference(Launcher &launcher, int useP2P, LaunchedProcess **server, LaunchedProcess **ann,
                           LaunchedProcess **bob, int statusMs = 0)
    {
        std::string error;
        *server = launcher.start(serverSpec(log), &error);
        CHECK(*server, "server: " + error);
        *bob = launcher.start(clientSpec(kBob, 7000, useP2P, "accept", statusMs), &error);
        CHECK(*bob, error);
        *ann = launcher.start(clientSpec(kAnn, 6000, useP2P, "ask", statusMs), &error);
        CHECK(*ann, error);
        CHECK((*ann)->waitForText("event event_server_connection 1", 15000), "Ann:\n" + (*ann)->output());
        CHECK((*bob)->waitForText("event event_server_connection 1", 15000), "Bob:\n" + (*bob)->output());
        (*ann)->send("call \"" + kBob + "\"\n");
        CHECK(waitAfter(*ann, "event event_new_participant \"" + kBob + "\"", 0) != std::string::npos,
              "Ann:\n" + (*ann)->output());
        CHECK(waitAfter(*bob, "event event_new_participant \"" + kAnn + "\"", 0) != std::string::npos,
              "Bob:\n" + (*bob)->output());
        return "";
    }

    std::string log;
};

std::string describe(const std::map<int, long> &m)
{
    std::string s;
    for (const auto &kv : m)
        s += std::to_string(kv.first) + ":" + std::to_string(kv.second) + " ";
    return s;
}

TEST_F(PeerLinkProcess, LinkedMembersBypassTheServerUntilTheLinkDrops)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *ann = nullptr, *bob = nullptr;
        const std::string setUp = conference(launcher, 1, &server, &ann, &bob);
        CHECK(setUp.empty(), setUp);
        // Bob took Ann's call, so Bob offers the link and Ann connects.
        CHECK(linksBecome(ann, "links 1 \"" + kBob + "\""), "Ann's links:\n" + ann->output());
        CHECK(linksBecome(bob, "links 1 \"" + kAnn + "\""), "Bob's links:\n" + bob->output());
        const auto linked = relays(server);
        CHECK(linked.at(35) == 1, "one offer: " + describe(linked));

        size_t annFrom = ann->output().size(), bobFrom = bob->output().size();
        ann->send("chat over the link\nspeech 20\nquality 3\nhand up\n");
        bob->send("chat back over the link\n");
        CHECK(waitAfter(bob, "\"over the link\"", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(waitAfter(bob, "event event_conn_quality", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(waitAfter(bob, "event event_handraise", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(waitAfter(ann, "\"back over the link\"", annFrom) != std::string::npos, "Ann:\n" + ann->output());
        // The speech arrived, though none of it passed the server.
        CHECK(answerBecomes(bob, "audiobytes", "audiobytes \"" + kAnn + "\" 800"), "Bob's audio:\n" + bob->output());
        // Nothing passed the server, the hand included: a linked member's
        // messages are taken from its link alone.
        const auto during = relays(server);
        for (int t : {128, 18, 6, 24})
            CHECK(during.at(t) == linked.at(t), "relayed over a link: " + describe(during));

        ann->send("droplink \"" + kBob + "\"\n");
        CHECK(linksBecome(ann, "links 0"), "Ann after the drop:\n" + ann->output());
        CHECK(linksBecome(bob, "links 0"), "Bob after the drop:\n" + bob->output());
        bobFrom = bob->output().size();
        ann->send("chat through the server again\nspeech 5\nquality 2\n");
        CHECK(waitAfter(bob, "\"through the server again\"", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(waitAfter(bob, "event event_conn_quality", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(answerBecomes(bob, "audiobytes", "audiobytes \"" + kAnn + "\" 1000"), "Bob's audio:\n" + bob->output());
        const auto after = relays(server);
        CHECK(after.at(128) == during.at(128) + 1 && after.at(6) == during.at(6) + 1,
              "relayed after the drop: " + describe(after));
        // Speech goes unreliably when the round trip is long; here it is short.
        CHECK(after.at(18) == during.at(18) + 5, "speech after the drop: " + describe(after));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// The server goes away and comes back while Bob talks to Ann over their
// link: Ann's session logs in again although the link's traffic keeps
// arriving during its attempts, and the link stays.
TEST_F(PeerLinkProcess, SessionLogsInAgainWhileTheLinkCarriesSpeech)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *ann = nullptr, *bob = nullptr;
        const std::string setUp = conference(launcher, 1, &server, &ann, &bob, 1000);
        CHECK(setUp.empty(), setUp);
        CHECK(linksBecome(ann, "links 1 \"" + kBob + "\""), "Ann's links:\n" + ann->output());
        bob->send("speech 500 40\n");
        CHECK(answerReaches(ann, "audiobytes", "audiobytes \"" + kBob + "\" ", 400), "Ann's audio:\n" + ann->output());
        server->kill();
        const size_t lost = waitAfter(ann, "event event_server_connection 0", 0);
        CHECK(lost != std::string::npos, "Ann did not notice:\n" + ann->output());
        std::string error;
        server = launcher.start(serverSpec(work + "/second.log"), &error);
        CHECK(server, "second server: " + error);
        CHECK(waitAfter(ann, "event event_server_connection 1", lost, 10000) != std::string::npos,
              "Ann did not log in again:\n" + ann->output());
        CHECK(linksBecome(ann, "links 1 \"" + kBob + "\"", 0), "Ann's link after the restart:\n" + ann->output());
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST_F(PeerLinkProcess, WithoutPeerToPeerEverythingIsRelayed)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *ann = nullptr, *bob = nullptr;
        const std::string setUp = conference(launcher, 0, &server, &ann, &bob);
        CHECK(setUp.empty(), setUp);
        // The offer goes out once both are in; on a slow machine it may
        // reach the server after the set-up returns.
        auto before = relays(server);
        for (int i = 0; i < 50 && before.at(35) < 1; ++i) {
            usleep(200 * 1000);
            before = relays(server);
        }
        CHECK(before.at(35) == 1, "the offer is still made: " + describe(before));
        const size_t bobFrom = bob->output().size();
        ann->send("chat relayed\nspeech 7\nquality 1\n");
        CHECK(waitAfter(bob, "\"relayed\"", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(waitAfter(bob, "event event_conn_quality", bobFrom) != std::string::npos, "Bob:\n" + bob->output());
        CHECK(answerBecomes(bob, "audiobytes", "audiobytes \"" + kAnn + "\" 280"), "Bob's audio:\n" + bob->output());
        CHECK(linksBecome(ann, "links 0", 0) && linksBecome(bob, "links 0", 0), "a link was made");
        const auto after = relays(server);
        CHECK(after.at(128) == before.at(128) + 1 && after.at(18) == before.at(18) + 7
                  && after.at(6) == before.at(6) + 1,
              "relayed: " + describe(after));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
