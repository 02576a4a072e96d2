/*
 * Builds the layer's parts and keeps one file-wide pointer to the newest process state; the
 * constructor saves the previous pointer and the destructor restores it.
 */
#include "platform/system/ProcessState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
ProcessState* current = nullptr;
} // namespace

ProcessState::ProcessState()
    : m_outer(current),
      m_registry(MakeRegistryState()),
      m_windows(MakeWindowHandles()),
      m_dialogs(MakeDialogTables()),
      m_timers(MakeTimerTable()),
      m_metrics(MakeServerMetrics()),
      m_waits(MakeDurabilityWaits()),
      m_stores(MakeDurableStores()),
      m_syncReports(MakeSyncReports()),
      m_notifier(MakeNotifier())
{
    // Set after the parts are made, so their making still sees the outer state or null.
    current = this;
}

ProcessState::~ProcessState()
{
    // This runs before the members are destroyed, so they go with the outer state in force.
    if (current == this)
        current = m_outer;
}

ProcessState* ProcessState::Current()
{
    return current;
}

ProcessState& ProcessState::Required()
{
    if (!current) {
        std::fprintf(stderr, "%s: the process state is used before it is made or after it is gone\n",
                     program_invocation_short_name);
        std::abort();
    }
    return *current;
}
