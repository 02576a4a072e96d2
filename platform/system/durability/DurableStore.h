#pragma once
// What keeps records that must be on stable storage before a client is told they are:
// a file's syncs (SyncStream.h), the record database's commits. Each tells whoever
// waits, once, when what was handed to it so far is stable or has failed. The process
// knows every store alive, so that a connection's normal close can wait for them all
// (ConnectionEnd.h).
#include <memory>
#include <vector>

// What waits for stores: told once, from whichever thread completes what it waits for.
class SyncWaiter {
public:
    virtual ~SyncWaiter() = default;
    virtual void SyncDone(bool stable) = 0;
};

class DurableStore {
public:
    DurableStore(const DurableStore&) = delete;
    DurableStore& operator=(const DurableStore&) = delete;

    // Whether something handed to it is not yet known to be stable.
    virtual bool Unsynced() = 0;
    // Tells the waiter once everything handed to it so far is stable (at once when it
    // is already), or that this failed.
    virtual void WhenSynced(std::shared_ptr<SyncWaiter> waiter) = 0;

protected:
    // A store is on the process's list while it lives.
    DurableStore();
    ~DurableStore();
};

// The stores holding something not yet known to be stable.
std::vector<DurableStore*> UnsyncedStores();
