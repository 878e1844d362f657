#include "Thread.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int kPollMs = 10;
}

Thread::Thread(QObject *parent) : QThread(parent)
{
    // QThread hands its end over through Qt's own mutex, which the race
    // checker cannot see, so a worker deleted after it finished would be
    // reported as racing with everything its run() did. This slot runs on the
    // worker right after run() returns; join() pairs with it. Acquire as well,
    // so that a restarted thread's last end carries its earlier runs too (the
    // race checker does not follow release sequences).
    connect(
        this, &QThread::finished, this, [this] { m_ranToEnd.exchange(true, std::memory_order_acq_rel); },
        Qt::DirectConnection);
    // Made here, on the owner's thread, so that a worker retiring itself hands
    // the owner nothing of its own, only Qt's posted event.
    connect(this, &Thread::retireRequested, this, &Thread::deleteWhenFinished, Qt::QueuedConnection);
}

Thread::~Thread()
{
    // Also for owners that ended it with a plain wait(): what goes with the
    // QObject (that slot among it) is freed only after this.
    (void)m_ranToEnd.load(std::memory_order_acquire);
}

void Thread::join()
{
    wait();
    (void)m_ranToEnd.load(std::memory_order_acquire);
}

bool Thread::stopThread(int timeoutMs)
{
    const bool self = QThread::currentThread() == this;
    // isRunning() is already false while QThread finishes the thread (it still
    // emits finished then); join() waits for that too, so that nobody deletes
    // it before.
    if (!isRunning() && !self) {
        join();
        return true;
    }
    sendMessage(TM_END_THREAD);
    requestInterruption();
    wakeForStop();
    if (self) {
        // Waiting for itself would never end; its loop sees the request.
        std::printf("WARNING: thread %s asked to stop itself; it ends when its loop sees the request\n",
                    metaObject()->className());
        std::fflush(stdout);
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!isFinished()) {
        if (timer.elapsed() >= timeoutMs) {
            QByteArray name = objectName().toLocal8Bit();
            if (name.isEmpty())
                name = metaObject()->className();
            std::printf("WARNING: thread %s did not stop within %d ms; left to finish\n",
                        name.constData(), timeoutMs);
            std::fflush(stdout);
            return false;
        }
        wait(kPollMs);
    }
    join();
    return true;
}

void Thread::deleteWhenFinished()
{
    // The owner's thread polls rather than waiting for finished: that signal
    // is emitted on the worker, which would then post into the owner's event
    // queue while it ends, an order only Qt's own locking keeps.
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (!isFinished())
            return;
        poll->stop();
        join();
        deleteLater();
    });
    poll->start(kPollMs);
}

void Thread::retire(Thread *thread, int timeoutMs)
{
    if (!thread)
        return;
    if (thread->stopThread(timeoutMs)) {
        delete thread;
        return;
    }
    if (QThread::currentThread() == thread->thread())
        thread->deleteWhenFinished();
    else // from the worker itself or another thread: the owner takes it over
        emit thread->retireRequested(QPrivateSignal());
}
