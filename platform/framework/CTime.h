#pragma once
// A point in time in whole seconds since 1970, shown in local time.
#include "platform/framework/CString.h"

#include <ctime>

class CTime {
public:
    CTime() = default;
    explicit CTime(std::time_t time) : m_time(time) {}

    static CTime GetCurrentTime();

    std::time_t GetTime() const { return m_time; }
    // strftime patterns, on local time.
    CString Format(const char* format) const;

private:
    std::time_t m_time = 0;
};
