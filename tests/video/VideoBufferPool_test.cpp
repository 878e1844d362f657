// Pooled frame buffers: reuse, deletion and release from many threads.

#include "video/VideoBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Pool = VideoBufferPool;
using Handle = VideoBufferPool::VideoBufferHandle;

Pool::VideoBuffer *makeBuffer(const QSharedPointer<Pool> &pool, int bytes = 64)
{
    return new Pool::VideoBuffer(QByteArray(bytes, '\0'), 16, QSize(16, 2), pool);
}

TEST(VideoBufferPool, LastReferenceReturnsBufferFirstInFirstOut)
{
    auto pool = QSharedPointer<Pool>::create();
    Pool::VideoBuffer *a = makeBuffer(pool);
    Pool::VideoBuffer *b = makeBuffer(pool);
    {
        Handle ha(a), hb(b);
        Handle copy = ha;      // two references to a
        ha.reset(nullptr);
        EXPECT_EQ(pool->freeCount(), 0);
        copy = hb;             // last reference to a goes: a is free
        EXPECT_EQ(pool->freeCount(), 1);
    }
    EXPECT_EQ(pool->freeCount(), 2);
    EXPECT_EQ(pool->dequeue().get(), a);
    // The handle above was a temporary: a is free again, after b.
    EXPECT_EQ(pool->dequeue().get(), b);
    EXPECT_EQ(pool->freeCount(), 2);
}

TEST(VideoBufferPool, LockedReferenceKeepsBufferUntilReleased)
{
    auto pool = QSharedPointer<Pool>::create();
    Handle h(makeBuffer(pool));
    Pool::VideoBuffer *locked = h.getLocked();  // as a presented frame holds it
    h.reset(nullptr);
    EXPECT_EQ(pool->freeCount(), 0);
    locked->release();
    EXPECT_EQ(pool->freeCount(), 1);
}

TEST(VideoBufferPool, DeletedOrOrphanedBuffersAreDestroyedNotPooled)
{
    // Leaks and double frees show under the sanitizer builds.
    auto pool = QSharedPointer<Pool>::create();
    Handle keep(makeBuffer(pool));
    Handle other = keep;
    keep.deleteBuffer();
    EXPECT_FALSE(keep);
    other.reset(nullptr);
    EXPECT_EQ(pool->freeCount(), 0);

    Handle outlives(makeBuffer(pool));
    Handle(makeBuffer(pool));  // goes to the free list at once
    EXPECT_EQ(pool->freeCount(), 1);
    pool.reset();              // destroys the free buffer
    outlives.reset(nullptr);   // the pool is gone: destroyed
}

TEST(VideoBufferPool, ConcurrentTakeAndReleaseKeepsEveryBuffer)
{
    auto pool = QSharedPointer<Pool>::create();
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::atomic<int> created{0};
    // Another holder drops its reference on a thread of its own, as the
    // render thread does with presented frames.
    std::mutex queueMutex;
    std::condition_variable queued;
    std::deque<Pool::VideoBuffer *> toRelease;
    bool done = false;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            queued.wait(lock, [&] { return done || !toRelease.empty(); });
            if (toRelease.empty())
                return;
            Pool::VideoBuffer *b = toRelease.front();
            toRelease.pop_front();
            lock.unlock();
            b->release();
            lock.lock();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Handle h = pool->dequeue();
                if (!h) {
                    h.reset(makeBuffer(pool));
                    created.fetch_add(1);
                }
                {
                    std::lock_guard<std::mutex> lock(queueMutex);
                    toRelease.push_back(h.getLocked());
                }
                queued.notify_one();
            }
        });
    }
    for (auto &t : threads)
        t.join();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        done = true;
    }
    queued.notify_one();
    releaser.join();
    EXPECT_GE(created.load(), 1);
    EXPECT_EQ(pool->freeCount(), created.load());
}

TEST(VideoBufferPool, ReleaseRacingPoolDestructionLosesNothing)
{
    for (int round = 0; round < 200; ++round) {
        auto pool = QSharedPointer<Pool>::create();
        std::vector<Handle> held;
        for (int i = 0; i < 8; ++i)
            held.emplace_back(makeBuffer(pool));
        std::thread releaser([&held] { held.clear(); });
        pool.reset();
        releaser.join();
    }
}

} // namespace
