/*
 * Counts connections, syncs and commits in a Prometheus registry, and gives the counts back as
 * exposition text or as a snapshot for a plot. The free functions at the end find the
 * ServerMetrics object through the current process state; without one they do nothing or return a
 * default. A connection goes in at Accepted and out at Ended or NotARegistration, matched by its
 * descriptor in m_acceptedAt. Ended also adds to a ring of one-second slots, which Snapshot reads
 * back. The map and the ring are guarded by m_lock, while the Prometheus objects synchronise
 * themselves.
 */
#include "platform/system/status/Metrics.h"

#include "platform/system/ProcessState.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;
// The ring has one slot per second, 900 in all, so a slot is used again fifteen minutes later.
constexpr size_t SecondsKept = 15 * 60;
constexpr std::int64_t SyncFailureCountsSeconds = 10;

// Buckets from a tenth of a millisecond to a minute: a sync on a fast disk, a commit
// over a network, a client waiting out a slow store.
prometheus::Histogram::BucketBoundaries TimeBuckets()
{
    // Upper bounds in seconds, which the histogram needs in rising order. A sync of 0.003 s is
    // counted in the bucket that ends at 0.005, and one of 70 s only in the +Inf bucket the
    // library adds.
    return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
            0.1,    0.25,    0.5,    1,     2.5,    5,     10,   30,    60};
}

// One second's counts, for the page's plot.
struct Second {
    // The second the counts belong to. A slot is not cleared when its time has passed, so a reader
    // must compare this before using the counts; -1 marks a slot never written.
    std::int64_t at = -1;
    std::uint32_t acknowledged = 0;
    std::uint32_t reset = 0;
};

double SecondsSince(Clock::time_point then)
{
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// Whole seconds of the steady clock: good for differences and as a slot number, but not a time of
// day. Setting the system's clock does not move it.
std::int64_t SecondNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

// Members are initialised in the order of their declarations: the registry comes first because the
// families register with it, and a family comes before the counters taken from it. The references
// stay valid because the registry owns the families and these own their metrics.
class ServerMetrics {
public:
    // The metrics added here are exported from the start, with the value 0. The reset reasons, the
    // database gauge and the build info are added on first use, so until then the text has no
    // sample for them.
    ServerMetrics()
        : m_registry(std::make_shared<prometheus::Registry>()),
          m_registrations(prometheus::BuildCounter()
                              .Name("tamvikregsrv_registrations_total")
                              .Help("Registrations that ended, by what their client was told: a normal close "
                                    "(acknowledged) or a reset")
                              .Register(*m_registry)),
          m_acknowledged(m_registrations.Add({{"outcome", "acknowledged"}})),
          m_reset(m_registrations.Add({{"outcome", "reset"}})),
          m_resets(prometheus::BuildCounter()
                       .Name("tamvikregsrv_resets_total")
                       .Help("Connections reset, by why")
                       .Register(*m_registry)),
          m_accepted(prometheus::BuildCounter()
                         .Name("tamvikregsrv_connections_accepted_total")
                         .Help("Connections accepted on the registration port")
                         .Register(*m_registry)
                         .Add({})),
          m_open(prometheus::BuildGauge()
                     .Name("tamvikregsrv_connections_open")
                     .Help("Accepted connections not yet ended, those waiting for their record to be stable included")
                     .Register(*m_registry)
                     .Add({})),
          m_acknowledgement(prometheus::BuildHistogram()
                                .Name("tamvikregsrv_acknowledgement_seconds")
                                .Help("From a registration's accept to its normal close")
                                .Register(*m_registry)
                                .Add({}, TimeBuckets())),
          m_sync(prometheus::BuildHistogram()
                     .Name("tamvikregsrv_data_file_sync_seconds")
                     .Help("How long each sync of the data file took")
                     .Register(*m_registry)
                     .Add({}, TimeBuckets())),
          m_commit(prometheus::BuildHistogram()
                       .Name("tamvikregsrv_record_database_commit_seconds")
                       .Help("How long each commit of a batch of records to the record database took")
                       .Register(*m_registry)
                       .Add({}, TimeBuckets())),
          m_databaseUpFamily(prometheus::BuildGauge()
                                 .Name("tamvikregsrv_record_database_up")
                                 .Help("1 while the record database is connected (present when one is set)")
                                 .Register(*m_registry)),
          m_listening(prometheus::BuildGauge()
                          .Name("tamvikregsrv_listening")
                          .Help("1 while the server listens on its registration port")
                          .Register(*m_registry)
                          .Add({}))
    {
    }

    // The descriptor number is the key until the connection ends. The system gives a closed number
    // out again, so the end must be noted before the same number is accepted anew; otherwise the
    // new time overwrites the old one and the gauge keeps one connection too many.
    void Accepted(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_accepted.Increment();
        m_open.Increment();
        m_acceptedAt[fd] = Clock::now();
    }

    // On the loop, or on a store's thread that acknowledges what it made stable.
    void Ended(int fd, bool acknowledged, const char* reason)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A descriptor that was taken out by NotARegistration, or whose end was noted already, is
        // not found and changes no count.
        auto accepted = m_acceptedAt.find(fd);
        if (accepted == m_acceptedAt.end())
            return;  // not a registration's connection
        m_open.Decrement();
        Second& second = ThisSecond();
        if (acknowledged) {
            m_acknowledged.Increment();
            m_acknowledgement.Observe(SecondsSince(accepted->second));
            ++second.acknowledged;
        } else {
            m_reset.Increment();
            // Counted together with the outcome above, and a null reason as Other, so that the
            // reasons add up to the resets.
            ResetCounter(reason ? reason : ResetReason::Other).Increment();
            ++second.reset;
        }
        // Erased last, since the time is read through this iterator above.
        m_acceptedAt.erase(accepted);
    }

    // Takes the connection off the gauge and forgets it, so that a later Ended finds nothing. The
    // accepted counter cannot go down and still includes it.
    void NotARegistration(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_acceptedAt.erase(fd))
            m_open.Decrement();
    }

    void Synced(double seconds, bool good)
    {
        // Off the loop: the histogram locks for itself, the flag is atomic.
        m_sync.Observe(seconds);
        // Second 0 of the clock would read as a good sync, so a failure is stored as at least 1.
        m_syncFailedAt = good ? 0 : std::max<std::int64_t>(SecondNow(), 1);
    }

    // A failed sync counts for a while only: an instance that is not ready gets no
    // registrations, so no later sync would ever say that the disk is good again.
    bool LastSyncGood() const
    {
        // Read once, so that both tests below see the same value even if a sync on another thread
        // changes it in between.
        std::int64_t failedAt = m_syncFailedAt;
        // A failure at second 500 makes this false through second 509 and true from 510 on, unless
        // a good sync clears it earlier.
        return failedAt == 0 || SecondNow() - failedAt >= SyncFailureCountsSeconds;
    }

    // Only successful commits are timed, so the histogram's count is the number of batches
    // committed. Synced differs: it times failures too.
    void Committed(double seconds, bool good)
    {
        if (good)
            m_commit.Observe(seconds);
    }

    void DatabaseUp(bool up)
    {
        // Added at the first call, so that a server without a record database exports no sample,
        // rather than a 0 that would read as an outage.
        if (!m_databaseUp)
            m_databaseUp = &m_databaseUpFamily.Add({});
        m_databaseUp->Set(up ? 1 : 0);
    }

    void Listening(bool listening) { m_listening.Set(listening ? 1 : 0); }

    MetricsSnapshot Snapshot()
    {
        // Ended changes the totals, the gauge and the ring under the same lock, so a snapshot
        // cannot show half of a connection's end.
        std::lock_guard<std::mutex> guard(m_lock);
        MetricsSnapshot s;
        s.acknowledged = static_cast<std::uint64_t>(m_acknowledged.Value());
        s.reset = static_cast<std::uint64_t>(m_reset.Value());
        s.accepted = static_cast<std::uint64_t>(m_accepted.Value());
        s.open = static_cast<std::int64_t>(m_open.Value());
        std::int64_t now = SecondNow();
        // With now at 1000 this runs from 101 to 1000, which is 900 entries. The last one is the
        // current second, still being counted.
        for (std::int64_t at = now - static_cast<std::int64_t>(SecondsKept) + 1; at <= now; ++at) {
            // A slot with another stamp holds an earlier round's counts. Second 1000 shares slot
            // 100 with second 100, so if nothing ended in second 1000 the stamp is not 1000 and
            // the entry is 0.
            const Second& second = m_seconds[static_cast<size_t>(at) % SecondsKept];
            s.acknowledgedPerSecond.push_back(second.at == at ? second.acknowledged : 0);
            s.resetPerSecond.push_back(second.at == at ? second.reset : 0);
        }
        return s;
    }

    std::string Text(const std::string& version)
    {
        // Made once: the version of the first call stays the label, whatever later calls pass.
        if (!m_buildInfo) {
            m_buildInfo = &prometheus::BuildGauge()
                               .Name("tamvikregsrv_build_info")
                               .Help("The program's version, as a label; always 1")
                               .Register(*m_registry)
                               .Add({{"version", version}});
            m_buildInfo->Set(1);
        }
        std::ostringstream out;
        // Collected without m_lock, so a connection that ends meanwhile may show in one metric and
        // not yet in another.
        prometheus::TextSerializer().Serialize(out, m_registry->Collect());
        out << ProcessMetrics();
        return out.str();
    }

private:
    // Called with m_lock held, which guards the map. The family owns the counter, and nothing here
    // removes one, so the kept pointer stays valid. Each new reason becomes a time series of its
    // own, so reasons should come from a small fixed set.
    prometheus::Counter& ResetCounter(const std::string& reason)
    {
        auto found = m_resetsByReason.find(reason);
        if (found != m_resetsByReason.end())
            return *found->second;
        prometheus::Counter& counter = m_resets.Add({{"reason", reason}});
        m_resetsByReason.emplace(reason, &counter);
        return counter;
    }

    // Called with m_lock held. A slot left from an earlier round is started anew with both counts
    // at 0 before the caller adds to it.
    Second& ThisSecond()
    {
        std::int64_t now = SecondNow();
        Second& second = m_seconds[static_cast<size_t>(now) % SecondsKept];
        if (second.at != now)
            second = Second{now};
        return second;
    }

    // The standard process metrics, as Prometheus's own clients give them, from /proc.
    static std::string ProcessMetrics()
    {
        std::ostringstream out;
        std::ifstream statFile("/proc/self/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the command's closing parenthesis, from the third on.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        // The first entry is the file's third field, so field n is f[n - 3]: the CPU times, fields
        // 14 and 15, are f[11] and f[12], the start time, field 22, is f[19], and the resident
        // pages, field 24, are f[21].
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
        double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        long page = ::sysconf(_SC_PAGESIZE);
        // The highest index used is 21; with fewer fields these three metrics are left out.
        if (f.size() > 21) {
            double cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;  // utime + stime
            out << "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n"
                   "# TYPE process_cpu_seconds_total counter\n"
                << "process_cpu_seconds_total " << cpu << "\n";
            out << "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
                   "# TYPE process_resident_memory_bytes gauge\n"
                << "process_resident_memory_bytes " << std::stoll(f[21]) * page << "\n";
            // The kernel gives the start in ticks since boot, so the boot time is added. At 100
            // ticks a second, 250000 ticks after a boot at 1700000000 give 1700002500. Without
            // fixed notation the stream's six digits would round that to 1.7e+09.
            out << "# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.\n"
                   "# TYPE process_start_time_seconds gauge\n"
                << "process_start_time_seconds " << std::fixed << BootTime() + std::stod(f[19]) / ticks << "\n"
                << std::defaultfloat;
        }
        out << "# HELP process_open_fds Number of open file descriptors.\n"
               "# TYPE process_open_fds gauge\n"
            << "process_open_fds " << OpenDescriptors() << "\n";
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
            out << "# HELP process_max_fds Maximum number of open file descriptors.\n"
                   "# TYPE process_max_fds gauge\n"
                << "process_max_fds " << limit.rlim_cur << "\n";
        return out.str();
    }

    // Takes the first word of each line as its key and skips the rest, up to a mebibyte, as the
    // interrupt line can be long. Gives seconds since the epoch, or 0 when no btime is found.
    static double BootTime()
    {
        std::ifstream stat("/proc/stat");
        std::string key;
        double value = 0;
        while (stat >> key) {
            if (key == "btime" && stat >> value)
                return value;
            stat.ignore(1 << 20, '\n');
        }
        return 0;
    }

    static long OpenDescriptors()
    {
        // Stays 0 when the directory cannot be opened. Names that begin with a dot are the
        // directory's own two entries, not descriptors.
        long count = 0;
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            while (dirent* entry = ::readdir(fds))
                if (entry->d_name[0] != '.')
                    ++count;
            ::closedir(fds);
            --count;  // the one reading it
        }
        return count;
    }

    std::shared_ptr<prometheus::Registry> m_registry;
    prometheus::Family<prometheus::Counter>& m_registrations;
    prometheus::Counter& m_acknowledged;
    prometheus::Counter& m_reset;
    prometheus::Family<prometheus::Counter>& m_resets;
    std::map<std::string, prometheus::Counter*> m_resetsByReason;
    prometheus::Counter& m_accepted;
    prometheus::Gauge& m_open;
    prometheus::Histogram& m_acknowledgement;
    prometheus::Histogram& m_sync;
    prometheus::Histogram& m_commit;
    prometheus::Family<prometheus::Gauge>& m_databaseUpFamily;
    prometheus::Gauge* m_databaseUp = nullptr;
    prometheus::Gauge& m_listening;
    prometheus::Gauge* m_buildInfo = nullptr;
    std::atomic<std::int64_t> m_syncFailedAt{0};  // the second of the last failed sync, 0 after a good one
    std::mutex m_lock;  // the connections' ends come from the stores' threads too
    std::unordered_map<int, Clock::time_point> m_acceptedAt;
    std::array<Second, SecondsKept> m_seconds{};
};

OwnedPart<ServerMetrics> MakeServerMetrics()
{
    return OwnedPart<ServerMetrics>(new ServerMetrics);
}

// Defined here because the class is complete only in this file, and deleting through an incomplete
// type would not run its destructor.
void PartDeleter::operator()(ServerMetrics* part) const
{
    delete part;
}

namespace {
// Looked up afresh at each call, with no pointer kept, so that a state begun or ended since the
// last call is noticed.
ServerMetrics* Metrics()
{
    ProcessState* state = ProcessState::Current();
    return state ? &state->Metrics() : nullptr;
}
} // namespace

void NoteConnectionAccepted(int fd)
{
    if (ServerMetrics* m = Metrics())
        m->Accepted(fd);
}

void NoteConnectionEnded(int fd, bool acknowledged, const char* resetReason)
{
    if (ServerMetrics* m = Metrics())
        m->Ended(fd, acknowledged, resetReason);
}

void NoteNotARegistration(int fd)
{
    if (ServerMetrics* m = Metrics())
        m->NotARegistration(fd);
}

void NoteSync(double seconds, bool good)
{
    if (ServerMetrics* m = Metrics())
        m->Synced(seconds, good);
}

void NoteCommit(double seconds, bool good)
{
    if (ServerMetrics* m = Metrics())
        m->Committed(seconds, good);
}

void NoteRecordDatabaseUp(bool up)
{
    if (ServerMetrics* m = Metrics())
        m->DatabaseUp(up);
}

void NoteListening(bool listening)
{
    if (ServerMetrics* m = Metrics())
        m->Listening(listening);
}

bool LastDataFileSyncGood()
{
    ServerMetrics* m = Metrics();
    // Without a process state no failure is on record, which counts as good.
    return !m || m->LastSyncGood();
}

MetricsSnapshot TakeMetricsSnapshot()
{
    ServerMetrics* m = Metrics();
    // Without a state the two per-second vectors are empty, not 900 zeros, so a reader must go by
    // their length.
    return m ? m->Snapshot() : MetricsSnapshot{};
}

std::string MetricsText(const std::string& version)
{
    ServerMetrics* m = Metrics();
    // Without a state the text is empty: even the process's own metrics are left out.
    return m ? m->Text(version) : std::string();
}
