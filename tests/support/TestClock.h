#pragma once
// A media clock that tests move by hand. Installed for its own lifetime.

#include "Helper.h"

#include <atomic>
#include <cstdint>

namespace testsupport {

class TestClock : public MediaClock
{
public:
    explicit TestClock(uint32_t startMs = 1000) : m_now(startMs) { m_previous = setMediaClock(this); }
    ~TestClock() override { setMediaClock(m_previous); }
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    uint32_t nowMs() override { return m_now.load(); }
    void set(uint32_t ms) { m_now.store(ms); }
    void advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
    MediaClock *m_previous = nullptr;
};

} // namespace testsupport
