#pragma once
// Base of every worker thread: a QThread that is also its own command queue.

#include "engine/ThreadMessaging.h"

#include <QThread>

#include <atomic>
#include <memory>

class Thread : public QThread, public ThreadMessaging
{
    Q_OBJECT
public:
    explicit Thread(QObject *parent = nullptr);
    ~Thread() override;

    ThreadMessaging &messaging() { return *this; }

    // Cooperative stop: posts TM_END_THREAD, asks for interruption and waits in
    // 10 ms steps up to `timeoutMs`. True when the thread has ended (or never
    // ran). A thread that does not end is reported with a "WARNING: " line and
    // left running: it is never terminated, since it may hold a lock.
    bool stopThread(int timeoutMs);

    // Stops `thread` as stopThread does and deletes it. One that does not end
    // in time is deleted on its owner's thread once it has finished, never
    // while it runs.
    static void retire(Thread *thread, int timeoutMs);

    // Shared ownership of a worker whose last owner retires it (as above)
    // instead of deleting it, whichever thread lets go last.
    template <typename T>
    static std::shared_ptr<T> shared(T *thread, int timeoutMs)
    {
        return std::shared_ptr<T>(thread, [timeoutMs](T *t) { Thread::retire(t, timeoutMs); });
    }

protected:
    // Called after stopThread() has posted TM_END_THREAD: a body that sleeps
    // on something of its own wakes up here to read it.
    virtual void wakeForStop() {}

signals:
    // Emitted by retire() off the owner's thread; queued to deleteWhenFinished.
    void retireRequested(QPrivateSignal);

private:
    // Waits for the finished thread and takes over what it wrote (see .cpp).
    void join();
    // On the owner's thread: deletes the thread once it has finished.
    void deleteWhenFinished();

    // Set by the worker as its run() returns, loaded (acquire) by join() and
    // the destructor: the end of the thread in std terms, which the race
    // checker sees.
    std::atomic<bool> m_ranToEnd{false};
};
