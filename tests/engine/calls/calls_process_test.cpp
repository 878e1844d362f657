// Whole clients through the local conference server, each its own process
// with its own "IP Port", in a network namespace of their own (the client
// always uses the server's fixed ports). Driven through the headless
// client's commands; checked on every client's events and the server's log.

#include "engine/ChannelTable.h"
#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kEve = "Eve Poe/eve@example.org";
const std::string kDan = "Dan Fox/dan@example.org";
const std::string kFay = "Fay Orr/fay@example.org";
constexpr int kWaitMs = 15000;

uint32_t idOf(const std::string &name)
{
    return calc_crc(name.data(), int(name.size()));
}

// One handled frame of the server's log.
struct Frame {
    unsigned type = 0;
    uint32_t from = 0;
    uint32_t w4 = 0;
    std::string dst;     // the destination list as logged, "[1,2]"
    std::string payload; // hex
    std::string line;
};

std::string field(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos)
        return "";
    at += k.size();
    size_t end = at;
    if (line[at] == '[')
        end = line.find(']', at) + 1;
    else if (line[at] == '"')
        end = line.find('"', at + 1) + 1;
    else
        while (end < line.size() && line[end] != ',' && line[end] != '}')
            ++end;
    return line.substr(at, end - at);
}

std::vector<Frame> framesIn(const std::string &log)
{
    std::vector<Frame> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"dir\":\"in\"") == std::string::npos)
            continue;
        Frame f;
        f.type = unsigned(std::stoul("0" + field(line, "type")));
        f.from = uint32_t(std::stoul("0" + field(line, "from")));
        f.w4 = uint32_t(std::stoul("0" + field(line, "w4")));
        f.dst = field(line, "dst");
        f.payload = field(line, "payload");
        f.line = line;
        out.push_back(f);
    }
    return out;
}

std::string hexName(const std::string &name)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "\"";
    for (unsigned char c : name + std::string(1, '\0')) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s + "\"";
}

std::string ids(std::initializer_list<std::string> names)
{
    std::string s = "[";
    for (const auto &n : names)
        s += (s.size() > 1 ? "," : "") + std::to_string(idOf(n));
    return s + "]";
}

// A message the log must show: type, sender, destination list, word 4
// (-1: any) and the name in the payload ("" any).
struct Expect {
    unsigned type;
    std::string from;
    std::string dst;
    long long w4;
    std::string name;
};

// Empty when the frames hold `expected` in that order (others may come between).
std::string inOrder(const std::vector<Frame> &frames, const std::vector<Expect> &expected)
{
    size_t at = 0;
    for (const auto &e : expected) {
        bool found = false;
        for (; at < frames.size() && !found; ++at) {
            const Frame &f = frames[at];
            found = f.type == e.type && f.from == idOf(e.from) && f.dst == e.dst
                    && (e.w4 < 0 || f.w4 == uint32_t(e.w4)) && (e.name.empty() || f.payload == hexName(e.name));
        }
        if (!found)
            return "missing in order: type " + std::to_string(e.type) + " from " + e.from + " to " + e.dst;
    }
    return "";
}

// Waits until the file holds `text` at least `count` times.
bool waitForFile(const std::string &path, const std::string &text, int count)
{
    for (int i = 0; i < kWaitMs / 20; ++i) {
        if (countOf(readFile(path), text) >= count)
            return true;
        usleep(20000);
    }
    return false;
}

class CallsProcess : public ServerProcessTest
{
protected:
    CallsProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    // Without direct links: a member with one gets everything over it, and
    // these tests read the membership messages in the server's log.
    LaunchedProcess *startClient(Launcher &launcher, const std::string &name, int ipPort, const std::string &answer,
                                 std::string *error)
    {
        return launcher.start(clientSpec(name, ipPort, {"--answer", answer, "--use-p2p", "0"}), error);
    }
};

// The members a client lists, with itself: the same set on every client.
std::set<std::string> conferenceOf(LaunchedProcess *p, const std::string &self, int round)
{
    p->send("members\n");
    std::set<std::string> names{self};
    if (!waitForCount(*p, "\nmembers ", round, kWaitMs))
        return {};
    const std::string out = p->output();
    size_t at = 0;
    for (int i = 0; i < round; ++i)
        at = out.find("\nmembers ", at) + 1;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    for (size_t open = line.find('"'); open != std::string::npos; open = line.find('"', line.find('"', open + 1) + 1))
        names.insert(line.substr(open + 1, line.find('"', open + 1) - open - 1));
    return names;
}

TEST_F(CallsProcess, ConferenceOfThreeRefusalsCancelsAndHangUp)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        const std::string log = work + "/server.log";
        CHECK(startServer(launcher, &error, log), error);
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, "ask", &error);
        LaunchedProcess *bob = startClient(launcher, kBob, 7000, "accept", &error);
        LaunchedProcess *eve = startClient(launcher, kEve, 8000, "accept", &error);
        LaunchedProcess *dan = startClient(launcher, kDan, 9000, "ask", &error);
        LaunchedProcess *fay = startClient(launcher, kFay, 10000, "ask", &error);
        CHECK(ann && bob && eve && dan && fay, error);

        // A calls B, B accepts; E joins.
        ann->send("call " + q(kBob) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kBob) + " 1 1 true", kWaitMs), ann->output());
        CHECK(bob->waitForText("event event_new_participant " + q(kAnn) + " 2 1 true", kWaitMs), bob->output());
        ann->send("call " + q(kEve) + "\n");
        CHECK(ann->waitForText("event event_new_participant " + q(kEve) + " 1 2 true", kWaitMs), ann->output());
        // E learns of A (who called) and of B (from A's list) in either
        // order, so their slots follow that order.
        CHECK(eve->waitForText("event event_new_participant " + q(kAnn) + " 2 ", kWaitMs), eve->output());
        CHECK(eve->waitForText("event event_new_participant " + q(kBob) + " 3 ", kWaitMs), eve->output());
        const bool annFirst = eve->output().find("event event_new_participant " + q(kAnn) + " 2 1 true") != std::string::npos;
        CHECK(annFirst || eve->output().find("event event_new_participant " + q(kBob) + " 3 1 true") != std::string::npos,
              eve->output());
        const std::string eveSlotOfAnn = annFirst ? "1" : "2", eveSlotOfBob = annFirst ? "2" : "1";
        CHECK(bob->waitForText("event event_new_participant " + q(kEve) + " 0 2 true", kWaitMs), bob->output());

        // D is refused, with each reason the user can give.
        const std::pair<int, std::string> refusals[] = {
            {0, "The call was rejected by the remote party."},
            {1, "Remote party has reached maximum number of participants."},
            {3, "Remote party locked the conference."},
        };
        int rings = 0;
        for (const auto &r : refusals) {
            dan->send("call " + q(kAnn) + "\n");
            CHECK(waitForCount(*ann, "get_invitation_acception " + q(kDan), ++rings, kWaitMs), ann->output());
            ann->send("refuse " + std::to_string(r.first) + "\n");
            CHECK(dan->waitForText("event_call_failed " + q(kAnn) + " " + std::to_string(r.first) + " " + q(r.second),
                                   kWaitMs),
                  dan->output());
        }
        // While D rings at A, F is refused as busy; then D is refused.
        dan->send("call " + q(kAnn) + "\n");
        CHECK(waitForCount(*ann, "get_invitation_acception " + q(kDan), ++rings, kWaitMs), ann->output());
        fay->send("call " + q(kAnn) + "\n");
        CHECK(fay->waitForText("event_call_failed " + q(kAnn) + " 2 \"Remote party transacts a call.\\nTry again in a minute.\"",
                               kWaitMs),
              fay->output());
        ann->send("refuse 0\n");
        CHECK(waitForCount(*dan, "event_call_failed " + q(kAnn) + " 0", 2, kWaitMs), dan->output());

        // D cancels after A rang: A drops the caller without a report.
        dan->send("call " + q(kAnn) + "\n");
        CHECK(waitForCount(*ann, "get_invitation_acception " + q(kDan), ++rings, kWaitMs), ann->output());
        dan->send("cancel\n");
        CHECK(ann->waitForText("event event_leave_conference " + q(kDan) + " -1", kWaitMs), ann->output());
        // D cancels at once; whatever reached A, A is idle afterwards: F is
        // offered, not refused as busy.
        dan->send("call " + q(kAnn) + "\ncancel\n");
        CHECK(waitForCount(*dan, "calling " + q(kAnn), 6, kWaitMs), dan->output());
        // The cancel may still be on its way to A: while A says busy, F tries
        // again, until A offers F's call.
        const std::string busy = "event_call_failed " + q(kAnn) + " 2 ";
        bool offered = false;
        for (int attempt = 0; attempt < 20 && !offered; ++attempt) {
            const int refused = countOf(fay->output(), busy);
            fay->send("call " + q(kAnn) + "\n");
            for (int i = 0; i < kWaitMs / 20 && !offered && countOf(fay->output(), busy) == refused; ++i) {
                usleep(20000);
                offered = ann->output().find("get_invitation_acception " + q(kFay)) != std::string::npos;
            }
            CHECK(offered || countOf(fay->output(), busy) > refused, "F's call had no outcome:\n" + fay->output());
            if (!offered)
                usleep(200000);
        }
        CHECK(offered, ann->output());
        ann->send("refuse 0\n");
        CHECK(fay->waitForText("event_call_failed " + q(kAnn) + " 0", kWaitMs), fay->output());
        CHECK(countOf(dan->output(), "event_new_participant") == 0, dan->output());

        // Every member of the conference lists the same three.
        const std::set<std::string> three{kAnn, kBob, kEve};
        CHECK(conferenceOf(ann, kAnn, 1) == three, "Ann:\n" + ann->output());
        CHECK(conferenceOf(bob, kBob, 1) == three, "Bob:\n" + bob->output());
        CHECK(conferenceOf(eve, kEve, 1) == three, "Eve:\n" + eve->output());

        // Hang-up: the leave goes to every member through the server, and the
        // last one left ends its conference too.
        bob->send("hangup\n");
        CHECK(bob->waitForText("event event_hangup", kWaitMs), bob->output());
        CHECK(ann->waitForText("event event_leave_conference " + q(kBob) + " 1", kWaitMs), ann->output());
        CHECK(eve->waitForText("event event_leave_conference " + q(kBob) + " " + eveSlotOfBob, kWaitMs), eve->output());
        ann->send("hangup\n");
        CHECK(eve->waitForText("event event_leave_conference " + q(kAnn) + " " + eveSlotOfAnn, kWaitMs), eve->output());
        CHECK(eve->waitForText("event event_hangup", kWaitMs), eve->output());
        CHECK(conferenceOf(ann, kAnn, 2) == std::set<std::string>{kAnn}, ann->output());
        CHECK(conferenceOf(eve, kEve, 2) == std::set<std::string>{kEve}, eve->output());

        // The server saw the call set-up, the membership messages and the
        // leaves in this order: each chain is ordered by cause or by sender.
        const std::vector<std::vector<Expect>> chains = {
            {{2, kAnn, ids({kBob}), 0, kAnn},
             {13, kBob, ids({kAnn}), idOf(kAnn), kBob},
             {35, kBob, ids({kAnn}), idOf(kBob), ""}},
            {{13, kBob, ids({kAnn}), idOf(kAnn), kBob},
             {2, kAnn, ids({kEve}), 1, kAnn},
             {13, kEve, ids({kAnn}), idOf(kAnn), kEve},
             {3, kAnn, ids({kBob}), 0, kEve},
             {3, kAnn, ids({kEve}), 3, kBob},
             // E tells A of B: announced when E had A first, else listed.
             {3, kEve, ids({kAnn}), annFirst ? 0u : 3u, kBob}},
            // E offers B a link once the server's look-up of B answered,
            // which may come before or after E's own member messages.
            {{3, kAnn, ids({kEve}), 3, kBob},
             {27, kEve, ids({kEve}), 0, kBob},
             {35, kEve, ids({kBob}), idOf(kEve), ""}},
            {{2, kDan, ids({kAnn}), 0, kDan},
             {14, kAnn, ids({kDan}), 0, ""},
             {14, kAnn, ids({kDan}), 1, ""},
             {14, kAnn, ids({kDan}), 3, ""},
             {14, kAnn, ids({kFay}), 2, ""},
             {14, kAnn, ids({kDan}), 0, ""}},
            {{14, kDan, ids({kAnn}), 4, ""},
             {15, kBob, ids({kAnn, kEve}), idOf(kBob), kBob},
             {15, kAnn, ids({kEve}), idOf(kAnn), kAnn}},
        };
        // The server logs the last frames a moment after the clients saw them.
        std::string serverLog, order;
        for (int i = 0; i < kWaitMs / 20; ++i, usleep(20000)) {
            serverLog = readFile(log);
            const std::vector<Frame> frames = framesIn(serverLog);
            order.clear();
            for (const auto &chain : chains)
                if (order.empty())
                    order = inOrder(frames, chain);
            if (order.empty())
                break;
        }
        CHECK(order.empty(), order + "\n" + serverLog);
        CHECK(serverLog.find("\"action\":\"drop\"") == std::string::npos, "the server dropped something:\n" + serverLog);
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

TEST_F(CallsProcess, SipCallsThroughTheScriptedGateway)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        const std::string log = work + "/sip.log";
        LaunchedProcess *server = startServer(launcher, &error, log);
        CHECK(server, error);
        LaunchedProcess *ann = startClient(launcher, kAnn, 6000, "ask", &error);
        CHECK(ann, error);

        // The gateway answers: the SIP participant joins; removing its leg
        // ends the conference.
        const std::string member = "user/sip:user@host";
        ann->send("sipcall sip:user@host \"User\"\n");
        CHECK(ann->waitForText("event event_new_sip_participant " + q(member) + " 1", kWaitMs), ann->output());
        ann->send("eject\n");
        CHECK(ann->waitForText("event event_leave_conference " + q(member) + " 1", kWaitMs), ann->output());
        CHECK(ann->waitForText("event event_hangup", kWaitMs), ann->output());

        // Each failure code with its reason and text.
        const struct {
            int code;
            int reason;
            std::string text;
        } failures[] = {
            {403, 0, "This SIP call failed.\\nRemote says: Forbidden"},
            {404, 5, "This SIP call failed.\\nParticipant not found."},
            {408, 4, "This SIP call failed.\\nTimeout. Participant didn't answer."},
            {486, 3, "This SIP call failed.\\nParticipant is busy."},
            {503, 5, "This SIP call failed.\\nRemote says: Service unavailable"},
            {600, 5, "This SIP call failed."},
        };
        int commands = 0;
        for (const auto &f : failures) {
            server->send("gateway fail " + std::to_string(f.code) + "\n");
            // The command is in force once the server has answered it.
            CHECK(waitForFile(log, "\"ok\":true", ++commands), readFile(log));
            ann->send("sipcall sip:12@gw \"Twelve\"\n");
            CHECK(ann->waitForText("event event_call_failed \"Twelve\" " + std::to_string(f.reason) + " " + q(f.text),
                                   kWaitMs),
                  ann->output());
        }

        // An incoming SIP call, accepted: the caller joins.
        server->send("gateway accept\n");
        server->send("sipcall " + q(kAnn) + " \"Olle/sip:olle@gw\"\n");
        CHECK(ann->waitForText("get_sip_invitation_acception \"Olle/sip:olle@gw\"", kWaitMs), ann->output());
        ann->send("accept\n");
        CHECK(ann->waitForText("event event_new_sip_participant \"Olle/sip:olle@gw\" 1", kWaitMs), ann->output());
        ann->send("eject\n");
        CHECK(waitForCount(*ann, "event event_hangup", 2, kWaitMs), ann->output());

        // The server logs the last frames a moment after the client saw them.
        std::string serverLog;
        int sipCalls = 0, removals = 0, acceptances = 0, keyRequests = 0;
        for (int i = 0; i < kWaitMs / 20; ++i, usleep(20000)) {
            serverLog = readFile(log);
            sipCalls = removals = acceptances = keyRequests = 0;
            for (const auto &f : framesIn(serverLog)) {
                sipCalls += f.type == 37 && f.dst == ids({kAnn}) && f.w4 == 0;
                removals += f.type == 52 && f.w4 == idOf(kAnn);
                acceptances += f.type == 43 && f.w4 == idOf(kAnn);
                keyRequests += f.type == 42;
            }
            if (sipCalls >= 7 && removals >= 2 && acceptances >= 1 && keyRequests >= 2)
                break;
        }
        CHECK(sipCalls == 7 && removals == 2 && acceptances == 1 && keyRequests == 2,
              "gateway messages:\n" + serverLog);
        CHECK(serverLog.find("\"action\":\"drop\"") == std::string::npos, "the server dropped something:\n" + serverLog);
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
