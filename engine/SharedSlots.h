#pragma once
// Receivers that one thread replaces while others use them (the per-member
// audio decoders and video decoder sessions, the recorder, the file player).
// Readers take a shared reference and keep the object alive for as long as
// they use it; writers swap the entry, and the object is destroyed by
// whoever drops the last reference, never under another thread's feet.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

// One replaceable shared object.
template <typename T>
class SharedRef
{
public:
    std::shared_ptr<T> get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ptr;
    }
    explicit operator bool() const { return bool(get()); }

    // Installs `p` and returns what was there. The old object is released by
    // the caller, outside the lock, so its destructor may take other locks.
    std::shared_ptr<T> exchange(std::shared_ptr<T> p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_ptr, p);
        return p;
    }
    void set(std::shared_ptr<T> p) { exchange(std::move(p)); }
    std::shared_ptr<T> take() { return exchange(nullptr); }

private:
    mutable std::mutex m_mutex; // guards m_ptr only; innermost lock
    std::shared_ptr<T> m_ptr;
};

// A fixed row of replaceable objects indexed by participant slot. An index
// outside the row reads as empty and refuses writes.
template <typename T, std::size_t N = 100>
class MemberSlots
{
public:
    static constexpr int size() { return int(N); }

    std::shared_ptr<T> get(int slot) const
    {
        if (slot < 0 || slot >= int(N))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots[std::size_t(slot)];
    }
    std::shared_ptr<T> operator[](int slot) const { return get(slot); }

    // Installs `p` in `slot` and returns the previous object (null for a bad
    // slot, in which case `p` is not stored).
    std::shared_ptr<T> exchange(int slot, std::shared_ptr<T> p)
    {
        if (slot < 0 || slot >= int(N))
            return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::swap(m_slots[std::size_t(slot)], p);
        return p;
    }
    bool set(int slot, std::shared_ptr<T> p)
    {
        if (slot < 0 || slot >= int(N))
            return false;
        exchange(slot, std::move(p));
        return true;
    }
    std::shared_ptr<T> take(int slot) { return exchange(slot, nullptr); }

    // Empties every entry; the objects are released after the lock is dropped.
    void clear()
    {
        std::array<std::shared_ptr<T>, N> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::swap(old, m_slots);
        }
    }

private:
    mutable std::mutex m_mutex; // guards m_slots only; innermost lock
    std::array<std::shared_ptr<T>, N> m_slots{};
};
