#include "platform/system/files/SyncStream.h"

#include "platform/system/ProcessState.h"
#include "platform/system/durability/WakeUp.h"
#include "platform/system/status/Metrics.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

// What the streams' threads hand to the loop, and the event descriptor that wakes it for
// them: the waiters a sync made stable while the loop was in a wake-up, and the streams
// with a failed sync. The loop tells those waiters as the wake-up ends, so that their
// connections are closed on the thread that served them: a close sends the FIN and, on
// loopback, does the client's side of it too, which on a busy loop's other core slowed
// it (see docs/ARCHITECTURE.md, "Syncs run off the loop").
class SyncReports {
public:
    SyncReports() : m_event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~SyncReports()
    {
        delete m_qtNotifier;
        if (m_event >= 0)
            ::close(m_event);
        // Stable, and the loop is gone before it told them.
        for (auto& waiter : m_stable)
            waiter->SyncDone(true);
    }

    // Whether reports reach the loop: a Qt application runs it.
    bool HookedUp()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!m_qtNotifier && app && m_event >= 0) {
            m_qtNotifier = new QSocketNotifier(m_event, QSocketNotifier::Read, app);
            QObject::connect(m_qtNotifier, &QSocketNotifier::activated, [this] { Deliver(); });
        }
        return m_qtNotifier;
    }

    // From a stream's thread: what its sync made stable, in order.
    void PostStable(std::vector<std::shared_ptr<SyncWaiter>> stable)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // One wake-up for all that is posted before the loop takes them.
            wake = m_stable.empty();
            for (auto& waiter : stable)
                m_stable.push_back(std::move(waiter));
        }
        if (wake)
            Wake();
    }

    // From a stream's thread.
    void PostFailure(SyncStream* stream)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_failed.insert(stream);
        }
        Wake();
    }

    // From the loop: a stream whose thread has stopped, with a failure it posted and the
    // loop never took.
    void Withdraw(SyncStream* stream)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failed.erase(stream);
    }

private:
    void Wake()
    {
        std::uint64_t one = 1;
        (void)!::write(m_event, &one, sizeof one);
    }

    void Deliver()
    {
        std::uint64_t count = 0;
        (void)!::read(m_event, &count, sizeof count);
        // The stable first: a failure posted after them came from a later sync.
        std::vector<std::shared_ptr<SyncWaiter>> stable;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            stable.swap(m_stable);
        }
        for (auto& waiter : stable)
            waiter->SyncDone(true);
        // One at a time: what a failure runs may close another file, whose stream
        // then withdraws itself here.
        for (;;) {
            SyncStream* stream = nullptr;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_failed.empty())
                    return;
                stream = *m_failed.begin();
                m_failed.erase(m_failed.begin());
            }
            stream->TakeFailure();
        }
    }

    int m_event;
    std::mutex m_lock;
    std::vector<std::shared_ptr<SyncWaiter>> m_stable;
    std::set<SyncStream*> m_failed;
    QPointer<QSocketNotifier> m_qtNotifier;
};

OwnedPart<SyncReports> MakeSyncReports()
{
    return OwnedPart<SyncReports>(new SyncReports);
}

void PartDeleter::operator()(SyncReports* part) const
{
    delete part;
}

namespace {

SyncReports& Reports()
{
    return ProcessState::Required().Syncs();
}

// One sync. Whether the file can be synced at all was decided when it was opened: any
// error now (EROFS from a file system remounted read-only after an error, say) means
// that what it was to make stable may not be.
int SyncFile(int fd)
{
    int result;
    while ((result = ::fdatasync(fd)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : errno;
}

} // namespace

bool CannotBeSynced(int error)
{
    return error == EINVAL || error == EROFS;
}

SyncStream::SyncStream(int fd, std::function<void(const Failure& failure, unsigned long long lost)> onFailure,
                       SyncFunction sync)
    : m_fd(fd), m_onFailure(std::move(onFailure)), m_syncFile(sync ? sync : &SyncFile)
{
    // Without a loop to hand reports to, each sync is made at once on this thread.
    if (Reports().HookedUp())
        m_thread = std::thread([this] { Work(); });
}

SyncStream::~SyncStream()
{
    SyncNow();
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (ProcessState* state = ProcessState::Current())
            state->Syncs().Withdraw(this);
    }
}

void SyncStream::Appended(off_t sizeBefore, unsigned long long weight)
{
    Generation synced;
    Generation generation;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        synced = m_synced;
        generation = ++m_appended;
        m_appendedWeight += weight;
    }
    while (!m_unsynced.empty() && m_unsynced.front().generation <= synced)
        m_unsynced.pop_front();
    m_unsynced.push_back({generation, sizeBefore, weight});
}

bool SyncStream::Unsynced()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_appended > m_synced;
}

void SyncStream::WhenSynced(std::shared_ptr<SyncWaiter> waiter)
{
    bool stableAlready;
    bool wakeThread = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        stableAlready = m_appended == m_synced;
        if (!stableAlready) {
            // A thread that had nothing to wait for sleeps until told; one busy, or
            // gathering with a deadline, looks again by itself.
            wakeThread = !m_busy && (m_waiters.empty() || !Gathering(Clock::now()));
            m_waiters.push_back({m_appended, waiter});
        }
    }
    if (stableAlready)
        waiter->SyncDone(true);
    else if (!m_thread.joinable())
        SyncNow();
    else if (wakeThread)
        m_changed.notify_all();
}

void SyncStream::Work()
{
    unsigned long long batchStart = 0;  // the weight appended when the last sync began
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_stop)
            return;
        if (m_waiters.empty() || m_failure != 0 || m_busy) {
            m_changed.wait(guard);
            continue;
        }
        if (Gathering(Clock::now())) {
            m_changed.wait_until(guard, m_gatherUntil);
            continue;
        }
        Generation upTo = m_appended;
        unsigned long long start = m_appendedWeight;
        m_busy = true;
        guard.unlock();
        Clock::time_point began = Clock::now();
        int error = m_syncFile(m_fd);
        Clock::time_point ended = Clock::now();
        NoteSync(std::chrono::duration<double>(ended - began).count(), error == 0);
        guard.lock();
        m_busy = false;
        if (error != 0) {
            // The loop cuts the file and tells everyone waiting; nothing more is synced
            // until it has.
            m_failure = error;
            m_changed.notify_all();
            Reports().PostFailure(this);
            continue;
        }
        // The clients this sync acknowledges tend to send again at once. Were the next
        // sync to start with the first of them, the rest would wait for the one after
        // and the clients split into groups that never share a sync again: the next
        // waits until as much as this one made stable is appended besides what waits
        // already, but for no longer than this one took, so that a lone record is held
        // back at most one sync's time.
        m_gatherWeight = m_appendedWeight + (start - batchStart);
        m_gatherUntil = ended + (ended - began);
        batchStart = start;
        std::vector<std::shared_ptr<SyncWaiter>> stable = SyncedUpTo(upTo);
        m_changed.notify_all();
        guard.unlock();
        // A loop in a wake-up takes them when it ends; a sleeping one would be woken for
        // them, which costs more than the closes here.
        if (WakeUpScope::LoopAwake())
            Reports().PostStable(std::move(stable));
        else
            for (auto& waiter : stable)
                waiter->SyncDone(true);
        stable.clear();
        guard.lock();
    }
}

bool SyncStream::Gathering(Clock::time_point now) const
{
    return m_appendedWeight < m_gatherWeight && now < m_gatherUntil;
}

std::vector<std::shared_ptr<SyncWaiter>> SyncStream::SyncedUpTo(Generation upTo)
{
    m_synced = upTo;
    std::vector<std::shared_ptr<SyncWaiter>> stable;
    while (!m_waiters.empty() && m_waiters.front().upTo <= upTo) {
        stable.push_back(std::move(m_waiters.front().waiter));
        m_waiters.pop_front();
    }
    return stable;
}

void SyncStream::TakeFailure()
{
    int error;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        error = std::exchange(m_failure, 0);
    }
    if (error != 0)
        Fail(error);
}

Result<> SyncStream::SyncNow()
{
    if (m_thread.joinable()) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return !m_busy; });
    }
    TakeFailure();
    Generation upTo;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_appended == m_synced)
            return {};
        upTo = m_appended;
        m_busy = true;  // keeps the thread out meanwhile
    }
    Clock::time_point began = Clock::now();
    int error = m_syncFile(m_fd);
    NoteSync(std::chrono::duration<double>(Clock::now() - began).count(), error == 0);
    std::vector<std::shared_ptr<SyncWaiter>> stable;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_busy = false;
        if (error == 0)
            stable = SyncedUpTo(upTo);
    }
    m_changed.notify_all();
    if (error != 0) {
        Fail(error);
        return SystemFailure("its sync failed", error);
    }
    while (!m_unsynced.empty() && m_unsynced.front().generation <= upTo)
        m_unsynced.pop_front();
    for (auto& waiter : stable)
        waiter->SyncDone(true);
    return {};
}

void SyncStream::Fail(int error)
{
    // What the failed sync was to make stable may not be: cut it off, and with it
    // everything appended since, so that nothing unacknowledged stays to be read.
    struct stat status {};
    if (!m_unsynced.empty() && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode))
        while (::ftruncate(m_fd, m_unsynced.front().sizeBefore) != 0 && errno == EINTR) {
        }
    unsigned long long lost = 0;
    for (const Append& append : m_unsynced)
        lost += append.weight;
    m_unsynced.clear();
    std::deque<Waiter> failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_synced = m_appended;
        failed = std::exchange(m_waiters, {});
    }
    for (Waiter& waiter : failed)
        waiter.waiter->SyncDone(false);
    if (m_onFailure)
        m_onFailure(SystemFailure("its sync failed", error), lost);
}
