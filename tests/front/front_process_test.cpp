// Whole fronts through the local conference server: each front its own
// process (frontpeer) with its own "IP Port", in a network namespace of
// their own. Driven through the operations the QML calls; checked on every
// front's signals, models, shell requests and directory requests.

#include "FrontProcess.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace fronttest;

namespace {

// The last "participants" line after asking for it.
std::string participants(LaunchedProcess *p)
{
    if (!command(p, "participants"))
        return "";
    const std::string out = p->output();
    const size_t at = out.rfind("\nparticipants");
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// The message log as printed, from its first line to "log end".
std::string messageLog(LaunchedProcess *p)
{
    if (!command(p, "log"))
        return "";
    const std::string out = p->output();
    const size_t end = out.rfind("\nlog end");
    size_t start = out.rfind("\nlog 0 ", end);
    if (start == std::string::npos || start > end)
        start = end;
    return out.substr(start + 1, out.find('\n', end + 1) - start - 1);
}

std::string md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * seed + i / 251) & 0xFF));
    return bytes;
}

bool writeBytes(const std::string &path, const QByteArray &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    return bool(out);
}

// "name=md5" for every file in `folder`, hidden ones included, sorted.
std::string folderContent(const std::string &folder)
{
    QDir dir(QString::fromStdString(folder));
    std::string text;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile f(dir.filePath(name));
        text += name.toStdString() + "=" + (f.open(QIODevice::ReadOnly) ? md5(f.readAll()) : "?") + " ";
    }
    return text;
}

// True when the received-file window was shown with `label`, the "open"
// button disabled and the progress short of `size`.
bool showedProgress(const std::string &out, int size, const std::string &label)
{
    const std::string head = "file window ", tail = "/" + std::to_string(size) + " open=0 shown=1 " + label;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size()
            && l.compare(l.size() - tail.size(), tail.size(), tail) == 0
            && std::atoi(l.c_str() + head.size()) < size)
            return true;
    return false;
}

TEST_F(FrontProcess, CallsModerationChatFilesAndHangUp)
{
    const std::string file = work + "/notes.bin";
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content.append(char(i * 7 + 3));
    std::ofstream(file, std::ios::binary).write(content.constData(), content.size());
    const std::string digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString();
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        CHECK(startServer(launcher, &error), error);
        LaunchedProcess *ann = startFront(launcher, kAnn, 6000, 4, false, &error);
        LaunchedProcess *bob = startFront(launcher, kBob, 7000, 3, false, &error);
        LaunchedProcess *eve = startFront(launcher, kEve, 8000, 3, true, &error);
        LaunchedProcess *dan = startFront(launcher, kDan, 9000, 3, false, &error);
        CHECK(ann && bob && eve && dan, error);

        // Ann calls Bob, who is asked and accepts.
        CHECK(command(ann, "call " + q(kBob)), ann->output());
        CHECK(ann->waitForText("signal callCreated " + q(kBob), kWaitMs), ann->output());
        CHECK(bob->waitForText("signal invited " + q(kAnn), kWaitMs), bob->output());
        CHECK(command(bob, "accept " + q(kAnn)), bob->output());
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        CHECK(bob->waitForText("signal inCall 1", kWaitMs), bob->output());
        // Eve answers by herself.
        CHECK(command(ann, "call " + q(kEve)), ann->output());
        CHECK(eve->waitForText("signal inCall 1", kWaitMs), eve->output());
        CHECK(!has(eve->output(), "signal invited"), eve->output());
        CHECK(bob->waitForText("signal callCreationEnded", kWaitMs), bob->output());
        for (int i = 0; i < 200 && !has(participants(bob), q(kEve)); ++i)
            usleep(20000);
        const std::string rows = participants(bob);
        CHECK(has(rows, q(kBob)) && has(rows, q(kAnn)) && has(rows, q(kEve)), rows);

        // Bob (not a moderator) asked for audio at his entry; in a conference
        // of three the others grant it, so he sends.
        CHECK(bob->waitForText("signal ownAudioState 2", kWaitMs), bob->output());

        // The logs: Ann called, Bob was called, Eve heard of Bob joining.
        std::string log = messageLog(ann);
        CHECK(has(log, "system \"Call to %1\" " + q(kBob) + " own=1"), log);
        log = messageLog(bob);
        CHECK(has(log, "system \"Call from %1\" " + q(kAnn) + " own=0"), log);

        // Locked: Dan's call is refused as locked without ringing at Ann.
        CHECK(command(ann, "lock"), ann->output());
        CHECK(bob->waitForText("signal isLocked 1", kWaitMs), bob->output());
        CHECK(eve->waitForText("signal isLocked 1", kWaitMs), eve->output());
        CHECK(command(dan, "call " + q(kAnn)), dan->output());
        CHECK(dan->waitForText("signal callFailed " + q(kAnn) + " 3", kWaitMs), dan->output());
        CHECK(!has(ann->output(), "signal invited " + q(kDan)), ann->output());
        log = messageLog(dan);
        CHECK(has(log, "system \"Call to %1 was rejected\" " + q(kAnn) + " own=1"), log);
        CHECK(has(dan->output(), "directory listeneintrag_save.php?teilnehmer_mail=dan%40example.org&anrufer_mail="
                                 "ann%40example.org&datum="),
              dan->output());
        CHECK(command(ann, "lock"), ann->output());
        CHECK(bob->waitForText("signal isLocked 0", kWaitMs), bob->output());

        // Unlocked: Ann refuses Dan herself.
        CHECK(command(dan, "call " + q(kAnn)), dan->output());
        CHECK(ann->waitForText("signal invited " + q(kDan), kWaitMs), ann->output());
        CHECK(command(ann, "reject " + q(kDan)), ann->output());
        CHECK(dan->waitForText("signal callFailed " + q(kAnn) + " 0", kWaitMs), dan->output());
        CHECK(has(ann->output(), "&modus=3"), ann->output());
        log = messageLog(ann);
        CHECK(has(log, "system \"Call from %1 rejected\" " + q(kDan) + " own=0"), log);

        // Chat to all with a link, and privately.
        CHECK(command(ann, "chat \"\" \"see www.example.org\""), ann->output());
        CHECK(command(ann, "chat " + q(kBob) + " secret"), ann->output());
        const std::string link = "<a href='http://www.example.org'>www.example.org</a>";
        for (int i = 0; i < 200 && !has(messageLog(bob), "secret"); ++i)
            usleep(20000);
        log = messageLog(bob);
        CHECK(has(log, "chat " + q(kAnn) + " \"\" \"<span style='white-space:pre-wrap'>see " + link), log);
        CHECK(has(log, "chat " + q(kAnn) + " " + q(kBob) + " \"<span style='white-space:pre-wrap'>secret</span>\" direct=1 own=0"),
              log);
        CHECK(!has(messageLog(eve), "secret"), messageLog(eve));
        CHECK(has(messageLog(ann), "secret</span>\" direct=1 own=1"), messageLog(ann));

        // A file to Bob arrives whole.
        CHECK(command(ann, "sendfile " + q(kBob) + " " + q(file)), ann->output());
        CHECK(bob->waitForText("file done \"notes.bin\" 3000 " + digest, kWaitMs), bob->output());
        CHECK(!has(eve->output(), "file start"), eve->output());

        // The moderator removes Eve; then Bob leaves.
        CHECK(command(ann, "kick 2"), ann->output());
        CHECK(eve->waitForText("signal inCall 0", kWaitMs), eve->output());
        CHECK(command(bob, "hangup"), bob->output());
        CHECK(bob->waitForText("signal inCall 0", kWaitMs), bob->output());
        for (int i = 0; i < 200 && has(participants(ann), q(kBob)); ++i)
            usleep(20000);
        CHECK(participants(ann).rfind("participants " + q(kAnn) + " |", 0) == 0, participants(ann));
        CHECK(participants(bob).rfind("participants " + q(kBob) + " |", 0) == 0, participants(bob));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Private chat between members of a conference and users outside any, both
// ways, from fronts (the chat panel's operation) and from headless clients:
// the server relays it and the receiver shows it under the sender's name.
TEST_F(FrontProcess, PrivateChatWithUsersOutsideTheConference)
{
    const std::string cid = "Cid Orr/cid@example.org";
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        CHECK(startServer(launcher, &error), error);
        // Ann (a front) and Bob (headless) in a conference; Dan (a front)
        // and Cid (headless) in none.
        LaunchedProcess *ann = startFront(launcher, kAnn, 6000, 4, false, &error);
        LaunchedProcess *bob = startHeadless(launcher, kBob, 7000, {"--answer", "accept"}, &error);
        LaunchedProcess *dan = startFront(launcher, kDan, 8000, 3, false, &error);
        LaunchedProcess *cidClient = startHeadless(launcher, cid, 9000, {}, &error);
        CHECK(ann && bob && dan && cidClient, error);
        CHECK(command(ann, "call " + q(kBob)), ann->output());
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());

        CHECK(command(ann, "chat " + q(cid) + " \"to cid <b>\""), ann->output());
        CHECK(cidClient->waitForText("event event_new_chat_message " + q(kAnn) + " " + q(cid) + " \"to cid <b>\" true",
                                     kWaitMs),
              cidClient->output());
        cidClient->send("chatto " + q(kAnn) + " from cid <i>\n");
        bob->send("chatto " + q(kDan) + " from bob\n");
        CHECK(command(dan, "chat " + q(kBob) + " \"to bob\""), dan->output());
        CHECK(bob->waitForText("event event_new_chat_message " + q(kDan) + " " + q(kBob) + " \"to bob\" true", kWaitMs),
              bob->output());
        std::string log;
        for (int i = 0; i < 200 && !has(log = messageLog(ann), "from cid"); ++i)
            usleep(20000);
        // Peer text stays text.
        CHECK(has(log, "chat " + q(cid) + " " + q(kAnn) + " \"<span style='white-space:pre-wrap'>from cid &lt;i&gt;</span>\" direct=1 own=0")
                  || has(log, "chat " + q(cid) + " " + q(kAnn) + " \"from cid &lt;i&gt;\" direct=1 own=0"),
              log);
        for (int i = 0; i < 200 && !has(log = messageLog(dan), "from bob"); ++i)
            usleep(20000);
        CHECK(has(log, "chat " + q(kBob) + " " + q(kDan)) && has(log, "from bob"), log);
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// The moderator's row for a member shows what the member reports after each
// order: allowing a muted member leaves it muted on both fronts; stopping
// mutes it; allowing its raised hand makes it send on both.
TEST_F(FrontProcess, TheModeratorsRowShowsWhatTheMemberDoes)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *ann = nullptr, *bob = nullptr;
        std::string error = startAnnAndBob(launcher, &ann, &bob);
        CHECK(error.empty(), error);
        // Four members, so that nobody grants a raised hand by itself.
        for (const auto &[name, port] : {std::pair<std::string, int>{kEve, 8000}, {kDan, 9000}}) {
            LaunchedProcess *p = startHeadless(launcher, name, port, {"--answer", "accept"}, &error);
            CHECK(p, error);
            CHECK(command(ann, "call " + q(name)), ann->output());
            CHECK(p->waitForText("event event_new_participant " + q(kAnn), kWaitMs), p->output());
        }
        CHECK(command(ann, "call " + q(kBob)), ann->output());
        CHECK(bob->waitForText("signal inCall 1", kWaitMs), bob->output());
        std::string rows;
        for (int i = 0; i < 200 && !has(rows = participants(ann), q(kBob)); ++i)
            usleep(20000);
        // Bob's slot at Ann: the position of his name among the rows.
        const auto slotOf = [](const std::string &line, const std::string &name) -> std::string {
            std::istringstream names(line.substr(0, line.find(" |")));
            std::istringstream states(line.substr(line.find(" |") + 2));
            std::vector<std::string> n, s;
            for (std::string w; names >> std::quoted(w);)
                n.push_back(w);
            for (std::string w; states >> w;)
                s.push_back(w);
            for (size_t i = 1; i < n.size() && i - 1 < s.size(); ++i)
                if (n[i] == name)
                    return s[i - 1];
            return "";
        };
        // "NUM/AUDIO/VIDEO" of a row.
        const auto audioOf = [](const std::string &state) { return state.empty() ? -1 : state[state.find('/') + 1] - '0'; };
        const std::string bobAtAnn = slotOf(rows, kBob);
        CHECK(!bobAtAnn.empty(), rows);
        const std::string num = bobAtAnn.substr(0, bobAtAnn.find('/'));
        const auto bobRowAtAnn = [&] { return audioOf(slotOf(participants(ann), kBob)); };
        const auto bobOwnRow = [&] { return audioOf(slotOf(participants(bob), kBob)); };
        // A marker from Bob to Ann that follows his report on the same path.
        int markers = 0;
        const auto afterBobsReport = [&]() -> bool {
            const std::string text = "marker" + std::to_string(++markers);
            if (!command(bob, "chat " + q(kAnn) + " " + text))
                return false;
            for (int i = 0; i < 200; ++i) {
                if (has(messageLog(ann), text))
                    return true;
                usleep(20000);
            }
            return false;
        };
        const auto allowedAtBob = [&](const std::string &want) {
            for (int i = 0; i < 200; ++i) {
                if (report(bob, "allowed") == "allowed " + want)
                    return true;
                usleep(20000);
            }
            return false;
        };

        // Bob mutes his microphone; Ann allows it: he stays muted, and so
        // does his row at Ann.
        CHECK(command(bob, "audio 0"), bob->output());
        CHECK(command(ann, "remoteaudio " + num + " 1"), ann->output());
        CHECK(allowedAtBob("1 0"), bob->output());
        CHECK(afterBobsReport(), "no marker:\n" + ann->output());
        CHECK(bobOwnRow() == 0 && bobRowAtAnn() == 0, participants(bob) + "\n" + participants(ann));

        // Ann stops his audio, he raises his hand, she allows it: both rows
        // show him sending.
        CHECK(command(ann, "remoteaudio " + num + " 0"), ann->output());
        CHECK(allowedAtBob("0 0"), bob->output());
        CHECK(command(bob, "audio 1"), bob->output());
        CHECK(bobOwnRow() == 1, participants(bob));
        CHECK(afterBobsReport() && bobRowAtAnn() == 1, participants(ann));
        CHECK(command(ann, "remoteaudio " + num + " 1"), ann->output());
        CHECK(bob->waitForText("signal ownAudioState 2", kWaitMs), bob->output());
        CHECK(afterBobsReport(), "no marker:\n" + ann->output());
        CHECK(bobOwnRow() == 2 && bobRowAtAnn() == 2, participants(bob) + "\n" + participants(ann));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Files sent twice under one name: each arrives whole in the receiver's
// folder for received files, the second beside the first under a free name;
// the progress window follows each; nothing partial is left.
TEST_F(FrontProcess, ReceivedFilesLandWholeAndNeverReplaceOneAnother)
{
    const std::string file = work + "/notes.bin";
    const QByteArray first = pattern(20000, 7), second = pattern(7000, 13);
    const std::string inbox = saveDirOf(7000) + "/My Brevonix Received Files";
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        LaunchedProcess *ann = nullptr, *bob = nullptr;
        std::string error = startAnnAndBob(launcher, &ann, &bob);
        CHECK(error.empty(), error);
        CHECK(command(ann, "call " + q(kBob)), ann->output());
        CHECK(ann->waitForText("signal inCall 1", kWaitMs), ann->output());
        CHECK(bob->waitForText("signal inCall 1", kWaitMs), bob->output());

        struct Case {
            const QByteArray &bytes;
            std::string storedAs, folderAfter;
        };
        const Case cases[] = {
            {first, "notes.bin", "notes.bin=" + md5(first) + " "},
            {second, "notes (1).bin", "notes (1).bin=" + md5(second) + " notes.bin=" + md5(first) + " "},
        };
        for (const Case &c : cases) {
            CHECK(writeBytes(file, c.bytes), "cannot write " + file);
            const std::string size = std::to_string(c.bytes.size());
            const std::string label = q("receive:\\t" + c.storedAs + "\\nfrom:\\tAnn Lee");
            CHECK(command(ann, "sendfile " + q(kBob) + " " + q(file)), ann->output());
            CHECK(bob->waitForText("file window " + size + "/" + size + " open=1 shown=1 " + label, kWaitMs),
                  bob->output());
            CHECK(showedProgress(bob->output(), c.bytes.size(), label), bob->output());
            CHECK(has(bob->output(), "file done \"notes.bin\" " + size + " " + md5(c.bytes)), bob->output());
            CHECK(folderContent(inbox) == c.folderAfter, folderContent(inbox) + "\n" + bob->output());
        }
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
