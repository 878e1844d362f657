// A member that hangs up the moment its side says "file sent", under 20 %
// loss with reordering and duplicates: the receiver gets the whole file (the
// leave must not overtake the file data still on its way).

#include "FaultFixture.h"

#include <QCryptographicHash>
#include <QFile>

using namespace faults;

namespace {

QByteArray sha256Of(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray("none");
}

class HangUpProcess : public FaultProcess, public ::testing::WithParamInterface<bool>
{
};

// Through the server (everything crosses the lossy relay), or over the direct
// link the two make (the file goes there, the leave through the server).
TEST_P(HangUpProcess, HangingUpRightAfterFileSentUnderLossLosesNothing)
{
    const bool direct = GetParam();
    finish(inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *server = nullptr, *relay = nullptr;
        CHECK(startNetwork(launcher, true, &server, &relay).empty(), "network");
        std::string error;
        const std::string p2p = direct ? "1" : "0";
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--bit-rate", "4000", "--use-p2p", p2p}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept", "--use-p2p", p2p}, &error);
        CHECK(ann && bob, error);
        CHECK(join(ann, kAnn, bob, kBob).empty(), "no conference");
        if (direct) {
            CHECK(waitUntil([&] {
                      ann->send("links\n");
                      usleep(200000);
                      return ann->output().find("links 1 ") != std::string::npos;
                  }, kWaitMs),
                  "no direct link");
        }

        const std::string path = work + "/report.bin";
        makeFile(path, 120 * 1024, 33);
        for (const char *c : {"loss 20", "reorder 20", "dup 5"})
            CHECK(relayCommand(relay, c).empty(), c);
        // The hang-up follows "file sent" in the same command list, at once.
        ann->send("sendfile " + path + "\nwait \"file sent\" 120000\nhangup\n");
        CHECK(ann->waitForText("event event_hangup", kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_leave_conference " + q(kAnn), kWaitMs), bob->output());
        // The whole file, or at least a clear failure; never nothing.
        CHECK(waitUntil([&] {
                  const std::string out = bob->output();
                  return out.find("file received") != std::string::npos || out.find("file dropped") != std::string::npos
                         || out.find("file failed") != std::string::npos;
              }, kWaitMs),
              "Bob neither got the file nor reported its loss");
        const std::string out = bob->output();
        const size_t from = out.find("file receiving");
        CHECK(out.find("file received") != std::string::npos,
              "Bob lost the file: " + (from == std::string::npos ? out : out.substr(from, 600)));
        CHECK(sha256Of(recvDir(kBob) + "/report.bin") == sha256Of(path), "the file differs");
        relay->send("stats\n");
        CHECK(relay->waitForText("stats up", 10000), "no relay figures");
        return "";
    }));
}

INSTANTIATE_TEST_SUITE_P(Paths, HangUpProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OverTheDirectLink" : "ThroughTheServer");
                         });

} // namespace
