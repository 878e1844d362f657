// The single-instance channel against another local user: names another
// user made first in the shared temporary folder are never used, each end of
// the channel refuses a peer that runs as somebody else, and a password
// given on the command line leaves the process list. The other user is a
// child process dropped to uid 65534, so the user tests need root.

#include "MyApp.h"

#include <QLockFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uid_t kOtherUser = 65534;

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A folder every user may write into (like /tmp): sticky, 1777.
std::string sharedTempFolder()
{
    char dir[] = "/tmp/brevousersXXXXXX";
    if (!mkdtemp(dir) || chmod(dir, 01777) != 0)
        return {};
    return dir;
}

sockaddr_un unixAddress(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

int listenAt(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = unixAddress(path);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
        return -1;
    chmod(path.c_str(), 0777);
    return fd;
}

int connectTo(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = unixAddress(path);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
        return -1;
    return fd;
}

// Runs `body` in a child that dropped to the other user; the child's exit
// code is what `body` returns.
pid_t asOtherUser(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            _exit(100);
        _exit(body());
    }
    return pid;
}

int exitCodeOf(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The file name a stopped process passes at `address`.
std::string pathAt(pid_t pid, unsigned long long address)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char path[512] = {};
    const ssize_t n = pread(fd, path, sizeof path - 1, off_t(address));
    close(fd);
    return n > 0 ? std::string(path) : std::string();
}

struct Helper {
    pid_t pid = -1;
    std::string log;
};

// The start-up test helper (the program's start-up with logging views).
Helper startHelper(const std::string &work, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, int runMs, bool traced = false)
{
    Helper h;
    h.log = work + "/events.log";
    h.pid = fork();
    if (h.pid == 0) {
        std::vector<std::string> environment = {"SHELLTEST_LOG=" + h.log,
                                                "SHELLTEST_RUN_MS=" + std::to_string(runMs),
                                                "HOME=" + work,
                                                "XDG_DATA_HOME=" + work + "/data",
                                                "QT_QPA_PLATFORM=offscreen",
                                                "LSAN_OPTIONS=suppressions=" SHELLTEST_LSAN_SUPP};
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char *> e;
        for (auto &s : environment)
            e.push_back(&s[0]);
        e.push_back(nullptr);
        std::vector<std::string> argv = {SHELLTEST_HELPER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(&s[0]);
        a.push_back(nullptr);
        // Traced: it stops at the exec, before any of its own code runs.
        if (traced)
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(SHELLTEST_HELPER, a.data(), e.data());
        _exit(127);
    }
    return h;
}

bool waitForText(const std::string &path, const std::string &text, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (readAll(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class InstanceUsers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = sharedTempFolder();
        ASSERT_FALSE(work.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + work + "'").c_str()); }
    bool root() const { return geteuid() == 0; }
    std::string work;
};

// The other user makes the names this user's start would look for in the
// shared temporary folder (its folder, a lock held by a live process and a
// listening socket). The start neither hands its command line, password
// included, to that socket nor takes the folder: it runs on its own.
TEST_F(InstanceUsers, NamesAnotherUserMadeFirstAreNeverUsed)
{
    if (!root())
        GTEST_SKIP() << "needs root to run a second user (uid 65534)";
    const uid_t victim = getuid();
    const std::string taken = work + "/brevonix-" + std::to_string(victim);
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const pid_t other = asOtherUser([&]() -> int {
        close(ready[0]);
        close(stop[1]);
        if (mkdir(taken.c_str(), 0777) != 0 || chmod(taken.c_str(), 0777) != 0)
            return 2;
        // The names in the folder of this user's own, and the ones straight
        // in the shared folder that a start once used.
        std::vector<int> listening;
        std::vector<std::unique_ptr<QLockFile>> locks;
        for (const std::string &socketPath :
             {taken + "/Brevonix.socket", work + "/Brevonix-" + std::to_string(victim)}) {
            const int fd = listenAt(socketPath);
            // A lock held by a live process, as a running instance holds it.
            locks.push_back(std::make_unique<QLockFile>(QString::fromStdString(socketPath + ".lock")));
            if (fd < 0 || !locks.back()->tryLock(0))
                return 3;
            chmod((socketPath + ".lock").c_str(), 0666);
            fcntl(fd, F_SETFL, O_NONBLOCK);
            listening.push_back(fd);
        }
        char c = 'r';
        if (write(ready[1], &c, 1) != 1)
            return 4;
        // Until told to stop, count what reaches the socket.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int reached = 0;
        while (read(stop[0], &c, 1) != 1) {
            for (int fd : listening) {
                const int peer = accept(fd, nullptr, nullptr);
                if (peer >= 0) {
                    ++reached;
                    close(peer);
                }
            }
            usleep(5000);
        }
        return reached;
    });
    close(ready[1]);
    close(stop[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user could not make the names";

    const Helper h = startHelper(work, {"-p", "s3cret"}, {"TMPDIR=" + work}, 1500);
    ASSERT_GT(h.pid, 0);
    EXPECT_TRUE(waitForText(h.log, "\"event\":\"start\"")) << "the start did not run on its own:\n" << readAll(h.log);
    EXPECT_EQ(exitCodeOf(h.pid), 0);
    ASSERT_EQ(write(stop[1], "s", 1), 1);
    EXPECT_EQ(exitCodeOf(other), 0) << "connections that reached the other user's socket";
    // A runtime folder of another user's is not taken either.
    EXPECT_TRUE(setenv("XDG_RUNTIME_DIR", taken.c_str(), 1) == 0);
    EXPECT_NE(MyApp::channelFolder().toStdString(), taken);
    unsetenv("XDG_RUNTIME_DIR");
}

// Each end of the channel asks the kernel who is at the other end: a socket
// that another user listens on, or a connection another user made, is
// refused; this user's own are taken.
TEST_F(InstanceUsers, EachEndRefusesAPeerOfAnotherUser)
{
    if (!root())
        GTEST_SKIP() << "needs root to run a second user (uid 65534)";
    const std::string theirs = work + "/theirs.socket";
    const std::string mine = work + "/mine.socket";
    const int own = listenAt(mine);
    ASSERT_GE(own, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = asOtherUser([&]() -> int {
        close(ready[0]);
        const int fd = listenAt(theirs);
        const int toMine = connectTo(mine);
        char c = 'r';
        if (fd < 0 || toMine < 0 || write(ready[1], &c, 1) != 1)
            return 2;
        const int peer = accept(fd, nullptr, nullptr);
        return peer >= 0 ? 0 : 3;
    });
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // As the connecting end: the other user listens.
    const int toTheirs = connectTo(theirs);
    ASSERT_GE(toTheirs, 0);
    EXPECT_FALSE(MyApp::peerIsThisUser(toTheirs));
    // As the listening end: the other user connected.
    const int fromThem = accept(own, nullptr, nullptr);
    ASSERT_GE(fromThem, 0);
    EXPECT_FALSE(MyApp::peerIsThisUser(fromThem));
    EXPECT_EQ(exitCodeOf(other), 0);
    // This user's own connection passes.
    const int self = connectTo(mine);
    const int selfAccepted = accept(own, nullptr, nullptr);
    EXPECT_TRUE(MyApp::peerIsThisUser(self));
    EXPECT_TRUE(MyApp::peerIsThisUser(selfAccepted));
    EXPECT_FALSE(MyApp::peerIsThisUser(-1));
    for (int fd : {toTheirs, fromThem, self, selfAccepted, own})
        close(fd);
}

// A password given with "-p" is read and then overwritten in the process's
// own argument memory, so the process list shows it to nobody; a later start
// still hands it to the running instance.
TEST_F(InstanceUsers, APasswordArgumentLeavesTheProcessList)
{
    const std::string runtime = work + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + work};
    const Helper first = startHelper(work, {"-p", "s3cret"}, env, 20000);
    ASSERT_TRUE(waitForText(first.log, "\"event\":\"message\""));
    const std::string cmdline = readAll("/proc/" + std::to_string(first.pid) + "/cmdline");
    EXPECT_NE(cmdline.find("-p"), std::string::npos);
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);
    const Helper second = startHelper(work, {"-p", "0ther"}, env, 20000);
    EXPECT_EQ(exitCodeOf(second.pid), 0);
    EXPECT_TRUE(waitForText(first.log, "-p ,;, 0ther"));
    const Helper quit = startHelper(work, {"quit"}, env, 20000);
    EXPECT_EQ(exitCodeOf(quit.pid), 0);
    EXPECT_EQ(exitCodeOf(first.pid), 0);
}

// However briefly: the password is already gone when the application object
// is being made (it loads the platform plugin, which took most of the time
// the password stayed readable), seen by stopping the start at every system
// call up to that one.
TEST_F(InstanceUsers, APasswordArgumentIsGoneBeforeTheApplicationLoadsItsPlatform)
{
    const std::string runtime = work + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + work};
    const Helper h = startHelper(work, {"-p", "s3cret"}, env, 300, true);
    int status = 0;
    ASSERT_EQ(waitpid(h.pid, &status, 0), h.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "not traced";
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, h.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    std::string atPlatform;
    bool entering = true;
    int signal = 0;
    for (int stops = 0; stops < 2000000 && atPlatform.empty(); ++stops) {
        ASSERT_EQ(ptrace(PTRACE_SYSCALL, h.pid, nullptr, reinterpret_cast<void *>(intptr_t(signal))), 0);
        signal = 0;
        ASSERT_EQ(waitpid(h.pid, &status, 0), h.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "ended before any socket";
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // its own signal, passed on
            continue;
        }
        user_regs_struct regs{};
        ASSERT_EQ(ptrace(PTRACE_GETREGS, h.pid, nullptr, &regs), 0);
        if (entering && regs.orig_rax == SYS_openat
            && pathAt(h.pid, regs.rsi).find("/platforms") != std::string::npos)
            atPlatform = readAll("/proc/" + std::to_string(h.pid) + "/cmdline");
        entering = !entering;
    }
    ASSERT_EQ(ptrace(PTRACE_DETACH, h.pid, nullptr, nullptr), 0);
    EXPECT_NE(atPlatform.find("-p"), std::string::npos);
    EXPECT_EQ(atPlatform.find("s3cret"), std::string::npos);
    EXPECT_EQ(exitCodeOf(h.pid), 0);
}

} // namespace
