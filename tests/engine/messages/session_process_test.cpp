// Two engines, each its own process with its own "IP Port", log in at the
// local conference server. The client always uses the server's fixed ports
// (3443 reliable UDP, 443 through the proxy), so every scenario runs in a
// network namespace of its own, where those ports are free.

#include "engine/ChannelTable.h"
#include "tests/support/ProcessFixture.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace testsupport;

namespace {

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The nice value of the thread of `pid` named `name` (99 when none).
int threadNice(int pid, const std::string &name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    int nice = 99;
    if (DIR *dir = opendir(tasks.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::ifstream comm(tasks + e->d_name + "/comm");
            std::string n;
            if (e->d_name[0] == '.' || !std::getline(comm, n) || n != name)
                continue;
            std::ifstream stat(tasks + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // Fields after the name: state is field 3, nice field 19.
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string f;
            for (int i = 3; i <= 19 && fields >> f; ++i) {
            }
            nice = std::atoi(f.c_str());
        }
        closedir(dir);
    }
    return nice;
}

std::string le32(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(v >> (8 * i));
    return s;
}

// Lines of the server's log that contain every one of `parts`.
int countLines(const std::string &log, std::initializer_list<std::string> parts)
{
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const auto &p : parts)
            all = all && line.find(p) != std::string::npos;
        n += all;
    }
    return n;
}

class SessionProcess : public ServerProcessTest
{
protected:
    SessionProcess() : ServerProcessTest("tools/sessiondriver/sessiondriver", "local port") {}

    LaunchSpec serverSpec(const std::string &log, std::vector<std::string> extra = {}) const
    {
        extra.insert(extra.begin(), "--no-commands");
        return ServerProcessTest::serverSpec(log, extra);
    }
};

// The login frame as the server logs it: word 4 = 127.0.0.1, word 8 = payload
// length and the transport port, the payload = name, last status, bit rate.
std::string loginLine(const std::string &name, uint16_t port, uint32_t lastStatus, bool viaTcp)
{
    const uint32_t w8 = uint32_t(name.size() + 9) | uint32_t(port) << 16;
    const std::string payload = name + std::string(1, '\0') + le32(lastStatus) + le32(320);
    return std::string("\"type\":16,\"w4\":") + (viaTcp ? "0" : "16777343") + ",\"w8\":" + std::to_string(w8)
           + ",\"len\":" + std::to_string(payload.size()) + ",\"payload\":\"" + hexOf(payload) + "\"";
}

TEST_F(SessionProcess, LoginLookUpStatusCycleAndServerRestartOverUdp)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        const std::string log1 = work + "/first.log", log2 = work + "/second.log";
        LaunchedProcess *server = launcher.start(serverSpec(log1), &error);
        CHECK(server, "server: " + error);
        const uint16_t annPort = 6000, bobPort = 7000; // + 4 on 127.0.0.1
        LaunchedProcess *bob = launcher.start(clientSpec(kBob, bobPort, {"--status-ms", "1000"}), &error);
        CHECK(bob, error);
        CHECK(bob->waitForText("event event_server_connection 1", 15000), "Bob not logged in:\n" + bob->output());
        // The network thread carries everyone's speech: where the process may
        // (root here) it runs at a raised nice value.
        CHECK(threadNice(bob->pid(), "ListenTCP") == -10, "network thread nice "
                                                            + std::to_string(threadNice(bob->pid(), "ListenTCP")));
        LaunchedProcess *ann = launcher.start(
            clientSpec(kAnn, annPort, {"--status-ms", "1000", "--lookup", kBob, "--lookup", "Nobody/no@example.org"}),
            &error);
        CHECK(ann, error);
        CHECK(ann->waitForText("Is Nobody online?", 20000), "look-ups:\n" + ann->output());
        CHECK(ann->output().find("lookup found " + std::to_string(bobPort + 4) + " " + std::to_string(bobPort + 4)
                                 + " 127.0.0.1 127.0.0.1")
                  != std::string::npos,
              "found:\n" + ann->output());
        CHECK(ann->output().find("event event_call_failed Nobody/no@example.org 5 Could not find Nobody on usl "
                                 "server\nIs Nobody online?")
                  != std::string::npos,
              "not found:\n" + ann->output());
        // The status cycle: the first login carries 0xFFFFFFFF, the repeats
        // the status of the reply (1), every one of them byte for byte.
        for (int i = 0; i < 60 && countLines(readFile(log1), {loginLine(kAnn, annPort + 4, 1, false)}) < 2; ++i)
            usleep(100000);
        const std::string log = readFile(log1);
        CHECK(countLines(log, {"\"via\":\"udp\"", "\"ch\":0", "\"reliable\":true",
                               loginLine(kAnn, annPort + 4, 0xFFFFFFFFu, false)})
                  == 1,
              "first login frame:\n" + log);
        CHECK(countLines(log, {loginLine(kAnn, annPort + 4, 1, false)}) >= 2, "status cycle:\n" + log);
        const std::string lookupPayload = hexOf(kBob + std::string(1, '\0'));
        CHECK(countLines(log, {"\"type\":27,\"w4\":0,\"w8\":" + std::to_string(kBob.size() + 1), lookupPayload,
                               "\"action\":\"look-up\"", "\"found\":true"})
                  == 1,
              "look-up frame:\n" + log);

        // The server goes away and comes back: the session restarts (the
        // front hears 0) and logs in at the new one.
        server->kill();
        CHECK(ann->waitForText("event event_server_connection 0", 15000), "no restart:\n" + ann->output());
        server = launcher.start(serverSpec(log2), &error);
        CHECK(server, "second server: " + error);
        const size_t before = ann->output().rfind("event event_server_connection 0");
        for (int i = 0; i < 300; ++i) {
            const std::string out = ann->output();
            if (out.find("event event_server_connection 1", before) != std::string::npos)
                break;
            usleep(100000);
        }
        CHECK(ann->output().find("event event_server_connection 1", before) != std::string::npos,
              "no new login:\n" + ann->output());
        CHECK(countLines(readFile(log2), {"\"action\":\"login\"", hexOf(kAnn)}) >= 1, "second server:\n" + readFile(log2));

        // An engine that stops logs off with a bare 28 to its own id.
        const std::string kCid = "Cid Poe/cid@example.org";
        LaunchedProcess *cid = launcher.start(clientSpec(kCid, 8000, {"--run-ms", "1500"}), &error);
        CHECK(cid, error);
        CHECK(cid->waitExit(20000) == 0, "Cid did not end:\n" + cid->output());
        CHECK(cid->output().find("event event_server_connection 1") != std::string::npos, "Cid:\n" + cid->output());
        const std::string cidId = std::to_string(calc_crc(kCid.data(), int(kCid.size())));
        CHECK(countLines(readFile(log2), {"\"dst\":[" + cidId + "],\"type\":28,\"w4\":0,\"w8\":0,\"len\":0,",
                                          "\"ch\":0", "\"action\":\"log-off\""})
                  == 1,
              "log-off:\n" + readFile(log2));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Without the server's UDP side both engines give up UDP after four 3-second
// attempts and log in over the fallback through the proxy.
TEST_F(SessionProcess, FallbackLoginAndLookUpThroughTheProxy)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        const std::string log1 = work + "/tcp.log";
        LaunchedProcess *server = launcher.start(serverSpec(log1, {"--no-udp"}), &error);
        CHECK(server, "server: " + error);
        LaunchedProcess *bob = launcher.start(clientSpec(kBob, 7000, {"--proxy-port", "8080"}), &error);
        CHECK(bob, error);
        // Ann looks Bob up, so she starts once Bob is logged in.
        CHECK(bob->waitForText("event event_server_connection 1", 30000), "Bob:\n" + bob->output());
        LaunchedProcess *ann = launcher.start(
            clientSpec(kAnn, 6000, {"--proxy-port", "8080", "--status-ms", "2000", "--lookup", kBob, "--lookup",
                                    "Nobody/no@example.org"}),
            &error);
        CHECK(ann, error);
        CHECK(ann->waitForText("Is Nobody online?", 30000), "Ann:\n" + ann->output());
        CHECK(ann->output().find("lookup found") != std::string::npos, "found:\n" + ann->output());
        for (int i = 0; i < 60 && countLines(readFile(log1), {"\"via\":\"tcp\"", "\"type\":16", hexOf(kAnn)}) < 2; ++i)
            usleep(100000);
        const std::string log = readFile(log1);
        CHECK(countLines(log, {"\"event\":\"proxy\"", "\"target\":\"127.0.0.1:443\"", "\"accepted\":true"}) >= 2,
              "proxy:\n" + log);
        // Over the fallback word 4 is 0 and the port is the local TCP port.
        CHECK(countLines(log, {"\"via\":\"tcp\"", "\"type\":16,\"w4\":0,", "\"action\":\"login\"", hexOf(kAnn)}) >= 2,
              "fallback logins:\n" + log);
        CHECK(countLines(log, {"\"via\":\"tcp\"", "\"type\":27", "\"found\":false"}) == 1, "look-up:\n" + log);
        CHECK(countLines(log, {"\"action\":\"drop\""}) == 0, "the server dropped something:\n" + log);
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// UDP blocked and a distant proxy (300 ms an answer) that wants credentials:
// the fallback socket's question goes to the settings' handler on the GUI
// thread while the network thread waits, the answer (6 s later, longer than
// the connection's own 5 s) reaches the proxy and the login goes through it.
TEST_F(SessionProcess, FallbackAsksForProxyCredentialsAndLogsInThroughTheProxy)
{
    const std::string result = inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        const std::string log = work + "/tcp.log";
        LaunchedProcess *server = launcher.start(serverSpec(log, {"--no-udp", "--proxy-port", "0"}), &error);
        CHECK(server, "server: " + error);
        LaunchedProcess *proxy = launcher.start(
            {"httpproxy", "python3",
             {std::string(BREVONIX_SOURCE_DIR) + "/tools/dirserver/httpproxy.py", "--port", "8080", "--user",
              "proxy user", "--password", "pr0xy & pass", "--delay-ms", "300"},
             {},
             "PORT 8080",
             60000}, // Python starts slowly on a loaded machine
            &error);
        CHECK(proxy, "proxy: " + error);
        LaunchedProcess *ann = launcher.start(
            clientSpec(kAnn, 6000,
                       {"--proxy-port", "8080", "--proxy-credentials", "proxy user:pr0xy & pass", "--proxy-answer-ms",
                        "6000"}),
            &error);
        CHECK(ann, error);
        CHECK(ann->waitForText("event event_server_connection 1", 45000), "Ann:\n" + ann->output());
        CHECK(ann->output().find("proxy asks test proxy on the GUI thread") != std::string::npos,
              "Ann:\n" + ann->output());
        const std::string seen = proxy->output();
        CHECK(countLines(seen, {"\"method\": \"CONNECT\"", "\"target\": \"127.0.0.1:443\"", "\"authorised\": false"})
                  >= 1,
              "proxy:\n" + seen);
        CHECK(countLines(seen, {"\"method\": \"CONNECT\"", "\"target\": \"127.0.0.1:443\"", "\"authorised\": true"})
                  >= 1,
              "proxy:\n" + seen);
        CHECK(countLines(readFile(log), {"\"via\":\"tcp\"", "\"type\":16", "\"action\":\"login\"", hexOf(kAnn)}) >= 1,
              "server:\n" + readFile(log));
        return "";
    });
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace
