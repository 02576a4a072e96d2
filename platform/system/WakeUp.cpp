#include "platform/system/WakeUp.h"

#include <algorithm>
#include <vector>

namespace {

int depth = 0;

std::vector<void (*)()>& Hooks()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}

} // namespace

bool InWakeUp()
{
    return depth > 0;
}

void AtEndOfWakeUp(void (*hook)())
{
    if (std::find(Hooks().begin(), Hooks().end(), hook) == Hooks().end())
        Hooks().push_back(hook);
}

WakeUpScope::WakeUpScope()
{
    ++depth;
}

WakeUpScope::~WakeUpScope()
{
    // The hooks run with the wake-up over, so what they write (a report, say) goes
    // out at once; a hook may open a box whose loop has wake-ups of its own.
    --depth;
    for (size_t k = 0; k < Hooks().size(); ++k)
        Hooks()[k]();
}
