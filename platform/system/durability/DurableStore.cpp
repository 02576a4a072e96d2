/*
 * Keeps the process state's list of living durable stores: construction adds a store, destruction
 * removes it, and a query picks those still unsynced.
 */
#include "platform/system/durability/DurableStore.h"

#include "platform/system/ProcessState.h"

#include <algorithm>

// The durable stores alive, in the order they were made.
class DurableStores {
public:
    std::vector<DurableStore*> stores;
};

OwnedPart<DurableStores> MakeDurableStores()
{
    return OwnedPart<DurableStores>(new DurableStores);
}

void PartDeleter::operator()(DurableStores* part) const
{
    delete part;
}

DurableStore::DurableStore()
{
    // Listed before the derived constructor runs, so Unsynced must not be asked until that
    // finishes.
    ProcessState::Required().Stores().stores.push_back(this);
}

DurableStore::~DurableStore()
{
    // With no process state there is no list left to leave.
    if (ProcessState* state = ProcessState::Current())
        std::erase(state->Stores().stores, this);
}

std::vector<DurableStore*> UnsyncedStores()
{
    std::vector<DurableStore*> unsynced;
    // Without a process state the result is empty.
    if (ProcessState* state = ProcessState::Current())
        for (DurableStore* store : state->Stores().stores)
            if (store->Unsynced())
                unsynced.push_back(store);
    return unsynced;
}
