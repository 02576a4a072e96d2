#pragma once
// A wake-up of the loop: one batch of socket notifications, or one timer. It owns the
// commit batch (CommitBatch.h) of what its handlers write and ask: made when the
// wake-up begins, committed when it ends. A box opened inside a wake-up runs a nested
// loop whose wake-ups have batches of their own and commit them as they end: nothing
// waits for the box.
#include "platform/system/durability/CommitBatch.h"

class WakeUpScope {
public:
    WakeUpScope();
    ~WakeUpScope();
    WakeUpScope(const WakeUpScope&) = delete;
    WakeUpScope& operator=(const WakeUpScope&) = delete;

    // The batch of the innermost wake-up under way, or null outside any.
    static CommitBatch* CurrentBatch();
    // The file leaves the batches of every wake-up under way.
    static void ForgetHeldWrites(HeldWrites* file);
    // From any thread: whether the loop is in a wake-up now, so that what is handed to it
    // is taken as soon as that ends, without a wake-up of its own.
    static bool LoopAwake();

private:
    WakeUpScope* m_outer;
    CommitBatch m_batch;
};
