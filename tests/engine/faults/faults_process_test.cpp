// Hard faults in a running conference of real clients: the server killed and
// started again, a member's process killed, the server link cut for 10 s,
// and 60 s of 20 % loss with reordering. Each prints its recovery time as a
// "figure" line. Long: each waits out the transport's time-outs.

#include "FaultFixture.h"

#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

using namespace faults;

namespace {

// The pictures of `name`'s stream 0 that `p` was shown: number and PSNR.
std::vector<std::pair<unsigned, double>> picturesOf(LaunchedProcess *p, const std::string &name)
{
    std::vector<std::pair<unsigned, double>> out;
    // The trailing " 0 " limits the match to stream 0. What follows it, for instance "320x240
    // index 12 crc ab12 psnr 34.5", becomes the pair (12, 34.5).
    const std::string prefix = "video " + q(name) + " 0 ";
    std::istringstream in(p->output());
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        unsigned index = 0;
        char size[32] = {}, crc[16] = {};
        double psnr = 0;
        // All four conversions must succeed, so a line that ends before its PSNR value is skipped.
        // The widths 31 and 15 leave room for the NUL in the two buffers.
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at + prefix.size(), "%31s index %u crc %15s psnr %lf", size, &index, crc,
                        &psnr) == 4)
            out.emplace_back(index, psnr);
    }
    return out;
}

// Adds nothing to the fixture. GoogleTest takes the suite name from the class, so a filter on
// FaultsLong selects or leaves out these slow tests.
class FaultsLong : public FaultProcess
{
};

TEST_F(FaultsLong, ServerKilledAndStartedAgainTheSessionsComeBackAndANewCallWorks)
{
    // The scenario reports by string: "" at its end means success. The helpers do the same, which
    // is why their results are tested with empty().
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr;
        CHECK(startNetwork(launcher, false, &server).empty(), "network");
        std::string error;
        // Both clients accept calls: Bob takes Ann's call now, and Ann takes Cid's after the
        // restart.
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--answer", "accept"}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        CHECK(ann && bob, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");
        ann->send(chats("before", 3, 0));
        CHECK(exactlyOnce(bob, "before", 3, kWaitMs).empty(), "no chat before");

        // The output keeps the lines of the first login, so waiting for the text alone would
        // succeed at once. With a count of 1 here, the wait below needs a second line.
        const int annLogins = countOf(ann->output(), "event event_server_connection 1");
        const int bobLogins = countOf(bob->output(), "event event_server_connection 1");
        killHard(server);
        // Zero point of every figure and timeline step in this test. It is taken before the new
        // server starts, so the start-up time is part of the recovery.
        const auto killed = Clock::now();
        Timeline steps(killed);
        for (auto [name, p] : {std::pair{"ann", ann}, std::pair{"bob", bob}}) {
            // The pair holds a char pointer, and the + below needs a std::string on one side.
            const std::string n = name;
            steps.watch(n + " link loss seen", p, "Server link lost");
            steps.watch(n + " session restart", p, "event event_server_connection 0");
            steps.watch(n + " first attempt", p, "Connecting to the usl server, attempt");
            steps.watch(n + " link up", p, "Server link up");
            steps.watch(n + " login accepted", p, "event event_server_connection 1");
        }
        // The new server writes to a log with the suffix ".2", apart from the log of the killed
        // one. The assignment inside the check also makes `server` point to the new process.
        CHECK(server = launcher.start(serverSpec(serverLog() + ".2"), &error), error);
        // A new user logs in at once. The old links time out, the next status
        // update starts the session again and logs in at the new server.
        LaunchedProcess *cid = startClient(launcher, kCid, 8000, {}, &error);
        CHECK(cid, error);
        figure("server_restart_new_user_logged_in_s", secondsSince(killed));
        CHECK(waitForCount(*ann, "event event_server_connection 1", annLogins + 1, 150000), ann->output());
        CHECK(waitForCount(*bob, "event event_server_connection 1", bobLogins + 1, 150000), bob->output());
        // Bob's wait begins only when Ann's has ended, so this is the time at which both are
        // logged in again, set by the slower one.
        figure("server_restart_relogin_s", secondsSince(killed));
        // Losing the server must not cost the conference its members. Checking after both logins
        // covers the whole outage.
        CHECK(countOf(ann->output(), "event event_leave_conference") == 0, "Ann lost a member");

        // The conference goes on, and a new member joins it.
        ann->send(chats("after", 3, 0));
        // The prefix differs from that of the first chats, so lines received before the kill
        // cannot satisfy this check.
        CHECK(exactlyOnce(bob, "after", 3, kWaitMs).empty(), "no chat after the restart");
        figure("server_restart_chat_s", secondsSince(killed));
        steps.watch("ann invited", ann, "event get_invitation_acception");
        steps.watch("cid joined", cid, "event event_new_participant " + q(kAnn));
        steps.watch("bob sees cid", bob, "event event_new_participant " + q(kCid));
        // The caller comes first: here the newcomer calls a member of the running conference, so
        // the new server has to carry a call between a fresh session and a restored one.
        const std::string joined = join(cid, kCid, ann, kAnn);
        CHECK(joined.empty(), "no new call: " + joined.substr(0, 6000) + "\nAnn: " + ann->output().substr(0, 6000));
        // Bob takes no part in that call, so he can only learn of Cid through the conference. His
        // view needs a wait of its own.
        CHECK(bob->waitForText("event event_new_participant " + q(kCid), kWaitMs), "Bob does not see Cid");
        figure("server_restart_new_call_s", secondsSince(killed));
        steps.stop();
        std::printf("%s", steps.table().c_str());
        std::fflush(stdout);
        return "";
    }));
}

TEST_F(FaultsLong, AMemberKilledLeavesAfterTheTimeOutAndTheConferenceGoesOn)
{
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr;
        CHECK(startNetwork(launcher, false, &server).empty(), "network");
        std::string error;
        // Ann needs no "--answer" because she places both calls.
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        LaunchedProcess *cid = startClient(launcher, kCid, 8000, {"--answer", "accept"}, &error);
        CHECK(ann && bob && cid, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");
        CHECK(join(ann, kAnn, cid, kCid).empty(), "Cid did not join");
        // Bob must list Cid before the kill, since the test later waits for him to report Cid's
        // leaving.
        CHECK(bob->waitForText("event event_new_participant " + q(kCid), kWaitMs), "Bob does not see Cid");
        // Cid is talking when it dies (the server knows whom it talked to).
        cid->send("speech 100000 40\n" + chats("cid", 1, 0));
        CHECK(exactlyOnce(bob, "cid", 1, kWaitMs).empty() && exactlyOnce(ann, "cid", 1, kWaitMs).empty(),
              "Cid's chat");

        killHard(cid);
        const auto killed = Clock::now();
        // Names Cid, so that another member's leaving cannot pass for this one.
        const std::string left = "event event_leave_conference " + q(kCid);
        Timeline steps(killed);
        steps.watchFile("server gives the link up", serverLog(), "\"event\":\"disconnect\"");
        steps.watch("ann sees cid leave", ann, left);
        steps.watch("bob sees cid leave", bob, left);
        CHECK(ann->waitForText(left, 120000), "Ann still lists Cid");
        CHECK(bob->waitForText(left, 120000), "Bob still lists Cid: " + readFile(serverLog()).substr(0, 20000));
        // Taken after both waits, so it gives the time until the last of the two has dropped Cid.
        figure("member_killed_leave_s", secondsSince(killed));
        steps.stop();
        std::printf("%s", steps.table().c_str());
        std::fflush(stdout);
        // Two members remain, and the conference must outlive the third. The chat that follows
        // shows that it still carries messages.
        CHECK(countOf(ann->output(), "event event_hangup") == 0, "Ann's conference ended");
        ann->send(chats("on", 3, 0));
        CHECK(exactlyOnce(bob, "on", 3, kWaitMs).empty(), "the conference stopped");
        return "";
    }));
}

TEST_F(FaultsLong, TheServerLinkCutForTenSecondsLivesOn)
{
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *relay = nullptr;
        CHECK(startNetwork(launcher, true, &server, &relay).empty(), "network");
        std::string error;
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        CHECK(ann && bob, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");

        // The link is cut before the chats are sent, so they have to be held and delivered after
        // the restore.
        CHECK(relayCommand(relay, "cut on").empty(), "cut");
        ann->send(chats("cut", 5, 200));
        // The fault itself lasts 10 s.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        CHECK(relayCommand(relay, "cut off").empty(), "restore");
        // Started once the relay has confirmed the restore, so the figure holds only the recovery
        // and not the 10 s of the cut.
        const auto restored = Clock::now();
        // Each chat must arrive exactly once: one lost in the cut fails, and so does one shown
        // twice after being sent again.
        CHECK(exactlyOnce(bob, "cut", 5, kWaitMs).empty(), "chat sent during the cut");
        figure("link_cut_10s_recovery_s", secondsSince(restored));
        bob->send(chats("back", 3, 0));
        CHECK(exactlyOnce(ann, "back", 3, kWaitMs).empty(), "chat after the cut");
        for (LaunchedProcess *p : {ann, bob}) {
            // A session restart prints this line, as the server restart test relies on. None may
            // appear here, because the link has to survive the cut rather than be rebuilt.
            CHECK(countOf(p->output(), "event event_server_connection 0") == 0, p->name() + " restarted its session");
            CHECK(countOf(p->output(), "event event_leave_conference") == 0, p->name() + " lost a member");
        }
        // The same rule seen from the server, which must not have given up either link during the
        // cut.
        CHECK(countOf(readFile(serverLog()), "\"event\":\"disconnect\"") == 0, "the server dropped a link");
        return "";
    }));
}

TEST_F(FaultsLong, SixtySecondsOfLossLoseNoChatNorFileSpeechGoesOnVideoRecovers)
{
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *relay = nullptr;
        CHECK(startNetwork(launcher, true, &server, &relay).empty(), "network");
        std::string error;
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--video", "synthetic"}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept", "--video", "synthetic"}, &error);
        CHECK(ann && bob, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");
        ann->send("video on\n");
        // Proves that video flowed on a clean link, so that missing pictures later can be put down
        // to the loss.
        CHECK(waitUntil([&] { return picturesOf(bob, kAnn).size() >= 10; }, kWaitMs), "no video before the loss");

        const std::string path = work + "/minutes.bin";
        makeFile(path, 300 * 1024, 60);
        for (const char *c : {"loss 20", "reorder 20", "dup 5"})
            CHECK(relayCommand(relay, c).empty(), c);
        // Starts after the relay has confirmed all three settings, so the full 60 s run under
        // loss, reordering and duplicates together.
        const auto lossStart = Clock::now();
        // 1500 pieces of 40 ms make 60 s, so the speech spans the whole fault.
        ann->send("speech 1500 40\n");
        ann->send("sendfile " + path + "\n" + chats("loss", 60, 1000));
        // Asks Bob for his running total of Ann's audio and gives him 0.2 s to answer. Earlier
        // answers stay in the output, so rfind takes the newest; with no answer at all the result
        // is 0. A late second answer would return the old total and fail the growth check.
        auto audioBytes = [&]() {
            bob->send("audiobytes\n");
            usleep(200000);
            const std::string out = bob->output();
            const std::string prefix = "audiobytes " + q(kAnn) + " ";
            const size_t at = out.rfind(prefix);
            return at == std::string::npos ? 0L : std::atol(out.c_str() + at + prefix.size());
        };
        // Sampling at the midpoint takes time itself, so the second wait runs to an absolute
        // moment, lossStart plus 60 s, instead of sleeping another 30 s.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const long speechMidway = audioBytes();
        const size_t picturesMidway = picturesOf(bob, kAnn).size();
        // The fault itself lasts 60 s.
        std::this_thread::sleep_until(lossStart + std::chrono::seconds(60));
        const size_t picturesAtEnd = picturesOf(bob, kAnn).size();
        CHECK(relayCommand(relay, "clear").empty(), "clear");
        const auto cleared = Clock::now();
        CHECK(speechMidway > 0, "no speech in the first 30 s of loss");
        // Had speech stopped at the midpoint, the total would be unchanged, so it must be strictly
        // larger.
        CHECK(audioBytes() > speechMidway, "speech stopped under loss");

        CHECK(exactlyOnce(bob, "loss", 60, kWaitMs).empty(), "chat");
        CHECK(waitUntil([&] { return bob->output().find("file received") != std::string::npos; }, kWaitMs),
              "no file at Bob");
        CHECK(readFile(recvDir(kBob) + "/minutes.bin") == readFile(path), "the file differs");

        // Whole pictures again once the loss ends.
        const size_t before = picturesOf(bob, kAnn).size();
        CHECK(waitUntil([&] { return picturesOf(bob, kAnn).size() >= before + 30; }, kWaitMs), "no video after");
        // Runs from the clear to the 30th new picture, and so includes the waits for the chats and
        // the file.
        figure("loss_60s_video_back_s", secondsSince(cleared));
        const auto pictures = picturesOf(bob, kAnn);
        // At least 30 pictures exist by now, so the unsigned subtraction cannot wrap. With 400
        // pictures it checks entries 380 to 399, all from the 30 or more that came after the loss.
        for (size_t i = pictures.size() - 20; i < pictures.size(); ++i)
            CHECK(pictures[i].second >= 30, "picture " + std::to_string(pictures[i].first) + " PSNR "
                                                + std::to_string(pictures[i].second));
        figure("loss_60s_pictures_during", double(picturesAtEnd));
        figure("loss_60s_pictures_second_half", double(picturesAtEnd - picturesMidway));
        // The comma ends the number, so a type such as 420 is not counted.
        figure("loss_60s_key_requests_relayed", countOf(readFile(serverLog()), "\"type\":42,"));
        relay->send("stats\n");
        CHECK(relay->waitForText("stats up", 10000), "no relay figures");
        const std::string out = relay->output();
        // The wait above guarantees a match, so rfind gives substr a valid position.
        std::printf("%s\n", out.substr(out.rfind("stats up")).c_str());
        return "";
    }));
}

} // namespace
