// Whole clients through the local conference server, each its own process in
// a network namespace of their own: chat pieces arriving whole and in order
// with two and with three clients, a file of a few megabytes arriving with
// the same digest, a cancelled file leaving nothing, DTMF keys reaching the
// server's gateway log, and a removal that takes the member out everywhere.

#include "tests/support/ProcessFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kEve = "Eve Poe/eve@example.org";
constexpr int kWaitMs = 20000;

// `n` bytes without blanks or quotes: `shift` ASCII letters, then four-byte
// characters, so that for a shift of 1 to 3 a character straddles every
// 960-byte mark.
std::string chatText(size_t n, int shift)
{
    std::string s(size_t(shift), 'a');
    while (s.size() + 4 <= n)
        s += "\xf0\x9f\x98\x80";
    return s + std::string(n - s.size(), 'z');
}

// The texts of the chat events from `from` in the output, in order.
std::vector<std::string> chatPieces(const std::string &output, const std::string &from)
{
    std::vector<std::string> out;
    const std::string head = "event event_new_chat_message " + q(from) + " ";
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0)
            continue;
        const size_t open = line.find('"', line.find(' ', head.size()) + 1);
        const size_t close = line.rfind('"');
        out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray("none");
}

QStringList filesIn(const std::string &dir)
{
    return QDir(QString::fromStdString(dir))
        .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class OpsProcess : public ServerProcessTest
{
protected:
    OpsProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    LaunchedProcess *startServer(Launcher &launcher, std::string *error)
    {
        return ServerProcessTest::startServer(launcher, error, work + "/server.log");
    }

    LaunchedProcess *startClient(Launcher &launcher, const std::string &name, int ipPort,
                                 const std::vector<std::string> &extra, std::string *error)
    {
        // Everything through the server: a direct link that comes up in the
        // middle of a chat would carry the later pieces past the relayed ones.
        std::vector<std::string> args{"--recv-dir", recvDir(name), "--use-p2p", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return launcher.start(clientSpec(name, ipPort, args), error);
    }

    std::string recvDir(const std::string &name) const { return work + "/" + name.substr(0, 3); }
};

// Sends the chat texts from `sender` and checks that each receiver got them
// whole, in order, in pieces of at most 960 bytes.
std::string chatRound(LaunchedProcess *sender, const std::vector<LaunchedProcess *> &receivers,
                      const std::vector<std::string> &texts)
{
    std::vector<size_t> earlier;
    for (LaunchedProcess *r : receivers)
        earlier.push_back(chatPieces(r->output(), kAnn).size());
    std::string all;
    for (const auto &t : texts) {
        sender->send("chat " + t + "\n");
        all += t;
    }
    for (size_t k = 0; k < receivers.size(); ++k) {
        LaunchedProcess *r = receivers[k];
        std::string joined;
        std::string sizes;
        for (int wait = 0; wait < kWaitMs / 20 && joined.size() < all.size(); ++wait) {
            usleep(20000);
            const auto got = chatPieces(r->output(), kAnn);
            joined.clear();
            sizes.clear();
            for (size_t i = earlier[k]; i < got.size(); ++i) {
                CHECK(got[i].size() <= 960, "piece of " + std::to_string(got[i].size()) + " bytes");
                joined += got[i];
                sizes += std::to_string(got[i].size()) + " ";
            }
        }
        CHECK(joined == all, r->name() + " got the chat out of order or cut: pieces " + sizes + "of "
                                 + std::to_string(all.size()) + " bytes");
    }
    return "";
}

TEST_F(OpsProcess, ChatFilesDtmfAndRemoval)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        CHECK(startServer(launcher, &error), error);
        // Ann is a moderator (her removals are obeyed) with a high rate, so a
        // few megabytes take seconds.
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, {"--role", "4", "--bit-rate", "40000"}, &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        LaunchedProcess *eve = startClient(launcher, kEve, 8000, {"--answer", "accept"}, &error);
        CHECK(ann && bob && eve, error);

        // Two clients.
        ann->send("call " + q(kBob) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kBob), kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn), kWaitMs), bob->output());
        const std::vector<std::string> texts{chatText(1, 0), chatText(960, 1), chatText(961, 2), chatText(2000, 3)};
        std::string r = chatRound(ann, {bob}, texts);
        CHECK(r.empty(), r);

        // Three clients.
        ann->send("call " + q(kEve) + "\n");
        CHECK(eve->waitForText("event event_new_participant " + q(kBob), kWaitMs), eve->output());
        CHECK(bob->waitForText("event event_new_participant " + q(kEve), kWaitMs), bob->output());
        r = chatRound(ann, {bob, eve}, {chatText(2000, 1), chatText(961, 3)});
        CHECK(r.empty(), r);

        // A private message reaches its addressee only.
        ann->send("chatto " + q(kBob) + " private-words\n");
        CHECK(bob->waitForText(q(kAnn) + " " + q(kBob) + " \"private-words\" true", kWaitMs), bob->output());

        // A file of a few megabytes to Bob arrives with the same digest.
        const std::string big = work + "/report.bin";
        {
            std::mt19937 rng(9);
            std::string data(3 * 1024 * 1024 + 123, '\0');
            for (auto &c : data)
                c = char(rng());
            std::ofstream(big, std::ios::binary) << data;
        }
        ann->send("sendfile " + big + " " + q(kBob) + "\n");
        CHECK(ann->waitForText("file sent \"report.bin\" 3145851", 60000), ann->output().substr(0, 4000));
        CHECK(bob->waitForText("file received", kWaitMs), "no file at Bob");
        const QString stored = QString::fromStdString(recvDir(kBob) + "/report.bin");
        CHECK(sha256Of(stored) == sha256Of(QString::fromStdString(big)), "digest differs");
        CHECK(filesIn(recvDir(kBob)) == QStringList{"report.bin"}, filesIn(recvDir(kBob)).join(",").toStdString());
        CHECK(countOf(eve->output(), "event event_file_start") == 0, "Eve was sent Bob's file");

        // A cancelled file leaves nothing at either receiver.
        const std::string doomed = work + "/doomed.bin";
        std::ofstream(doomed, std::ios::binary) << std::string(4 * 1024 * 1024, 'd');
        ann->send("sendfile " + doomed + "\ncancelfile\n");
        CHECK(ann->waitForText("file cancelled \"doomed.bin\"", kWaitMs), ann->output().substr(0, 4000));
        CHECK(bob->waitForText("file dropped", kWaitMs), "Bob kept the cancelled file");
        CHECK(eve->waitForText("file dropped", kWaitMs), "Eve kept the cancelled file");
        CHECK(filesIn(recvDir(kBob)) == QStringList{"report.bin"}, filesIn(recvDir(kBob)).join(",").toStdString());
        CHECK(filesIn(recvDir(kEve)).isEmpty(), filesIn(recvDir(kEve)).join(",").toStdString());

        // DTMF keys reach the gateway log.
        ann->send("dtmf 5\ndtmf 11\ndtmf 12\necho dtmf-done\n");
        CHECK(ann->waitForText("dtmf-done", kWaitMs), ann->output());
        for (int i = 0; i < 100 && countOf(readFile(work + "/server.log"), "\"action\":\"dtmf\"") < 3; ++i)
            usleep(50000);
        const std::string log = readFile(work + "/server.log");
        for (const char *k : {"\"key\":5", "\"key\":11", "\"key\":12"})
            CHECK(log.find(std::string("\"action\":\"dtmf\",") + k) != std::string::npos, std::string("no DTMF ") + k);

        // Removing Eve: she leaves, and every member drops her.
        ann->send("kick " + q(kEve) + "\nkick \"Nobody/none@example.org\"\n");
        CHECK(ann->waitForText("kick " + q(kEve) + " 0", kWaitMs), ann->output());
        CHECK(ann->waitForText("kick \"Nobody/none@example.org\" 4", kWaitMs), ann->output());
        CHECK(eve->waitForText("event event_hangup", kWaitMs), eve->output());
        CHECK(ann->waitForText("event event_leave_conference " + q(kEve), kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_leave_conference " + q(kEve), kWaitMs), bob->output());
        ann->send("members\n");
        bob->send("members\n");
        CHECK(ann->waitForText("members 1 " + q(kBob), kWaitMs), ann->output());
        CHECK(bob->waitForText("members 1 " + q(kAnn), kWaitMs), bob->output());
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
