#pragma once
// A process-wide implementation of an interface that a test may replace: the
// built-in one unless another is installed. Callable from any thread.

#include <atomic>

template <class T>
class Replaceable
{
public:
    explicit Replaceable(T &builtIn) : m_builtIn(builtIn) {}

    // Installs `other` (null: the built-in one again); returns the previous one.
    T *install(T *other)
    {
        T *previous = m_installed.exchange(other);
        return previous ? previous : &m_builtIn;
    }

    T *get() const
    {
        T *installed = m_installed.load();
        return installed ? installed : &m_builtIn;
    }

private:
    T &m_builtIn;
    std::atomic<T *> m_installed{nullptr};
};
