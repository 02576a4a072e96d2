/*
 * Keeps two clocks apart: a replaceable one, a single function shared by the process, and a
 * monotonic one that counts milliseconds and ignores the replacement.
 */
#include "platform/system/SystemClock.h"

#include <time.h>

namespace {
ClockSource& Source()
{
    static ClockSource source;
    return source;
}
} // namespace

void SetClockSource(ClockSource source)
{
    Source() = std::move(source);
}

std::time_t ReadClock()
{
    return Source() ? Source()() : std::time(nullptr);
}

ULONGLONG GetTickCount64()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}
