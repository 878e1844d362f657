// Camera video between two client processes: the sender's generated camera
// goes through its encoder session to the other client's decoder session,
// through the local conference server or over their direct link. Both
// clients print every picture their video items are shown (size, the
// picture number read back from it, checksum, PSNR against the generated
// source), so the receiver's pictures are checked against the sender's
// reconstruction, picture by picture.

#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
constexpr int kWaitMs = 30000;
constexpr double kLeastPsnr = 32.0;

// One picture a client printed.
struct Shown {
    std::string size;
    unsigned index = 0;
    std::string crc;
    double psnr = 0;
};

// The pictures of the lines holding `prefix` ("preview " or the member's
// "video "NAME" 0 "), in order.
std::vector<Shown> shownIn(const std::string &output, const std::string &prefix)
{
    std::vector<Shown> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos)
            continue;
        char size[32] = {}, crc[16] = {};
        Shown s;
        if (std::sscanf(line.c_str() + at + prefix.size(), "%31s index %u crc %15s psnr %lf", size, &s.index, crc,
                        &s.psnr) == 4) {
            s.size = size;
            s.crc = crc;
            out.push_back(s);
        }
    }
    return out;
}

const std::string kAnnAtBob = "video \"" + kAnn + "\" 0 ";

// Waits until `p` printed at least `count` pictures of `prefix`.
bool waitForPictures(LaunchedProcess *p, const std::string &prefix, size_t count)
{
    for (int waited = 0; waited <= kWaitMs; waited += 20, usleep(20000))
        if (shownIn(p->output(), prefix).size() >= count)
            return true;
    return false;
}

// Empty when Bob's pictures of Ann from `from` on are in order, of the size
// sent, and each equal to Ann's reconstruction of that number.
std::string checkReceived(LaunchedProcess *ann, LaunchedProcess *bob, size_t from, size_t to)
{
    const std::vector<Shown> got = shownIn(bob->output(), kAnnAtBob);
    CHECK(to <= got.size(), "fewer pictures than expected");
    // Ann shows each reconstruction before its units leave; her line may
    // still be on its way out when Bob's comes.
    const unsigned last = got[to - 1].index;
    for (int waited = 0; waited <= kWaitMs; waited += 20, usleep(20000)) {
        const std::vector<Shown> sent = shownIn(ann->output(), "preview ");
        if (!sent.empty() && sent.back().index >= last)
            break;
    }
    std::map<unsigned, std::set<std::string>> reconstructed;
    for (const Shown &s : shownIn(ann->output(), "preview "))
        reconstructed[s.index].insert(s.crc);
    // A busy GUI thread shows only the newest picture: Ann's preview may have
    // left a reconstruction out, and then only the PSNR against the
    // generated source checks Bob's picture of that number.
    size_t compared = 0;
    for (size_t i = from; i < to; ++i) {
        const Shown &s = got[i];
        const std::string which = "picture " + std::to_string(i) + " (number " + std::to_string(s.index) + ")";
        CHECK(s.size == "176x144", which + " has size " + s.size);
        CHECK(i == 0 || s.index > got[i - 1].index, which + " out of order");
        const auto r = reconstructed.find(s.index);
        if (r != reconstructed.end()) {
            CHECK(r->second.count(s.crc) == 1, which + " differs from the sender's reconstruction");
            ++compared;
        }
        CHECK(s.psnr >= kLeastPsnr, which + " PSNR " + std::to_string(s.psnr));
    }
    CHECK(2 * compared >= to - from,
          "only " + std::to_string(compared) + " of " + std::to_string(to - from) + " pictures have a reconstruction");
    return "";
}

// Frames of `type` the server relayed, from its log.
int relayedOf(const std::string &log, int type)
{
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        n += line.find("\"dir\":\"in\"") != std::string::npos && line.find("\"action\":\"relay\"") != std::string::npos
             && line.find(",\"type\":" + std::to_string(type) + ",") != std::string::npos;
    return n;
}

class VideoProcess : public ServerProcessTest
{
protected:
    VideoProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    // Ann calls Bob, who accepts; both with the generated camera.
    std::string conference(Launcher &launcher, int useP2P, LaunchedProcess **server, LaunchedProcess **ann,
                           LaunchedProcess **bob)
    {
        std::string error;
        *server = startServer(launcher, &error, log());
        CHECK(*server, error);
        const std::vector<std::string> args{"--video", "synthetic", "--use-p2p", std::to_string(useP2P)};
        std::vector<std::string> bobArgs = args;
        bobArgs.insert(bobArgs.end(), {"--answer", "accept"});
        *bob = launcher.start(clientSpec(kBob, 7000, bobArgs), &error);
        CHECK(*bob, error);
        *ann = launcher.start(clientSpec(kAnn, 6000, args), &error);
        CHECK(*ann, error);
        (*ann)->send("call " + q(kBob) + "\n");
        CHECK((*ann)->waitForText("event event_new_participant " + q(kBob), kWaitMs), (*ann)->output());
        CHECK((*bob)->waitForText("event event_new_participant " + q(kAnn), kWaitMs), (*bob)->output());
        return "";
    }

    // Ann stops her video: Bob's window closes after the pictures that were
    // on their way, and no further picture comes while Ann's camera runs on.
    static std::string stopEndsTheStream(LaunchedProcess *ann, LaunchedProcess *bob, int closes)
    {
        ann->send("video off\n");
        CHECK(waitForCount(*bob, "event event_close_video_window " + q(kAnn) + " 0", closes, kWaitMs), bob->output());
        CHECK(waitForCount(*bob, "video closed " + q(kAnn) + " 0 pictures ", closes, kWaitMs), bob->output());
        const size_t received = shownIn(bob->output(), kAnnAtBob).size();
        CHECK(waitForPictures(ann, "preview ", shownIn(ann->output(), "preview ").size() + 15), ann->output());
        CHECK(shownIn(bob->output(), kAnnAtBob).size() == received, "pictures after the stop:\n" + bob->output());
        return "";
    }

    std::string log() const { return work + "/server.log"; }
};

TEST_F(VideoProcess, CameraThroughTheServerRecoversAfterLossAndEndsOnStop)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *ann = nullptr, *bob = nullptr;
        const std::string setUp = conference(launcher, 0, &server, &ann, &bob);
        CHECK(setUp.empty(), setUp);

        ann->send("video on\n");
        CHECK(ann->waitForText("video sending 176x144", kWaitMs), ann->output());
        CHECK(bob->waitForText("event get_video_window " + q(kAnn) + " 176 144 0", kWaitMs), bob->output());
        CHECK(waitForPictures(bob, kAnnAtBob, 30), bob->output());
        std::string check = checkReceived(ann, bob, 0, 30);
        CHECK(check.empty(), check + "\nBob:\n" + bob->output());
        CHECK(relayedOf(readFile(log()), 42) == 0, "key-picture request without loss");

        // One base-layer packet lost on the way: Bob asks for a key picture,
        // and from it on his pictures equal Ann's again.
        server->send("lose 40\n");
        for (int waited = 0; readFile(log()).find("\"reason\":\"lost by command\"") == std::string::npos;
             waited += 20, usleep(20000))
            CHECK(waited < kWaitMs, "nothing lost:\n" + readFile(log()));
        for (int waited = 0; relayedOf(readFile(log()), 42) == 0; waited += 20, usleep(20000))
            CHECK(waited < kWaitMs, "no key-picture request after the loss");
        size_t after = shownIn(bob->output(), kAnnAtBob).size();
        CHECK(waitForPictures(bob, kAnnAtBob, after + 40), bob->output());
        // The key picture may still have been on its way when the request was
        // seen: the last 20 of those must be whole again.
        check = checkReceived(ann, bob, after + 20, after + 40);
        CHECK(check.empty(), check + "\nBob:\n" + bob->output());

        check = stopEndsTheStream(ann, bob, 1);
        CHECK(check.empty(), check);

        // Sending again opens the window again, from a key picture.
        after = shownIn(bob->output(), kAnnAtBob).size();
        ann->send("video on\n");
        CHECK(waitForCount(*bob, "event get_video_window " + q(kAnn) + " 176 144 0", 2, kWaitMs), bob->output());
        CHECK(waitForPictures(bob, kAnnAtBob, after + 10), bob->output());
        check = checkReceived(ann, bob, after, after + 10);
        CHECK(check.empty(), check + "\nBob:\n" + bob->output());
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST_F(VideoProcess, CameraOverTheDirectLinkAndThroughTheServerOnceItDrops)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *ann = nullptr, *bob = nullptr;
        const std::string setUp = conference(launcher, 1, &server, &ann, &bob);
        CHECK(setUp.empty(), setUp);
        // The link is up once Ann lists it.
        bool linked = false;
        for (int waited = 0; !linked && waited <= kWaitMs; waited += 200) {
            const int rounds = countOf(ann->output(), "links ");
            ann->send("links\n");
            CHECK(waitForCount(*ann, "links ", rounds + 1, kWaitMs), ann->output());
            linked = countOf(ann->output(), "links 1 " + q(kBob)) > 0;
            if (!linked)
                usleep(200000);
        }
        CHECK(linked, "no direct link:\n" + ann->output());

        ann->send("video on\n");
        CHECK(waitForPictures(bob, kAnnAtBob, 30), bob->output());
        std::string check = checkReceived(ann, bob, 0, 30);
        CHECK(check.empty(), check + "\nBob:\n" + bob->output());
        const std::string serverLog = readFile(log());
        for (int type : {40, 47, 48})
            CHECK(relayedOf(serverLog, type) == 0, "video relayed by the server:\n" + serverLog);

        // The link goes down mid-stream: what was on it is lost, the stream
        // goes on through the server and is whole again from a key picture.
        ann->send("droplink " + q(kBob) + "\n");
        CHECK(ann->waitForText("link dropped " + q(kBob), kWaitMs), ann->output());
        const size_t after = shownIn(bob->output(), kAnnAtBob).size();
        CHECK(waitForPictures(bob, kAnnAtBob, after + 40), bob->output());
        check = checkReceived(ann, bob, after + 20, after + 40);
        CHECK(check.empty(), check + "\nBob:\n" + bob->output());
        CHECK(relayedOf(readFile(log()), 40) > 0, "no video through the server after the drop");

        check = stopEndsTheStream(ann, bob, 1);
        CHECK(check.empty(), check);
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
