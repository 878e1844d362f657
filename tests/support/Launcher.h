#pragma once
// Starts local servers and headless clients for tests: each on loopback
// (127.0.0.1, never "localhost", which resolves to ::1 first), each client
// with its own "IP Port" range. Collects every process's output, waits for a
// ready line, and kills whatever still runs on teardown.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

constexpr const char *kLoopback = "127.0.0.1";

struct LaunchSpec {
    std::string name;                 // for messages
    std::string program;              // path, or a name looked up in PATH
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing in) the environment
    std::string readyText;            // start() waits until the output contains it; empty: no wait
    int readyTimeoutMs = 15000;
    bool withInput = false;           // standard input is a pipe for LaunchedProcess::send (else /dev/null)
};

// One started process. Standard output and standard error are merged.
class LaunchedProcess
{
public:
    ~LaunchedProcess();
    LaunchedProcess(const LaunchedProcess &) = delete;
    LaunchedProcess &operator=(const LaunchedProcess &) = delete;

    const std::string &name() const { return m_name; }
    int pid() const { return m_pid; }
    std::string output() const;
    // True once the output contains `text`; false when the process ended
    // without it or the time ran out.
    bool waitForText(const std::string &text, int timeoutMs) const;
    bool running();
    // Exit code after the process ended (-1 when it is still running after
    // `timeoutMs`, 128 + signal when killed by one).
    int waitExit(int timeoutMs);
    // Writes to the process's standard input (spec.withInput); false when it
    // has none or it is closed.
    bool send(const std::string &text);
    // SIGTERM, then SIGKILL after `graceMs`; reaps the process.
    void kill(int graceMs = 2000);

private:
    friend class Launcher;
    LaunchedProcess() = default;
    void readLoop(int fd);
    bool reap(bool block);

    std::string m_name;
    int m_pid = -1;
    mutable std::mutex m_mutex; // guards m_output, m_eof, m_exited, m_exitCode
    mutable std::condition_variable m_changed;
    std::string m_output;
    bool m_eof = false;
    bool m_exited = false;
    int m_exitCode = -1;
    std::thread m_reader;
    int m_inputFd = -1;
};

// A payload key of the test's own (32 random bytes) in a temporary file that
// goes with the object; hand its path to servers (--key-file) and clients
// (BREVONIX_PAYLOAD_KEY_FILE).
class TestKeyFile
{
public:
    TestKeyFile();
    ~TestKeyFile();
    TestKeyFile(const TestKeyFile &) = delete;
    TestKeyFile &operator=(const TestKeyFile &) = delete;
    const std::string &path() const { return m_path; }
    const std::string &key() const { return m_key; }

private:
    std::string m_path;
    std::string m_key;
};

class Launcher
{
public:
    Launcher() = default;
    ~Launcher(); // kills every process still running
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;

    // Starts the process; null (and *error set) when it cannot be started or
    // its ready text does not appear in time (it is killed then).
    LaunchedProcess *start(const LaunchSpec &spec, std::string *error = nullptr);

    // A port free for a server on loopback (TCP and UDP).
    static uint16_t serverPort();
    // A distinct "IP Port" for one client: the base of a range whose peer
    // link offsets (+ 4 x the last address byte, 4 for 127.0.0.1) are free too.
    static uint16_t clientIpPort();

    void killAll();

private:
    std::vector<std::unique_ptr<LaunchedProcess>> m_processes;
};

// Runs `scenario` in a forked child inside a network namespace of its own
// with loopback up (root only), so servers on fixed ports (3443, 443) do not
// meet the machine's. Its result text comes back: "" passed, anything else
// the failure, "skip ..." when no namespace could be made.
std::string inNetworkNamespace(const std::function<std::string()> &scenario);

// Occurrences of `text` in `output`.
int countOf(const std::string &output, const std::string &text);
// Waits until the process's output holds `text` at least `count` times.
bool waitForCount(const LaunchedProcess &process, const std::string &text, int count, int timeoutMs);

} // namespace testsupport
