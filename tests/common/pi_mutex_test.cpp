// A realtime thread waiting for a PiMutex held by a thread of the normal
// policy that the processor's other work keeps waiting: the holder inherits
// the waiter's priority and lets go at once, where a plain mutex would keep
// the waiter until the holder's turn comes among the busy threads.

#include "PiMutex.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void spinFor(std::chrono::milliseconds cpuTime)
{
    // Processor time of this thread, not wall time: it only advances while it runs.
    timespec t0{}, t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (;;) {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        const long long ms = (t.tv_sec - t0.tv_sec) * 1000LL + (t.tv_nsec - t0.tv_nsec) / 1000000;
        if (ms >= cpuTime.count())
            return;
    }
}

TEST(PiMutex, ARealtimeWaiterIsNotHeldBehindBusyThreads)
{
    // All on one processor: a holder at the lowest priority of the normal
    // policy, four busy threads, and a realtime waiter.
    const int cpu = int(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    sched_param rt{};
    rt.sched_priority = 1;
    {
        std::atomic<bool> ok{false};
        std::thread t([&] { ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0; });
        t.join();
        if (!ok)
            GTEST_SKIP() << "realtime priority is not allowed here";
    }

    PiMutex mutex;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        pinTo(cpu);
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
        std::lock_guard<PiMutex> lock(mutex);
        held = true;
        spinFor(std::chrono::milliseconds(20));
    });
    while (!held)
        std::this_thread::yield();
    std::vector<std::thread> busy;
    for (int i = 0; i < 4; ++i)
        busy.emplace_back([&] {
            pinTo(cpu);
            const auto end = Clock::now() + std::chrono::seconds(10);
            while (!done && Clock::now() < end) {
            }
        });
    double waitedMs = 0;
    std::thread waiter([&] {
        pinTo(cpu);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt);
        const auto t0 = Clock::now();
        mutex.lock();
        waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        mutex.unlock();
        done = true;
    });
    waiter.join();
    holder.join();
    for (std::thread &t : busy)
        t.join();
    // With inheritance the 20 ms the holder still needs; without it about
    // 20 ms at the holder's share of the processor (under 2 %): a second.
    EXPECT_LT(waitedMs, 400.0);
}

} // namespace
