#include "platform/system/SystemClock.h"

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
