#pragma once
// A counting semaphore on std:: primitives (C++17 has none), so the thread
// checker sees every hand-over.

#include <chrono>
#include <condition_variable>
#include <mutex>

class Semaphore
{
public:
    explicit Semaphore(int count = 0) : m_count(count) {}

    void release(int n = 1)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_count += n;
        }
        if (n == 1)
            m_changed.notify_one();
        else
            m_changed.notify_all();
    }
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }
    // False when no permit came within timeoutMs.
    bool tryAcquireFor(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }
    int available() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // Sets the count to n (a reset of the permits).
    void reset(int n)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_count = n;
        }
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;       // guards m_count
    std::condition_variable m_changed;
    int m_count;
};
