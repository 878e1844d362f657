// The attacks of tools/hostile against real clients through the local
// conference server, each in a network namespace of its own: the headless
// client (brevoclient) where the engine decides, the front without views
// (frontpeer) where the front does. Each test shows the attack refused, or,
// where the protocol gives this client no way to tell, what remains.

#include "HostileFixture.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace hostiletest;

namespace {

class Attacks : public ServerProcessTest, public ::testing::WithParamInterface<ServerMode>
{
protected:
    Attacks() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    void SetUp() override
    {
        ServerProcessTest::SetUp();
        hostileBin = std::string(BREVONIX_BINARY_DIR) + "/tools/hostile/hostile";
        frontBin = std::string(BREVONIX_BINARY_DIR) + "/tests/front/frontpeer";
    }

    // Every scenario: in a network namespace of its own, skipped where none can be made.
    void scenario(const std::function<std::string(Launcher &)> &body)
    {
        const std::string result = inNetworkNamespace([&]() -> std::string {
            Launcher launcher;
            std::string error;
            server = launcher.start(serverSpec(work + "/server.log", serverArgs(GetParam())), &error);
            CHECK(server, "server: " + error);
            return body(launcher);
        });
        if (result.rfind("skip", 0) == 0)
            GTEST_SKIP() << result;
        EXPECT_EQ(result, "");
    }

    LaunchedProcess *client(Launcher &l, const std::string &name, int ipPort, std::vector<std::string> extra = {})
    {
        std::string error;
        LaunchedProcess *p = l.start(clientSpec(name, ipPort, extra), &error);
        if (!p)
            ADD_FAILURE() << error;
        return p;
    }
    LaunchedProcess *front(Launcher &l, const std::string &name, int ipPort, bool autoAccept)
    {
        LaunchSpec spec = clientSpec(name, ipPort, {"--role", "3", "--auto-accept", autoAccept ? "1" : "0",
                                                    "--save-dir", work + "/" + std::to_string(ipPort)});
        spec.program = frontBin;
        spec.readyText = "signal isConnected 1";
        spec.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
        std::string error;
        LaunchedProcess *p = l.start(spec, &error);
        if (!p)
            ADD_FAILURE() << error;
        return p;
    }
    LaunchedProcess *hostile(Launcher &l, bool accept = false)
    {
        std::string error;
        LaunchedProcess *p = l.start(hostileSpec(key, accept), &error);
        if (!p)
            ADD_FAILURE() << error;
        return p;
    }

    // `caller` calls `callee` (a headless client or a front, both take
    // "call NAME"); true once both list the other.
    static bool conference(LaunchedProcess *caller, const std::string &callerName, LaunchedProcess *callee,
                           const std::string &calleeName, const std::string &joined = "event event_new_participant ")
    {
        caller->send("call " + q(calleeName) + "\n");
        return caller->waitForText(joined + q(calleeName), kWaitMs)
               && callee->waitForText(joined + q(callerName), kWaitMs);
    }

    // Ann and Bob (headless; Bob accepts) in a conference that Ann called,
    // and the stranger Mal; with `linked` their direct link is up. "" or
    // what failed.
    std::string annBobAndMal(Launcher &l, bool linkedPair, LaunchedProcess **ann, LaunchedProcess **bob,
                             LaunchedProcess **mal)
    {
        const std::string p2p = linkedPair ? "1" : "0";
        *ann = client(l, kAnn, 6000, {"--use-p2p", p2p});
        *bob = client(l, kBob, 7000, {"--answer", "accept", "--use-p2p", p2p});
        *mal = hostile(l);
        CHECK(*ann && *bob && *mal, "start");
        CHECK(conference(*ann, kAnn, *bob, kBob), "conference:\n" + (*ann)->output() + (*bob)->output());
        CHECK(!linkedPair || linked(*ann, "links 1 " + q(kBob)), "no direct link:\n" + (*ann)->output());
        return "";
    }

    // A front's participant rows as it prints them: " NUM/AUDIO/VIDEO" each.
    static std::string rows(LaunchedProcess *front)
    {
        const int asked = countOf(front->output(), "done participants");
        front->send("participants\n");
        if (!waitForCount(*front, "done participants", asked + 1, kWaitMs))
            return "";
        const std::string out = front->output();
        const size_t at = out.rfind("\nparticipants ");
        return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }

    LaunchedProcess *server = nullptr;
    std::string hostileBin, frontBin;
};

// A stranger names itself in a member entry. Listed (kind 3) after the
// partner of the victim's own call has spoken, it is refused: nobody enters,
// nobody is told, no link is offered. Announced (kind 0) between members
// without direct links, the checking server drops it (no entry names its
// sender); the unchecking one passes it and the victim cannot tell who
// announced it: it enters there alone (the stated limit). Its own entry opens
// no window for moderator notices, so its removal order is refused.
TEST_P(Attacks, MemberEntryNeedsTheClientsOwnBacking)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann, *bob, *mal;
        const std::string setUp = annBobAndMal(l, false, &ann, &bob, &mal);
        CHECK(setUp.empty(), setUp);
        // The caller's first control message ends its list at the callee.
        ann->send("quality 3\n");
        CHECK(bob->waitForText("event event_conn_quality", kWaitMs), bob->output());
        CHECK(attackHandled(mal, bob, kBob, "member-entry " + q(kBob) + " 3"), bob->output());
        CHECK(!has(bob->output(), "event event_new_participant " + q(kMal)), bob->output());
        CHECK(attackHandled(mal, bob, kBob, "member-entry " + q(kBob) + " 0"), bob->output());
        const bool entered = has(bob->output(), "event event_new_participant " + q(kMal) + " 0");
        CHECK(entered == (GetParam() == ServerMode::Unchecked), "the stated limit:\n" + bob->output());
        CHECK(attackHandled(mal, bob, kBob, "moderator-removal " + q(kBob)), bob->output());
        CHECK(!has(bob->output(), "event event_hangup"), "removed by its own entry:\n" + bob->output());
        // Nothing of it spreads: Ann hears of no Mal, Mal gets no link offer.
        ann->send("members\n");
        CHECK(ann->waitForText("members 1 " + q(kBob), kWaitMs), ann->output());
        mal->send("echo end\n");
        CHECK(mal->waitForText("\nend\n", kWaitMs), mal->output());
        CHECK(!has(mal->output(), "type 35 "), mal->output());
        return "";
    });
}

// Where every member has a direct link to the victim, a relayed announcement
// cannot be a member's: a stranger's own entry is refused through either
// server, and so are its notice and removal order.
TEST_P(Attacks, AStrangersEntryNeverJoinsAConferenceOfLinkedMembers)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann, *bob, *mal;
        const std::string setUp = annBobAndMal(l, true, &ann, &bob, &mal);
        CHECK(setUp.empty(), setUp);
        CHECK(attackHandled(mal, ann, kAnn, "member-entry " + q(kAnn) + " 0"), ann->output());
        CHECK(!has(ann->output(), "event event_new_participant " + q(kMal)), "joined:\n" + ann->output());
        CHECK(attackHandled(mal, ann, kAnn, "moderator-removal " + q(kAnn)), ann->output());
        CHECK(!has(ann->output(), "event event_hangup"), "removed:\n" + ann->output());
        return "";
    });
}

// An offer in a linked member's name that places the member at the
// stranger's own host: the victim connects nowhere and keeps the member's
// link and its conference.
TEST_P(Attacks, AnOfferInAMembersNameTakesNoLink)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann, *bob, *mal;
        const std::string setUp = annBobAndMal(l, true, &ann, &bob, &mal);
        CHECK(setUp.empty(), setUp);
        CHECK(attackHandled(mal, ann, kAnn, "offer-takeover " + q(kAnn) + " " + q(kBob)), ann->output());
        CHECK(mal->waitForText("attack offer-takeover: no connection", kWaitMs), "taken over:\n" + mal->output());
        CHECK(linked(ann, "links 1 " + q(kBob)), "Bob's link lost:\n" + ann->output());
        CHECK(!has(ann->output(), "taken over") && !has(ann->output(), "event event_hangup"), ann->output());
        return "";
    });
}

// Offers in a member's name that place it at another address make the
// victim send nothing there.
TEST_P(Attacks, OffersInAMembersNameAimTheClientsPortNowhere)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = client(l, kAnn, 6000, {"--use-p2p", "1"});
        LaunchedProcess *bob = client(l, kBob, 7000, {"--answer", "accept", "--use-p2p", "0"});
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && bob && mal, "start");
        CHECK(conference(ann, kAnn, bob, kBob), "conference:\n" + ann->output() + bob->output());
        mal->send("attack offer-aim " + q(kAnn) + " " + q(kBob) + " 127.0.0.2 9999\n");
        CHECK(mal->waitForText("attack offer-aim: ", kWaitMs), mal->output());
        CHECK(mal->waitForText("attack offer-aim: 0 datagrams", kWaitMs), "aimed:\n" + mal->output());
        return "";
    });
}

// Relayed in a linked member's name: a private chat message and a leave are
// dropped (they can come only over the link); the member's own chat is shown.
TEST_P(Attacks, RelayedCopiesInALinkedMembersNameAreDropped)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann, *bob, *mal;
        const std::string setUp = annBobAndMal(l, true, &ann, &bob, &mal);
        CHECK(setUp.empty(), setUp);
        CHECK(attackHandled(mal, ann, kAnn, "as-member " + q(kAnn) + " " + q(kBob)), ann->output());
        CHECK(!has(ann->output(), "forged private"), "shown:\n" + ann->output());
        CHECK(!has(ann->output(), "event event_leave_conference " + q(kBob)), "removed:\n" + ann->output());
        bob->send("chatto " + q(kAnn) + " from-bob\n");
        CHECK(ann->waitForText("from-bob", kWaitMs), ann->output());
        return "";
    });
}

// A stranger allows a raised hand: where the victim's members all have a
// direct link the relayed order cannot be theirs, through either server (the
// checking one cannot tell an order's sender either), and the hand stays up.
TEST_P(Attacks, AStrangersAllowingOrderLeavesARaisedHand)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = front(l, kAnn, 6000, true);
        LaunchedProcess *bob = client(l, kBob, 7000, {"--use-p2p", "1"});
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && bob && mal, "start");
        bob->send("call " + q(kAnn) + "\n");
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn), kWaitMs), bob->output());
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        CHECK(linked(bob, "links 1 " + q(kAnn)), "no direct link:\n" + bob->output());
        // Ann (no moderator) asked to speak as she joined: her own row (0)
        // shows the raised hand (1) for audio.
        CHECK(has(rows(ann), " 0/1/"), ann->output());
        const size_t from = ann->output().size();
        mal->send("attack av-order " + q(kAnn) + " 2\n");
        mal->send("send " + q(kAnn) + " 4 51 @" + q(kAnn) + " 0\n");
        for (int i = 0; i < kWaitMs / 20 && ann->output().find("directory ", from) == std::string::npos; ++i)
            usleep(20000);
        CHECK(ann->output().find("directory ", from) != std::string::npos, ann->output());
        CHECK(!has(ann->output().substr(from), "signal ownAudioState 2") && has(rows(ann), " 0/1/"),
              "switched on:\n" + ann->output());
        return "";
    });
}

// A remote party allows a muted user's camera and microphone: the order
// only permits, and the user's own button switches them on.
TEST_P(Attacks, AnAllowingOrderNeverSwitchesOnAMutedCameraOrMicrophone)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = front(l, kAnn, 6000, true);
        LaunchedProcess *bob = client(l, kBob, 7000, {"--use-p2p", "0"});
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && bob && mal, "start");
        bob->send("call " + q(kAnn) + "\n");
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn), kWaitMs), bob->output());
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        ann->send("audio 0\nvideo 0\n");
        CHECK(waitForCount(*ann, "done video", 1, kWaitMs), ann->output());
        const size_t from = ann->output().size();
        mal->send("attack av-order " + q(kAnn) + " 2\nattack av-order " + q(kAnn) + " 0\n");
        // The orders are in before this refresh notice (same sender, same channel).
        mal->send("send " + q(kAnn) + " 4 51 @" + q(kAnn) + " 0\n");
        for (int i = 0; i < kWaitMs / 20 && ann->output().find("directory ", from) == std::string::npos; ++i)
            usleep(20000);
        CHECK(ann->output().find("directory ", from) != std::string::npos, ann->output());
        const std::string after = ann->output().substr(from);
        CHECK(!has(after, "signal ownAudioState 2") && !has(after, "signal ownVideoState 2"),
              "switched on by the order:\n" + after);
        // The permission stands: the user's own button sends.
        ann->send("audio 1\n");
        CHECK(ann->waitForText("signal ownAudioState 2", kWaitMs), ann->output());
        return "";
    });
}

// A stranger connects to a client that offered a member a direct link, to
// name that member in its hello: it is not where the server's look-up placed
// the member, so its connect is never answered, nothing it sends as the
// member is taken, and the member's offer still waits.
TEST_P(Attacks, AHelloFromElsewhereBindsNoLink)
{
    scenario([&](Launcher &l) -> std::string {
        // Ann never connects, so Bob's offer to her stays outstanding.
        LaunchedProcess *ann = client(l, kAnn, 6000, {"--use-p2p", "0"});
        LaunchedProcess *bob = client(l, kBob, 7000, {"--answer", "accept", "--use-p2p", "1"});
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && bob && mal, "start");
        CHECK(conference(ann, kAnn, bob, kBob), "conference:\n" + ann->output() + bob->output());
        // Bob's offer to Ann is out (after his look-up of her).
        for (int i = 0; i < kWaitMs / 20 && !has(readFile(work + "/server.log"), "\"type\":35"); ++i)
            usleep(20000);
        CHECK(has(readFile(work + "/server.log"), "\"type\":35"), "no offer");
        mal->send("attack hello-hijack " + q(kBob) + " " + q(kAnn) + "\n");
        CHECK(mal->waitForText("attack hello-hijack:", kWaitMs), mal->output());
        CHECK(mal->waitForText("attack hello-hijack: no link", kWaitMs), mal->output());
        bob->send("links\necho end\n");
        CHECK(bob->waitForText("\nend\n", kWaitMs), bob->output());
        CHECK(has(bob->output(), "links 0"), bob->output());
        CHECK(!has(bob->output(), "hijacked"), bob->output());
        return "";
    });
}

// Markup in a member's chat message and datagram stays text in the front's
// log: no picture is fetched, no link is made.
TEST_P(Attacks, MarkupFromAMemberStaysText)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = front(l, kAnn, 6000, false);
        LaunchedProcess *mal = hostile(l, true);
        CHECK(ann && mal, "start");
        ann->send("call " + q(kMal) + "\n");
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        mal->send("attack markup " + q(kAnn) + " \"<img src='ftp://127.0.0.1:9/p.png'><a href='file:///etc'>x</a>\"\n");
        for (int i = 0; i < kWaitMs / 100 && countOf(ann->output(), "&lt;img") < 2; ++i) {
            ann->send("log\n");
            usleep(100000);
        }
        const std::string escaped = "&lt;img src=&#39;ftp://127.0.0.1:9/p.png&#39;&gt;&lt;a href=&#39;file:///etc&#39;&gt;x&lt;/a&gt;";
        CHECK(countOf(ann->output(), escaped) >= 2, "chat and datagram:\n" + ann->output());
        CHECK(!has(ann->output(), "<img"), ann->output());
        return "";
    });
}

// Removal orders: one in a linked member's name that did not come over its
// link is refused. A member that declares itself moderator as it joins is
// obeyed: rights are the member's own word (the stated limit).
TEST_P(Attacks, RemovalOrdersOnlyAsAModeratorSendsThem)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = client(l, kAnn, 6000, {"--use-p2p", "1"});
        LaunchedProcess *bob = client(l, kBob, 7000, {"--answer", "accept", "--use-p2p", "1"});
        LaunchedProcess *mal = hostile(l, true);
        CHECK(ann && bob && mal, "start");
        CHECK(conference(ann, kAnn, bob, kBob), "conference:\n" + ann->output() + bob->output());
        ann->send("links\n");
        for (int i = 0; i < 100 && !has(ann->output(), "links 1"); ++i) {
            usleep(100000);
            ann->send("links\n");
        }
        CHECK(has(ann->output(), "links 1 " + q(kBob)), ann->output());
        ann->send("call " + q(kMal) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kMal), kWaitMs), ann->output());
        CHECK(attackHandled(mal, ann, kAnn, "moderator-removal " + q(kAnn) + " " + q(kBob)), ann->output());
        CHECK(!has(ann->output(), "event event_hangup"), "removed in Bob's name:\n" + ann->output());
        CHECK(attackHandled(mal, ann, kAnn, "moderator-removal " + q(kAnn)), ann->output());
        CHECK(ann->waitForText("event event_hangup", kWaitMs), "the stated limit:\n" + ann->output());
        return "";
    });
}

// Connects that never complete, 3000 a second from 500 addresses, while the
// victim's server link is down: it logs in again as soon as it does without
// them, while the flood still runs, and a member's direct link to it still
// comes up. Both reconnection times are printed (the figures of the note).
TEST_P(Attacks, AConnectFloodNeverDelaysTheServerLink)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = client(l, kAnn, 6000, {"--use-p2p", "1", "--status-ms", "500"});
        LaunchedProcess *bob = client(l, kBob, 7000, {"--answer", "accept", "--use-p2p", "1", "--status-ms", "500"});
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && bob && mal, "start");
        int restarts = 0;
        // Kills the server, waits until Ann noticed, runs `during`, starts the
        // server again; the milliseconds until Ann logged in again (-1: never).
        const auto reconnect = [&](const std::function<void()> &during) -> long {
            server->kill();
            if (!ann->waitForText("event event_server_connection 0", kWaitMs))
                return -1;
            during();
            std::string error;
            server = l.start(serverSpec(work + "/again" + std::to_string(++restarts) + ".log", serverArgs(GetParam())),
                             &error);
            if (!server)
                return -1;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 2 * kWaitMs / 20; ++i) {
                const std::string out = ann->output();
                const size_t lost = out.rfind("event event_server_connection 0");
                if (out.find("event event_server_connection 1", lost) != std::string::npos)
                    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                      - start).count());
                usleep(20000);
            }
            return -1;
        };
        // Both times from the same point of Ann's attempts: 700 ms after she
        // noticed the loss.
        const long baseline = reconnect([] { usleep(700000); });
        CHECK(baseline >= 0, "no reconnection:\n" + ann->output());
        // Ann's transport port: IP Port + 4 x the last byte of 127.0.0.1.
        // 3000 a second for 20 s, from 500 addresses.
        const long flooded = reconnect([&] {
            mal->send("attack connect-flood 127.0.0.1 6004 60000 500 20000\n");
            usleep(700000);
        });
        std::ofstream(work + "/reconnect.txt") << baseline << " " << flooded;
        CHECK(flooded >= 0, "Ann stayed offline:\n" + ann->output());
        CHECK(!has(mal->output(), "attack connect-flood:"), "the flood ended first");
        // Over reliable UDP, not by falling back to TCP.
        bool overUdp = false;
        std::istringstream lines(readFile(work + "/again2.log"));
        for (std::string line; std::getline(lines, line) && !overUdp;)
            overUdp = has(line, "\"via\":\"udp\"") && has(line, "\"action\":\"login\"")
                      && has(line, "\"name\":\"" + kAnn + "\"");
        CHECK(overUdp, "Ann logged in again over the fallback:\n" + readFile(work + "/again2.log"));
        // Bob accepts, offers, and Ann connects out to him past her flood.
        // Bob logs in again too (his status goes out every 500 ms, and every
        // one is answered).
        const size_t mark = bob->output().size();
        bool bobBack = false;
        for (int i = 0; i < kWaitMs / 20 && !bobBack; ++i, usleep(20000))
            bobBack = bob->output().find("event event_server_connection 1", mark) != std::string::npos;
        CHECK(bobBack, bob->output());
        CHECK(conference(ann, kAnn, bob, kBob), "conference:\n" + ann->output() + bob->output());
        CHECK(linked(ann, "links 1 " + q(kBob)), "no direct link:\n" + ann->output());
        return "";
    });
    std::printf("reconnection without and under the flood (ms): %s\n", readFile(work + "/reconnect.txt").c_str());
}

// File names that would show as another name, or hide the file, are
// refused; an ordinary one is written.
TEST_P(Attacks, ReceivedNamesThatMisleadAreRefused)
{
    scenario([&](Launcher &l) -> std::string {
        const std::string folder = work + "/received";
        LaunchedProcess *ann = client(l, kAnn, 6000, {"--recv-dir", folder});
        LaunchedProcess *mal = hostile(l, true);
        CHECK(ann && mal, "start");
        ann->send("call " + q(kMal) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kMal), kWaitMs), ann->output());
        for (const std::string &name : {std::string(".bashrc"), std::string("invoice\xe2\x80\xaetxt.exe")}) {
            mal->send("attack file-name " + q(kAnn) + " " + q(name) + "\n");
            CHECK(waitForCount(*ann, "file refused name", countOf(ann->output(), "file refused name") + 1, kWaitMs),
                  ann->output());
        }
        mal->send("attack file-name " + q(kAnn) + " ok.txt\n");
        CHECK(ann->waitForText("file received", kWaitMs), ann->output());
        DIR *d = opendir(folder.c_str());
        CHECK(d, "no folder");
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                names.push_back(e->d_name);
        closedir(d);
        CHECK(names == std::vector<std::string>{"ok.txt"}, "files: " + std::to_string(names.size()));
        return "";
    });
}

// Twenty refresh notices from a stranger reach the engine's event once: one
// directory request, not twenty.
TEST_P(Attacks, RefreshNoticesMakeOneRequestPerInterval)
{
    scenario([&](Launcher &l) -> std::string {
        LaunchedProcess *ann = client(l, kAnn, 6000);
        LaunchedProcess *mal = hostile(l);
        CHECK(ann && mal, "start");
        CHECK(attackHandled(mal, ann, kAnn, "refresh-flood " + q(kAnn) + " 20"), ann->output());
        CHECK(countOf(ann->output(), "event event_database_update") == 1, ann->output());
        return "";
    });
}

INSTANTIATE_TEST_SUITE_P(ServerModes, Attacks, ::testing::Values(ServerMode::Checking, ServerMode::Unchecked), modeName);

} // namespace
