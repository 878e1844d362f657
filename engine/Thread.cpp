#include "Thread.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <cstdio>

Thread::Thread(QObject *parent) : QThread(parent) {}

Thread::~Thread() = default;

bool Thread::stopThread(int timeoutMs)
{
    if (!isRunning())
        return true;
    sendMessage(TM_END_THREAD);
    requestInterruption();
    if (QThread::currentThread() == this) {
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
        wait(10);
    }
    wait();
    return true;
}

void Thread::retire(Thread *thread, int timeoutMs)
{
    if (!thread)
        return;
    if (thread->stopThread(timeoutMs)) {
        delete thread;
        return;
    }
    // Delete once finished, on the owner's thread. wait() first: the thread
    // still touches its own state after announcing the end. If it finished
    // between the check and the connection no signal comes, so look again.
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread] {
            thread->wait();
            thread->deleteLater();
        },
        Qt::QueuedConnection);
    if (thread->isFinished()) {
        thread->wait();
        thread->deleteLater();
    }
}
