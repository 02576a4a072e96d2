#pragma once
// One file's syncs, made off the loop by a thread of the file's own, one at a time:
// what is appended while a sync is under way is synced by the next one, which starts
// once as much more is appended as the last one made stable, or once as long has
// passed as that one took (the clients it told come back together). What waits for a
// sync is told right after it: by the loop when the loop is in a wake-up (the
// connections are closed where they were served), else by the thread (a sleeping loop
// is not woken for it). A failed sync is handed to the loop, which cuts what it was to
// make stable off the file again, with all that was appended since, so that nothing not
// on stable storage stays to be read as if it were, and tells everything waiting that
// it failed. Where a file cannot be synced (a pipe, /dev/null), known at its open, the
// write alone counts and no stream is made.
#include "platform/system/Result.h"
#include "platform/system/durability/DurableStore.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Whether the errno of a file's first sync, at its open, says that it cannot be synced
// at all (a pipe, a device, a read-only file system), so that the write alone counts.
// Asked once: after the open, every sync error is a failure.
bool CannotBeSynced(int error);

class SyncStream : public DurableStore {
public:
    // How a file is synced: 0, or the errno of the failure (fdatasync's seam).
    using SyncFunction = int (*)(int fd);
    // onFailure runs on the loop when a sync failed, with the failure (its code the
    // errno) and the sum of the weights of the appends it cut off. sync: fdatasync,
    // unless another way is given.
    SyncStream(int fd, std::function<void(const Failure& failure, unsigned long long lost)> onFailure,
               SyncFunction sync = nullptr);
    // Waits for a sync under way, and what waits for one is told first.
    ~SyncStream();
    SyncStream(const SyncStream&) = delete;
    SyncStream& operator=(const SyncStream&) = delete;

    // Bytes were appended to the file, which was sizeBefore long; weight is the caller's
    // count of what they hold (records, for the data file), given back if they are lost
    // and the measure of how much the next sync gathers.
    void Appended(off_t sizeBefore, unsigned long long weight);
    // Whether something appended is not yet known to be on stable storage.
    bool Unsynced() override;
    // Tells the waiter once everything appended so far is on stable storage (at once when
    // it is already), or that this failed.
    void WhenSynced(std::shared_ptr<SyncWaiter> waiter) override;
    // Makes everything appended stable on this thread, telling what waits. For a file
    // about to be closed.
    Result<> SyncNow();

    // The loop's side of a failed sync, handed over by the thread.
    void TakeFailure();

private:
    using Generation = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    void Work();
    // Under the lock: whether the thread waits for more before its next sync.
    bool Gathering(Clock::time_point now) const;
    // Under the lock: everything up to the generation is stable; the waiters it satisfies.
    std::vector<std::shared_ptr<SyncWaiter>> SyncedUpTo(Generation upTo);
    // The loop's side of a failure, with everything appended so far cut off.
    void Fail(int error);

    int m_fd;
    std::function<void(const Failure&, unsigned long long)> m_onFailure;
    SyncFunction m_syncFile;
    struct Append {
        Generation generation;
        off_t sizeBefore;
        unsigned long long weight;
    };
    std::deque<Append> m_unsynced;  // loop only: the appends not known to be synced, oldest first

    // Shared with the thread.
    std::mutex m_lock;
    std::condition_variable m_changed;
    Generation m_appended = 0;
    Generation m_synced = 0;
    unsigned long long m_appendedWeight = 0;  // the sum of the appends' weights
    unsigned long long m_gatherWeight = 0;    // the next sync waits for this much appended,
    Clock::time_point m_gatherUntil{};        // or until then
    struct Waiter {
        Generation upTo;
        std::shared_ptr<SyncWaiter> waiter;
    };
    std::deque<Waiter> m_waiters;
    bool m_busy = false;    // the thread is syncing
    int m_failure = 0;      // a failed sync's errno, for the loop to take
    bool m_stop = false;
    std::thread m_thread;
};
