/*
 * Forks a child that enters a new network namespace, raises the loopback interface there and runs
 * the scenario, while the parent collects the returned text through a pipe. The parent reads to
 * end of file before it waits for the child, so a result larger than the pipe's buffer cannot
 * leave both of them blocked.
 */
#include "NetNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

namespace {

bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

} // namespace

std::string inNetworkNamespace(const std::function<std::string()> &scenario)
{
    if (geteuid() != 0)
        return "skip a network namespace needs root";
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string result =
            (unshare(CLONE_NEWNET) == 0 && loopbackUp()) ? scenario() : "skip no network namespace";
        if (write(fds[1], result.data(), result.size()) < 0)
            _exit(2);
        _exit(0);
    }
    // The parent's own copy of the write end has to go first, since read reports end of file only
    // once no writer is left.
    close(fds[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        result.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "scenario child failed";
    return result;
}

} // namespace testsupport
