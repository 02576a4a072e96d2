#pragma once
// Fixes the clock for the length of a test and puts the wall clock back afterwards.
#include "platform/system/SystemClock.h"

#include <ctime>

class SettableClock {
public:
    explicit SettableClock(std::time_t start) : m_now(start)
    {
        SetClockSource([this] { return m_now; });
    }
    ~SettableClock() { SetClockSource(nullptr); }
    SettableClock(const SettableClock&) = delete;
    SettableClock& operator=(const SettableClock&) = delete;

    void Set(std::time_t now) { m_now = now; }
    void Advance(std::time_t seconds) { m_now += seconds; }

private:
    std::time_t m_now;
};
