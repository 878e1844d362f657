#include "RealtimePriority.h"

#ifdef __linux__
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#endif

namespace realtimepriority {

#ifdef __linux__
namespace {

// Above every thread of the normal policy (a compiler, a busy loop), below
// the sound server's own I/O threads (PulseAudio takes 5).
constexpr int kRealtimePriority = 4;
// What PulseAudio takes for its main loop where realtime is not allowed.
constexpr int kNice = -11;
// libpulse's name for the thread of its threaded main loop.
constexpr const char *kPulseLoopThread = "threaded-ml";

pid_t threadId(long tid)
{
    return tid > 0 ? pid_t(tid) : pid_t(syscall(SYS_gettid));
}

bool raiseThread(pid_t tid)
{
    if (isRaised(tid))
        return true;
    sched_param p{};
    p.sched_priority = kRealtimePriority;
    if (sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0)
        return true;
    return setpriority(PRIO_PROCESS, id_t(tid), kNice) == 0;
}

} // namespace

bool isRaised(long tid)
{
    const pid_t t = threadId(tid);
    const int policy = sched_getscheduler(t);
    if (policy >= 0 && ((policy & ~SCHED_RESET_ON_FORK) == SCHED_RR || (policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO))
        return true;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(t));
    return errno == 0 && nice <= kNice;
}

bool raiseCurrentThread()
{
    return raiseThread(threadId(0));
}

int raiseSoundLibraryThreads()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int raised = 0;
    while (dirent *e = readdir(tasks)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0)
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == kPulseLoopThread && raiseThread(pid_t(tid)))
            ++raised;
    }
    closedir(tasks);
    return raised;
}
#else
bool isRaised(long)
{
    return false;
}

bool raiseCurrentThread()
{
    return false;
}

int raiseSoundLibraryThreads()
{
    return 0;
}
#endif

} // namespace realtimepriority
