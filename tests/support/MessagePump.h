#pragma once
// Running the thread's message loop from a test.
#include <functional>

// Dispatches messages until done() holds or timeoutMs passes; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Dispatches messages for the given time.
void PumpFor(int ms);
