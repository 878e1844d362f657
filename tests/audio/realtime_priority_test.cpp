// The device threads' scheduling: raised where the process may, never passed
// on to the threads a raised thread starts, and nothing changed (no error)
// where the rights are missing.
#include "audio/RealtimePriority.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

int policyOf(pid_t tid)
{
    return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
}

pid_t gettid_()
{
    return pid_t(syscall(SYS_gettid));
}

TEST(RealtimePriority, ARaisedThreadStartsItsChildrenNormal)
{
    std::thread([] {
        const bool raised = realtimepriority::raiseCurrentThread();
        EXPECT_EQ(raised, realtimepriority::isRaised());
        if (!raised)
            return; // no rights here: the fallback case below covers it
        // A second call keeps what is in force.
        EXPECT_TRUE(realtimepriority::raiseCurrentThread());
        std::thread([] {
            EXPECT_EQ(policyOf(gettid_()), SCHED_OTHER);
            errno = 0;
            EXPECT_GE(getpriority(PRIO_PROCESS, id_t(gettid_())), 0);
            EXPECT_FALSE(realtimepriority::isRaised());
        }).join();
    }).join();
    // The test's own thread was never touched.
    EXPECT_FALSE(realtimepriority::isRaised());
}

// A process without the right to raise priorities (no CAP_SYS_NICE, zero
// limits for realtime and nice): the call reports false and leaves the
// thread as it was.
TEST(RealtimePriority, WithoutRightsNothingChanges)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);
        setrlimit(RLIMIT_NICE, &none);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (syscall(SYS_capget, &header, caps) != 0)
            _exit(10);
        caps[0].effective &= ~(1u << CAP_SYS_NICE);
        caps[0].permitted &= ~(1u << CAP_SYS_NICE);
        if (syscall(SYS_capset, &header, caps) != 0)
            _exit(11);
        errno = 0;
        const int niceBefore = getpriority(PRIO_PROCESS, 0);
        if (realtimepriority::raiseCurrentThread())
            _exit(12);
        if (policyOf(0) != SCHED_OTHER)
            _exit(13);
        errno = 0;
        if (getpriority(PRIO_PROCESS, 0) != niceBefore)
            _exit(14);
        _exit(realtimepriority::raiseSoundLibraryThreads() == 0 ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
