#include "engine/Thread.h"
#include "engine/ThreadMessaging.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(ThreadMessage, PacksCodeAndSignedParameter)
{
    const struct {
        int32_t code, param;
        uint64_t value;
    } cases[] = {
        {101, 0, 101u},
        {103, 930, (uint64_t(930) << 32) | 103u},
        {103, -1, 0xFFFFFFFF00000000ull | 103u},
        {-5, INT32_MIN, (uint64_t(0x80000000u) << 32) | 0xFFFFFFFBu},
    };
    for (const auto &c : cases) {
        ThreadMessage m = ThreadMessage::make(c.code, c.param);
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.code(), c.code);
        EXPECT_EQ(m.param(), c.param);
    }
}

TEST(ThreadMessaging, FifoWarnsAbove200AndDropsNothing)
{
    ThreadMessaging q;
    ThreadMessage out = ThreadMessage::make(7, 7);
    EXPECT_FALSE(q.receiveMessage(&out));
    EXPECT_EQ(out, ThreadMessage::make(7, 7)) << "left untouched when empty";
    EXPECT_FALSE(q.receiveMessage(nullptr));

    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i)
        q.sendMessage(ThreadMessage::make(TM_NEW_BITRATE, i));
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, "");

    testing::internal::CaptureStdout();
    q.sendMessage(TM_START_SENDING);
    q.sendMessage(ThreadMessage::make(TM_START_SENDING, 0));
    std::string warned = testing::internal::GetCapturedStdout();
    const std::string line = "WARNING: The message queue in Thread xxx is full!\n";
    EXPECT_EQ(warned, line + line) << "once for the 201st and for every further value";

    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(q.receiveMessage(&out));
        ASSERT_EQ(out, ThreadMessage::make(TM_NEW_BITRATE, i));
    }
    ThreadMessage a, b;
    ASSERT_TRUE(q.receiveMessage(&a));
    ASSERT_TRUE(q.receiveMessage(&b));
    EXPECT_EQ(a, b) << "code form and value form of 101 are the same value";
    EXPECT_FALSE(q.receiveMessage(&out));
}

// Producers post from several threads while one consumer drains: every value
// arrives once, and each producer's values arrive in posting order.
TEST(ThreadMessaging, ConcurrentProducersKeepPerProducerOrder)
{
    ThreadMessaging q;
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<int> next(kProducers, 0);
    int received = 0, outOfOrder = 0;
    std::thread consumer([&] {
        ThreadMessage m;
        while (received < kProducers * kEach) {
            if (!q.receiveMessage(&m)) {
                std::this_thread::yield();
                continue;
            }
            int p = m.code(), seq = m.param();
            if (p < 0 || p >= kProducers || next[std::size_t(p)] != seq)
                ++outOfOrder;
            else
                ++next[std::size_t(p)];
            ++received;
        }
    });
    testing::internal::CaptureStdout(); // the queue may briefly exceed 200
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kEach; ++i)
                q.sendMessage(ThreadMessage::make(p, i));
        });
    for (auto &t : producers)
        t.join();
    consumer.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(received, kProducers * kEach);
    EXPECT_EQ(outOfOrder, 0);
}

namespace {

// A worker that polls its queue like the sessions do; `stubborn` ignores the
// end command until released.
class PollingWorker : public Thread
{
public:
    std::atomic<bool> stubborn{false};
    std::atomic<bool> release{false};
    std::atomic<int> handled{0};

protected:
    void run() override
    {
        for (;;) {
            ThreadMessage m;
            while (receiveMessage(&m)) {
                ++handled;
                if (m.code() == TM_END_THREAD && !stubborn)
                    return;
            }
            if (stubborn && release)
                return;
            msleep(1);
        }
    }
};

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "thread_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

} // namespace

TEST(Thread, StopsCooperativelyAndNeverTerminates)
{
    app();
    auto *w = new PollingWorker;
    w->start();
    EXPECT_TRUE(w->stopThread(5000));
    EXPECT_TRUE(w->isFinished());
    EXPECT_GE(w->handled.load(), 1);
    delete w;

    PollingWorker idle; // never started
    EXPECT_TRUE(idle.stopThread(10));

    // Ended before anyone asked: its end is seen only through QThread's own
    // state, and deleting it must still come after everything its run() did
    // (the race checker sees that order only if the base carries it).
    auto *ended = new PollingWorker;
    ended->start();
    ended->sendMessage(TM_END_THREAD);
    while (!ended->isFinished())
        QThread::yieldCurrentThread();
    EXPECT_TRUE(ended->stopThread(10));
    delete ended;

    // Still finishing: QThread already calls it not running while it emits
    // finished, yet stopping must wait for that end before anyone deletes it.
    auto *finishing = new PollingWorker;
    std::atomic<bool> inFinished{false}, leftFinished{false};
    QObject::connect(
        finishing, &QThread::finished, finishing,
        [&] {
            inFinished = true;
            QThread::msleep(200); // a slow slot holds the thread in its finish
            leftFinished = true;
        },
        Qt::DirectConnection);
    finishing->start();
    finishing->sendMessage(TM_END_THREAD);
    while (!inFinished)
        QThread::yieldCurrentThread();
    EXPECT_TRUE(finishing->stopThread(10));
    EXPECT_TRUE(leftFinished) << "stopThread returned while the thread was still finishing";
    delete finishing;

    // One that does not stop in time is reported and left running, then
    // deleted once it has finished by itself.
    auto *worker = new PollingWorker;
    worker->stubborn = true;
    worker->start();
    QPointer<PollingWorker> stubborn(worker);
    testing::internal::CaptureStdout();
    Thread::retire(worker, 30);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
    ASSERT_FALSE(stubborn.isNull()) << "must not be deleted while it runs";
    EXPECT_TRUE(worker->isRunning());
    worker->release = true;
    for (int i = 0; i < 2000 && !stubborn.isNull(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5),
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete), QThread::msleep(1);
    EXPECT_TRUE(stubborn.isNull());
}

// The last shared owner retires the worker, even when that owner is the
// worker's own thread.
TEST(Thread, SharedWorkerIsRetiredByItsLastOwner)
{
    app();
    std::shared_ptr<PollingWorker> w = Thread::shared(new PollingWorker, 5000);
    QPointer<PollingWorker> watch(w.get());
    w->start();
    std::shared_ptr<PollingWorker> copy = w;
    w.reset();
    EXPECT_FALSE(watch.isNull());
    copy.reset();
    EXPECT_TRUE(watch.isNull()) << "stopped in time and deleted at once";

    // Released on its own thread: it cannot wait for itself, so it is told to
    // end and deleted on the owner's thread after it finished.
    struct SelfReleasing : PollingWorker {
        std::shared_ptr<SelfReleasing> self;
        void run() override
        {
            self.reset();
            PollingWorker::run();
        }
    };
    auto *raw = new SelfReleasing;
    QPointer<SelfReleasing> watchSelf(raw);
    raw->self = Thread::shared(raw, 5000);
    testing::internal::CaptureStdout();
    raw->start();
    for (int i = 0; i < 5000 && !watchSelf.isNull(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(watchSelf.isNull());
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
}
