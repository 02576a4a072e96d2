#include "platform/system/durability/WakeUp.h"

#include <atomic>

namespace {

// The innermost wake-up under way: the scopes nest on the thread's stack, each with a
// pointer to the one outside it.
WakeUpScope* innermost = nullptr;
// The wake-ups under way, read by other threads.
std::atomic<int> underWay{0};

} // namespace

WakeUpScope::WakeUpScope() : m_outer(innermost)
{
    innermost = this;
    underWay.fetch_add(1, std::memory_order_relaxed);
}

WakeUpScope::~WakeUpScope()
{
    // Committed with the wake-up over, so that what it writes (a report, say) goes out
    // at once; a report may open a box whose loop has wake-ups of its own.
    innermost = m_outer;
    m_batch.Commit();
    underWay.fetch_sub(1, std::memory_order_relaxed);
}

bool WakeUpScope::LoopAwake()
{
    return underWay.load(std::memory_order_relaxed) > 0;
}

CommitBatch* WakeUpScope::CurrentBatch()
{
    return innermost ? &innermost->m_batch : nullptr;
}

void WakeUpScope::ForgetHeldWrites(HeldWrites* file)
{
    for (WakeUpScope* scope = innermost; scope; scope = scope->m_outer)
        scope->m_batch.Forget(file);
}
