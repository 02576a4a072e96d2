#pragma once
// The clock behind the current time. Tests replace it so that nothing they check
// depends on the wall clock.
#include <ctime>
#include <functional>

using ClockSource = std::function<std::time_t()>;

// An empty source puts the wall clock back.
void SetClockSource(ClockSource source);
std::time_t ReadClock();
