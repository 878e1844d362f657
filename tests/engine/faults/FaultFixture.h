#pragma once
// Hard faults with real clients and the local conference server, each in a
// network namespace of its own: the server behind a UDP relay (netrelay)
// that can lose, reorder, duplicate and cut datagrams, clients through the
// server only (no direct links, so every message crosses the relay).

#include "tests/support/ProcessFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace faults {

using namespace testsupport;

const std::string kAnn = "Ann Lee/ann@example.org";
const std::string kBob = "Bob Roe/bob@example.org";
const std::string kCid = "Cid Poe/cid@example.org";
constexpr int kWaitMs = 120000; // generous: loss, sanitizers and a loaded machine add up
constexpr uint16_t kServerPort = 3444; // behind the relay on the client's 3443

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Waits until `cond` holds (checked every 20 ms); false after `timeoutMs`.
template <typename F> bool waitUntil(F cond, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 20, usleep(20000))
        if (cond())
            return true;
    return false;
}

// A file of pseudo-random bytes.
inline std::string makeFile(const std::string &path, size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto &c : data)
        c = char(rng());
    std::ofstream(path, std::ios::binary) << data;
    return data;
}

// `count` chat texts "TAG-N", one every `spacingMs`, as one command list.
inline std::string chats(const std::string &tag, int count, int spacingMs)
{
    std::string commands;
    for (int i = 0; i < count; ++i) {
        commands += "chat " + tag + "-" + std::to_string(i) + "\n";
        if (spacingMs > 0)
            commands += "sleep " + std::to_string(spacingMs) + "\n";
    }
    return commands;
}

// Empty when every text "TAG-0".."TAG-(count-1)" reached `p` exactly once.
inline std::string exactlyOnce(LaunchedProcess *p, const std::string &tag, int count, int timeoutMs)
{
    const std::string last = tag + "-" + std::to_string(count - 1);
    waitUntil([&] { return countOf(p->output(), q(last)) > 0; }, timeoutMs);
    for (int i = 0; i < count; ++i) {
        const std::string text = tag + "-" + std::to_string(i);
        const int n = countOf(p->output(), q(text));
        CHECK(n == 1, p->name() + " got " + text + " " + std::to_string(n) + " times");
    }
    return "";
}

// When each of a set of lines first appeared in a process's output after a
// starting point, watched from a thread of its own (every 20 ms), so steps
// that happen in parallel in several processes each get their own time.
class Timeline
{
public:
    explicit Timeline(Clock::time_point start) : m_start(start) {}
    ~Timeline() { stop(); }

    // The next occurrence of `text` in `p`'s output (or in the file at
    // `path`) after now, under `label`.
    void watch(const std::string &label, LaunchedProcess *p, const std::string &text)
    {
        add({label, p, {}, text, countOf(p->output(), text), -1});
    }
    void watchFile(const std::string &label, const std::string &path, const std::string &text)
    {
        add({label, nullptr, path, text, countOf(readFile(path), text), -1});
    }
    // Seconds from the start to the step, -1 while it has not happened.
    double at(const std::string &label) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Step &s : m_steps)
            if (s.label == label)
                return s.seconds;
        return -1;
    }
    // Ends the watching with a last look, so a step that a caller has just
    // waited for is not missed between two looks.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        look();
    }
    // "label seconds" lines, in the order of the steps' times.
    std::string table() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Step> steps = m_steps;
        std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) {
            return (a.seconds < 0 ? 1e9 : a.seconds) < (b.seconds < 0 ? 1e9 : b.seconds);
        });
        std::string out;
        char line[160];
        for (const Step &s : steps) {
            std::snprintf(line, sizeof line, "step %-40s %7.1f\n", s.label.c_str(), s.seconds);
            out += line;
        }
        return out;
    }

private:
    struct Step {
        std::string label;
        LaunchedProcess *process;
        std::string path;
        std::string text;
        int before;
        double seconds;
    };
    void add(Step step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(std::move(step));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    void look()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Step &s : m_steps)
            if (s.seconds < 0 && countOf(s.process ? s.process->output() : readFile(s.path), s.text) > s.before)
                s.seconds = secondsSince(m_start);
    }
    void run()
    {
        while (!m_stop) {
            look();
            usleep(20000);
        }
    }
    Clock::time_point m_start;
    mutable std::mutex m_mutex; // guards m_steps
    std::vector<Step> m_steps;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class FaultProcess : public ServerProcessTest
{
protected:
    FaultProcess() : ServerProcessTest("tools/brevoclient/brevoclient", "event event_server_connection 1") {}

    std::string serverLog() const { return work + "/server.log"; }

    // The server on its own port with the relay in front of it on the
    // client's port, or (without a relay) the server on the client's port.
    std::string startNetwork(Launcher &launcher, bool relayed, LaunchedProcess **server,
                             LaunchedProcess **relay = nullptr, const std::vector<std::string> &serverArgs = {})
    {
        std::string error;
        std::vector<std::string> extra = serverArgs;
        if (relayed)
            extra.insert(extra.end(), {"--udp-port", std::to_string(kServerPort)});
        *server = launcher.start(serverSpec(serverLog(), extra), &error);
        CHECK(*server, error);
        if (!relayed)
            return "";
        LaunchSpec spec{"netrelay",
                        std::string(BREVONIX_BINARY_DIR) + "/tools/netrelay/netrelay",
                        {"--listen", "127.0.0.1:3443", "--to", "127.0.0.1:" + std::to_string(kServerPort)},
                        {},
                        "ready"};
        spec.withInput = true;
        *relay = launcher.start(spec, &error);
        CHECK(*relay, error);
        return "";
    }

    LaunchedProcess *startClient(Launcher &launcher, const std::string &name, int ipPort,
                                 std::vector<std::string> extra, std::string *error)
    {
        // Through the server unless a test asks for direct links.
        extra.insert(extra.begin(), {"--use-p2p", "0", "--recv-dir", recvDir(name)});
        return launcher.start(clientSpec(name, ipPort, extra), error);
    }

    std::string recvDir(const std::string &name) const { return work + "/" + name.substr(0, 3); }

    // `caller` calls `callee` (which accepts by itself); both see the other.
    static std::string join(LaunchedProcess *caller, const std::string &callerName, LaunchedProcess *callee,
                            const std::string &calleeName)
    {
        caller->send("call " + q(calleeName) + "\n");
        CHECK(caller->waitForText("event event_new_participant " + q(calleeName), kWaitMs), caller->output());
        CHECK(callee->waitForText("event event_new_participant " + q(callerName), kWaitMs), callee->output());
        return "";
    }

    // Sends the relay a command and waits for its answer.
    static std::string relayCommand(LaunchedProcess *relay, const std::string &command)
    {
        const std::string word = command.substr(0, command.find(' '));
        const int before = countOf(relay->output(), "ok " + word);
        relay->send(command + "\n");
        CHECK(waitForCount(*relay, "ok " + word, before + 1, 10000), "relay refused " + command);
        return "";
    }

    // A chat text's arrivals at a receiver (each text is unique).
    static int arrivals(LaunchedProcess *p, const std::string &text) { return countOf(p->output(), q(text)); }

    // Kills without a chance to say goodbye.
    static void killHard(LaunchedProcess *p)
    {
        ::kill(p->pid(), SIGKILL);
        p->waitExit(10000);
    }

    // A figure for the report (the scenarios run in a child process, so it
    // is printed rather than recorded).
    static void figure(const std::string &name, double value)
    {
        std::printf("figure %s %.1f\n", name.c_str(), value);
        std::fflush(stdout);
    }
};

inline void finish(const std::string &result)
{
    if (result.rfind("skip", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

} // namespace faults
