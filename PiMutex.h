#pragma once
// A mutex whose holder runs at the priority of the highest thread waiting
// for it (priority inheritance). For locks that the realtime audio threads
// share with threads of the normal policy: a holder kept off the processor
// by other work (a busy machine, a CPU quota) would otherwise hold the
// audio thread up for as long as it waits for its turn.

#include <pthread.h>

class PiMutex
{
public:
    PiMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // Where the system has no inheritance the mutex is a plain one.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { pthread_mutex_destroy(&m_mutex); }
    PiMutex(const PiMutex &) = delete;
    PiMutex &operator=(const PiMutex &) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};
