#pragma once
// The clock behind the current time. Tests replace it so that nothing they check
// depends on the wall clock.
#include "platform/system/WinTypes.h"

#include <ctime>
#include <functional>

using ClockSource = std::function<std::time_t()>;

// An empty source puts the wall clock back.
void SetClockSource(ClockSource source);
std::time_t ReadClock();

// Milliseconds since an arbitrary moment, never set back: for deadlines, which the
// wall clock (or a test's) must not move.
ULONGLONG GetTickCount64();
