#pragma once
// What the handlers of one wake-up of the loop wrote and asked (WakeUp.h): the files that
// hold their writes for its end, and the connections whose normal close waits for them.
// When the wake-up ends the batch is committed: each file's held bytes go out in one
// write, all or nothing; the files whose bytes must be on stable storage are synced off
// the loop (SyncStream.h); the connections then end normally once every such sync has
// completed (ConnectionEnd.h), or are reset when a write or sync failed. Failures are
// reported after everything is decided.
#include <cstdint>
#include <vector>

class DurableStore;

// A file that holds writes for the end of a wake-up.
class HeldWrites {
public:
    // Writes what it holds in one write, all or nothing; false when that failed.
    virtual bool WriteHeld() = 0;
    // Its store, when what it holds must be stable before it counts; else null.
    virtual DurableStore* Durability() = 0;
    // Reports a failed WriteHeld, once everything is decided.
    virtual void ReportHeldFailure() = 0;

protected:
    ~HeldWrites() = default;
};

class CommitBatch {
public:
    CommitBatch() = default;
    CommitBatch(const CommitBatch&) = delete;
    CommitBatch& operator=(const CommitBatch&) = delete;

    // The file holds writes for this batch; the first of them says so, the rest may too.
    void Hold(HeldWrites* file);
    // The file is going away, having written or given up what it held.
    void Forget(HeldWrites* file);
    // The waiting connection's normal close waits for this batch's commit
    // (WaitingConnections.h numbers it).
    void EndNormallyAfterCommit(std::uint64_t connection);
    // Writes what the files hold, starts their syncs, and has the connections end
    // when those complete. The batch is empty afterwards.
    void Commit();

private:
    std::vector<HeldWrites*> m_files;  // in the order of their first write
    std::vector<std::uint64_t> m_normalEnds;  // in the order asked
};
