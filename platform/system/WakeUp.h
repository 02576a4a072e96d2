#pragma once
// A wake-up of the loop: one batch of socket notifications, or one timer. What the
// handlers wrote in it is held and written at its end, one write a file, and what a
// connection acknowledges is synced there once for all of them (group commit).
// A box opened inside a wake-up runs a nested loop whose wake-ups end, and commit,
// on their own: nothing waits for the box.

// Whether a wake-up is under way: writes are then held for its end.
bool InWakeUp();

// Runs at the end of every wake-up, in the order added; added once per function.
void AtEndOfWakeUp(void (*hook)());

class WakeUpScope {
public:
    WakeUpScope();
    ~WakeUpScope();
    WakeUpScope(const WakeUpScope&) = delete;
    WakeUpScope& operator=(const WakeUpScope&) = delete;
};
