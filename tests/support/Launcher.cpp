/*
 * Runs child processes for tests, gathers their output and tears them down. Launcher::start
 * prepares environment, arguments and pipes, spawns the program as leader of a new process group
 * and gives the pipe to a reader thread running readLoop. That thread appends to m_output and
 * wakes waitForText, while exit status is found by polling reap; both sides share one mutex.
 * Launcher owns the processes, so pointers from start are valid only until killAll.
 * inNetworkNamespace works apart from this, forking the test itself and returning a string over a
 * pipe.
 */
#include "Launcher.h"

#include "tests/support/ports.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

extern char **environ;

namespace testsupport {

LaunchedProcess::~LaunchedProcess()
{
    // The kill comes before the join: readLoop ends only when the pipe's writers are gone, so
    // joining first would wait for as long as the process runs.
    kill(500);
    if (m_inputFd >= 0)
        ::close(m_inputFd);
    if (m_reader.joinable())
        m_reader.join();
}

void LaunchedProcess::readLoop(int fd)
{
    char buf[4096];
    for (;;) {
        // The blocking read happens without the mutex, so output() and waitForText stay usable
        // while the process is silent.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.append(buf, std::size_t(n));
        }
        m_changed.notify_all();
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eof = true;
    }
    m_changed.notify_all();
}

std::string LaunchedProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool LaunchedProcess::waitForText(const std::string &text, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_output.find(text) != std::string::npos || m_eof; });
    // The wait also ends at end of output or on timeout, so the text is looked up again to decide
    // the result.
    return m_output.find(text) != std::string::npos;
}

bool LaunchedProcess::reap(bool block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exited || m_pid <= 0)
        return true;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (r == m_pid) {
        m_exited = true;
        // An exit with code 3 gives 3; death by SIGKILL, signal 9, gives 137.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The status was already collected elsewhere, so the process counts as ended and m_exitCode
    // keeps its -1.
    if (r < 0 && errno == ECHILD) {
        m_exited = true;
        return true;
    }
    return false;
}

bool LaunchedProcess::running()
{
    return !reap(false);
}

int LaunchedProcess::waitExit(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

bool LaunchedProcess::send(const std::string &text)
{
    if (m_inputFd < 0)
        return false;
    // A process that already ended must fail the write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text; `done` marks where the next write continues.
        const ssize_t n = ::write(m_inputFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void LaunchedProcess::kill(int graceMs)
{
    if (m_pid <= 0)
        return;
    // The negative pid below addresses the whole group, whose id equals m_pid because start made
    // the process its leader.
    if (!reap(false)) {
        ::kill(-m_pid, SIGTERM);
        if (waitExit(graceMs) == -1) {
            ::kill(-m_pid, SIGKILL);
            reap(true);
        }
    }
    // Leftover children of the group would keep the output pipe open.
    ::kill(-m_pid, SIGKILL);
}

TestKeyFile::TestKeyFile()
{
    // mkstemp writes the final name over the X characters, so this must be a writable array.
    char name[] = "/tmp/brevonix-test-key-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        return;
    std::random_device rd;
    for (int i = 0; i < 32; ++i)
        m_key.push_back(char(rd() & 0xFF));
    // A short write counts as failure: the file is removed and path() stays empty, while key()
    // still holds the bytes.
    bool ok = ::write(fd, m_key.data(), m_key.size()) == ssize_t(m_key.size());
    ::close(fd);
    if (ok)
        m_path = name;
    else
        ::unlink(name);
}

TestKeyFile::~TestKeyFile()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Launcher::~Launcher()
{
    killAll();
}

void Launcher::killAll()
{
    for (auto &p : m_processes)
        p->kill();
    // Destroying the entries joins their reader threads and invalidates the pointers start
    // returned.
    m_processes.clear();
}

uint16_t Launcher::serverPort()
{
    return freeLoopbackPort();
}

uint16_t Launcher::clientIpPort()
{
    // The base and its direct-link port (+4 on 127.0.0.1), with room to spare.
    return freeLoopbackPortRange(8);
}

LaunchedProcess *Launcher::start(const LaunchSpec &spec, std::string *error)
{
    auto fail = [&](const std::string &why) -> LaunchedProcess * {
        if (error)
            *error = spec.name + ": " + why;
        return nullptr;
    };
    if (spec.program.empty())
        return fail("no program given");

    std::vector<std::string> envStrings;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        // The "=" is part of the comparison, so an override of PATH replaces "PATH=/bin" but
        // leaves "PATH_X=1" alone.
        for (const auto &kv : spec.env)
            if (entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0)
                replaced = true;
        if (!replaced)
            envStrings.push_back(entry);
    }
    for (const auto &kv : spec.env)
        envStrings.push_back(kv.first + "=" + kv.second);
    // These pointers refer into envStrings, which must not change until the spawn is done. The
    // same holds for argv and argStrings.
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{spec.program};
    argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps these descriptors out of other children, which would otherwise hold the
    // pipe open and delay end of file. The dup2 copies made for the child do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    int input[2] = {-1, -1};
    if (spec.withInput && ::pipe2(input, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        posix_spawn_file_actions_destroy(&actions);
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    if (spec.withInput)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Own process group, so teardown also reaches whatever the process started
    // (and the output pipe closes).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's read end closed, send fails once the process is gone instead of filling a
    // pipe nobody reads.
    if (input[0] >= 0)
        ::close(input[0]);
    // posix_spawnp returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        ::close(fds[0]);
        if (input[1] >= 0)
            ::close(input[1]);
        return fail("cannot start " + spec.program + ": " + std::strerror(rc));
    }

    std::unique_ptr<LaunchedProcess> p(new LaunchedProcess);
    p->m_name = spec.name.empty() ? spec.program : spec.name;
    p->m_pid = pid;
    p->m_inputFd = input[1];
    int readFd = fds[0];
    // The thread keeps a plain pointer. Moving the unique_ptr leaves the object in place, and its
    // destructor joins the thread.
    p->m_reader = std::thread([proc = p.get(), readFd] { proc->readLoop(readFd); });
    LaunchedProcess *raw = p.get();
    m_processes.push_back(std::move(p));

    if (!spec.readyText.empty() && !raw->waitForText(spec.readyText, spec.readyTimeoutMs)) {
        // The output is copied for the message before the kill. The failed process stays in
        // m_processes until killAll.
        std::string out = raw->output();
        raw->kill();
        return fail("no \"" + spec.readyText + "\" within " + std::to_string(spec.readyTimeoutMs)
                    + " ms; output:\n" + out);
    }
    return raw;
}

namespace {

bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    // The current flags were read first, so that writing them back only adds IFF_UP.
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

std::string inNetworkNamespace(const std::function<std::string()> &scenario)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // unshare affects only the forked child, so the test process keeps its own network. The
        // scenario runs only if both steps succeed.
        const std::string result =
            (::unshare(CLONE_NEWNET) == 0 && loopbackUp()) ? scenario() : "skip no network namespace";
        // An empty result writes 0 bytes and still exits with 0, which the parent reads as passed.
        // _exit skips the exit handlers and static destructors inherited from the test.
        if (::write(fds[1], result.data(), result.size()) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[512];
    // Reading to the end comes before waitpid: a result larger than the pipe's buffer would block
    // the child's write, and both sides would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        result.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without this check a crashed scenario would return an empty string, which means passed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "scenario child failed";
    return result;
}

int countOf(const std::string &output, const std::string &text)
{
    int n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa". An empty text gives 0.
    for (size_t at = output.find(text); !text.empty() && at != std::string::npos; at = output.find(text, at + 1))
        ++n;
    return n;
}

bool waitForCount(const LaunchedProcess &process, const std::string &text, int count, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The count is checked before the deadline, so a timeout of 0 still looks once. Unlike
        // waitForText, this does not stop early when the process ends.
        if (countOf(process.output(), text) >= count)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
