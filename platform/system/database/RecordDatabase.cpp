#include "platform/system/database/RecordDatabase.h"

#include "platform/system/database/DatabaseHosts.h"
#include "platform/system/database/NameResolution.h"
#include "platform/system/database/OncePerSecond.h"
#include "platform/system/durability/WaitingConnections.h"
#include "platform/system/durability/WakeUp.h"
#include "platform/system/status/Metrics.h"

#include <libpq-fe.h>
#include <poll.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace {

// One statement holds at most this many rows: PostgreSQL takes 65,535 parameters.
constexpr size_t RowsPerStatement = 5000;
constexpr int Columns = 7;
// The first wait before connecting again once every host failed, doubled each time up
// to the most.
constexpr int FirstRetryMs = 250;
constexpr int MostRetryMs = 5000;
// A refusal's reason is said on one line of at most this many bytes.
constexpr size_t MostReasonBytes = 300;

const char* const CreateTable =
    "CREATE TABLE IF NOT EXISTS registrations ("
    " id bigserial PRIMARY KEY,"
    " message bytea NOT NULL,"
    " client inet,"
    " client_port integer,"
    " received timestamptz NOT NULL,"
    " instance text NOT NULL,"
    " connection integer NOT NULL,"
    " via inet)";

// libpq's words, one line, without a password that may stand in them.
std::string Words(const char* message, const std::string& password)
{
    // One line: its line breaks and tabs as single blanks.
    std::string text;
    for (const char* p = message ? message : ""; *p; ++p) {
        bool blank = *p == '\n' || *p == '\t' || *p == ' ' || *p == '\r';
        if (!blank)
            text += *p;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!password.empty())
        for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
            text.replace(at, password.size(), "***");
    return text;
}

// The same, cut to a line's length.
std::string ShortWords(const char* message, const std::string& password)
{
    std::string text = Words(message, password);
    if (text.size() > MostReasonBytes)
        text = text.substr(0, MostReasonBytes) + "...";
    return text;
}

// A statement refused for what a row holds (a constraint, a value out of range, a
// trigger's exception), rather than for the connection or the table.
bool RefusedForContent(const std::string& sqlState)
{
    return sqlState.compare(0, 2, "22") == 0 || sqlState.compare(0, 2, "23") == 0 || sqlState == "P0001";
}

// A notice that the commit's wait for a synchronous standby was cancelled: committed on
// this server, perhaps nowhere else. Known by the server's routine, which no language
// setting changes, or by its English words.
bool ReplicationWaitCancelled(const PGresult* notice)
{
    const char* routine = PQresultErrorField(notice, PG_DIAG_SOURCE_FUNCTION);
    if (routine && std::string(routine) == "SyncRepWaitForLSN")
        return true;
    std::string text = PQresultErrorMessage(notice);
    return text.find("synchronous replication") != std::string::npos ||
           text.find("might not have been replicated") != std::string::npos;
}

// A timestamp PostgreSQL reads exactly: UTC, with microseconds.
std::string Timestamp(std::int64_t microseconds)
{
    std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%06lld+00", static_cast<long long>(microseconds % 1000000));
    return text;
}

} // namespace

// The connection and what goes over it, on the loop.
class RecordDatabase::Connection {
public:
    Connection(const std::string& conninfo, unsigned commitWaitMs, std::function<void(const std::string&)> say)
        : m_hosts(conninfo),
          m_commitWaitMs(static_cast<int>(commitWaitMs)),
          m_say(std::move(say)),
          m_notices([this](unsigned long count, const std::string& words) {
              m_say("The record database says: " + words +
                    (count > 1 ? " (" + std::to_string(count) + " notices this second; the last shown)" : ""));
          }),
          m_refusals([this](unsigned long count, const std::string& why) {
              m_say("The record database refused " + std::to_string(count) + " record" + (count == 1 ? "" : "s") +
                    " (" + why + "); " + (count == 1 ? "its client was" : "their clients were") + " reset.");
          }),
          m_failedBatches([this](unsigned long count, const std::string& why) {
              m_say(std::string(count == 1 ? "A batch" : std::to_string(count) + " batches") +
                    " of records could not be committed to the record database: " + why + "; " +
                    (count == 1 ? "its" : "their") + " clients were reset.");
          })
    {
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, [this] { Connect(); });
        m_next.setSingleShot(true);
        QObject::connect(&m_next, &QTimer::timeout, [this] { TryNext(); });
        m_attemptDeadline.setSingleShot(true);
        QObject::connect(&m_attemptDeadline, &QTimer::timeout, [this] {
            AttemptFailed("no answer within " + std::to_string(m_hosts.AttemptMs() / 1000) + " s");
        });
        m_commitWait.setSingleShot(true);
        QObject::connect(&m_commitWait, &QTimer::timeout, [this] {
            Lost("a commit had no answer within " + std::to_string(m_commitWaitMs / 1000) + " s");
        });
        Connect();
    }

    ~Connection() { Drop(); }

    bool Up() const { return m_state == State::Up; }
    // Rows are taken while a connection is up or being made; refused at once while no
    // database is known to answer (every host failed), or a name is being resolved.
    bool Taking() const { return m_state != State::Down && m_state != State::Resolving; }

    // Rows of the wake-up under way, held for its end.
    std::vector<RecordRow> held;

    void Append()
    {
        if (held.empty())
            return;
        m_pending.push_back({++m_appended, std::move(held)});
        held.clear();
    }

    bool Unsynced() const { return m_appended > m_committed; }

    void WhenSynced(std::shared_ptr<SyncWaiter> waiter)
    {
        if (!Unsynced()) {
            waiter->SyncDone(true);
            return;
        }
        // Known to be down since the rows were taken: their clients are told at once.
        if (!Taking()) {
            FailAll();
            waiter->SyncDone(false);
            return;
        }
        m_waiters.push_back({m_appended, std::move(waiter)});
        Send();
    }

    void Finish(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Unsynced() && m_state == State::Up) {
            Send();
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                break;
            pollfd p{PQsocket(m_conn), static_cast<short>(POLLIN | (m_flushing ? POLLOUT : 0)), 0};
            ::poll(&p, 1, left);
            OnSocket();
        }
        // What did not make it in time was not committed as far as anyone can tell.
        FailAll();
        for (OncePerSecond* lines : {&m_notices, &m_refusals, &m_failedBatches})
            lines->SayWaiting();
    }

private:
    enum class State { Resolving, Connecting, MakingTable, Up, Down };
    using Generation = std::uint64_t;

    // A round of tries: every host of the string in turn, from the first.
    void Connect()
    {
        Drop();
        m_toTry.assign(m_hosts.Hosts().begin(), m_hosts.Hosts().end());
        TryNext();
    }

    // The next host is tried from the loop, not under the libpq call that failed, whose
    // caller still holds the connection just given up.
    void TryNextSoon()
    {
        Drop();
        m_next.start(0);
    }

    void TryNext()
    {
        Drop();
        if (m_toTry.empty()) {
            AllFailed();
            return;
        }
        m_trying = m_toTry.front();
        m_toTry.pop_front();
        m_attemptDeadline.start(m_hosts.AttemptMs());
        if (m_trying.NeedsResolving()) {
            m_state = State::Resolving;
            m_resolution = std::make_unique<NameResolution>(
                m_trying.host, [this](const Result<std::vector<std::string>>& addresses) {
                    if (!addresses) {
                        std::string why = addresses.Error().words;
                        m_resolution.reset();
                        AttemptFailed("its name could not be resolved: " + why);
                        return;
                    }
                    // Each address in the resolver's order, as libpq would try them.
                    std::vector<std::string> found = *addresses;
                    m_resolution.reset();
                    for (auto a = found.rbegin(); a != found.rend(); ++a)
                        m_toTry.push_front({m_trying.host, *a, m_trying.port});
                    TryNextSoon();
                });
            return;
        }
        m_conn = m_hosts.Start(m_trying);
        if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
            AttemptFailed(m_conn ? PQerrorMessage(m_conn) : "out of memory");
            return;
        }
        // The server's notices go to the log, in the program's words, never raw to
        // standard error.
        PQsetNoticeReceiver(
            m_conn, [](void* self, const PGresult* notice) { static_cast<Connection*>(self)->OnNotice(notice); },
            this);
        m_state = State::Connecting;
        m_polling = PGRES_POLLING_WRITING;
        Watch();
    }

    // The host tried did not answer as it must: the next is tried at once.
    void AttemptFailed(const std::string& why)
    {
        m_lastReason = Words(why.c_str(), m_hosts.Password());
        // With one host the line that says the database does not answer gives the reason.
        bool severalHosts = m_hosts.Hosts().size() > 1 || !m_toTry.empty();
        if (severalHosts && m_saidHosts.insert(m_trying.Said()).second)
            m_say("The record database at " + m_trying.Said() + " could not be used: " + m_lastReason + ".");
        TryNextSoon();
    }

    // Every host failed: no database is known to answer until the next round.
    void AllFailed()
    {
        Drop();
        m_state = State::Down;
        FailAll();
        SayGone(m_lastReason);
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, MostRetryMs);
    }

    // The connection that was up is lost: what it carried fails, and a new round begins
    // at once, rows waiting for it meanwhile.
    void Lost(const std::string& why)
    {
        Drop();
        FailAll();
        SayGone(Words(why.c_str(), m_hosts.Password()));
        m_toTry.assign(m_hosts.Hosts().begin(), m_hosts.Hosts().end());
        TryNextSoon();
    }

    void SayGone(const std::string& reason)
    {
        if (m_saidGone)
            return;
        m_saidGone = true;
        m_say("The record database does not answer (" + reason + "); clients are reset until it does.");
    }

    // The socket, watched for what libpq waits for next.
    void Watch()
    {
        int fd = PQsocket(m_conn);
        if (fd != m_watchedFd) {
            delete m_readable;
            delete m_writable;
            m_watchedFd = fd;
            m_readable = nullptr;
            m_writable = nullptr;
            if (fd >= 0 && QCoreApplication::instance()) {
                m_readable = new QSocketNotifier(fd, QSocketNotifier::Read);
                m_writable = new QSocketNotifier(fd, QSocketNotifier::Write);
                QObject::connect(m_readable, &QSocketNotifier::activated, [this] { OnSocket(); });
                QObject::connect(m_writable, &QSocketNotifier::activated, [this] { OnSocket(); });
            }
        }
        bool wantsWrite = m_state == State::Connecting ? m_polling == PGRES_POLLING_WRITING : m_flushing;
        if (m_writable)
            m_writable->setEnabled(wantsWrite);
        if (m_readable)
            m_readable->setEnabled(true);
    }

    void OnSocket()
    {
        if (!m_conn)
            return;
        if (m_state == State::Connecting) {
            m_polling = PQconnectPoll(m_conn);
            if (m_polling == PGRES_POLLING_FAILED) {
                AttemptFailed(PQerrorMessage(m_conn));
                return;
            }
            if (m_polling == PGRES_POLLING_OK) {
                PQsetnonblocking(m_conn, 1);
                m_state = State::MakingTable;
                if (!PQsendQuery(m_conn, CreateTable)) {
                    AttemptFailed(PQerrorMessage(m_conn));
                    return;
                }
                if (!Flush())
                    return;
            }
            if (m_conn)
                Watch();
            return;
        }
        if (m_flushing && !Flush())
            return;
        if (!PQconsumeInput(m_conn)) {
            ConnectionFailed(PQerrorMessage(m_conn));
            return;
        }
        while (m_conn && !PQisBusy(m_conn)) {
            PGresult* result = PQgetResult(m_conn);
            if (!result) {
                StatementDone();
                break;
            }
            TakeResult(result);
            PQclear(result);
        }
        if (m_conn)
            Watch();
    }

    // The connection failed: while it is being made, the host was no good; once up, lost.
    void ConnectionFailed(const char* why)
    {
        if (m_state == State::Up)
            Lost(why);
        else
            AttemptFailed(why);
    }

    // What libpq holds to send goes out; false when the connection was lost.
    bool Flush()
    {
        int left = PQflush(m_conn);
        if (left < 0) {
            ConnectionFailed(PQerrorMessage(m_conn));
            return false;
        }
        m_flushing = left > 0;
        return true;
    }

    void OnNotice(const PGresult* notice)
    {
        // "already exists, skipping": the expected answer to the program's own CREATE
        // TABLE IF NOT EXISTS at every connect, not news for the operator.
        const char* code = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
        if (m_state == State::MakingTable && code && std::string(code) == "42P07")
            return;
        if (m_inFlight != 0 && ReplicationWaitCancelled(notice))
            m_statementNotReplicated = true;
        m_notices.Add(1, ShortWords(PQresultErrorMessage(notice), m_hosts.Password()));
    }

    void TakeResult(PGresult* result)
    {
        ExecStatusType status = PQresultStatus(result);
        bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        // Another instance made the table at the same moment: it is there, as wanted.
        if (!ok && m_state == State::MakingTable && code &&
            (std::string(code) == "23505" || std::string(code) == "42P07"))
            ok = true;
        if (!ok) {
            m_statementError = ShortWords(PQresultErrorMessage(result), m_hosts.Password());
            m_statementState = code ? code : "";
        }
        if (ok && m_inFlight != 0)
            m_statementRows += std::strtoull(PQcmdTuples(result), nullptr, 10);
    }

    // The statement under way has all its results.
    void StatementDone()
    {
        std::string error = std::exchange(m_statementError, {});
        std::string state = std::exchange(m_statementState, {});
        unsigned long long stored = std::exchange(m_statementRows, 0);
        bool notReplicated = std::exchange(m_statementNotReplicated, false);
        if (m_state == State::MakingTable) {
            if (!error.empty()) {
                AttemptFailed("the table \"registrations\" could not be made: " + error);
                return;
            }
            m_attemptDeadline.stop();
            m_state = State::Up;
            m_retryMs = FirstRetryMs;
            m_saidHosts.clear();
            if (m_saidGone) {
                m_saidGone = false;
                m_say("The record database answers again.");
            }
            Send();
            return;
        }
        if (m_inFlight == 0)
            return;
        m_commitWait.stop();
        auto [from, to] = m_tried;
        if (!error.empty() && RefusedForContent(state)) {
            // The rows that can be stored are stored: the statement's rows again, in halves,
            // until only those the server refuses are left, each on its own.
            if (to - from == 1) {
                m_refused.push_back(m_rows[from]->socket);
                m_refusedWhy = error;
            } else {
                size_t middle = from + (to - from) / 2;
                m_toSort.push_front({middle, to});
                m_toSort.push_front({from, middle});
            }
        } else if (!error.empty()) {
            StatementFailed(error);
            return;
        } else if (notReplicated) {
            StatementFailed("the wait for a synchronous standby was cancelled, so the rows may be on this server "
                            "alone");
            return;
        } else if (stored != to - from) {
            StatementFailed("the table \"registrations\" stored " + std::to_string(stored) + " of " +
                            std::to_string(to - from) + " rows sent (a rule or trigger on it keeps rows out)");
            return;
        }
        if (!m_toSort.empty()) {
            auto next = m_toSort.front();
            m_toSort.pop_front();
            SendRows(next.first, next.second);
            return;
        }
        StatementOver(true);
    }

    void StatementFailed(const std::string& why)
    {
        m_failedBatches.Add(1, why);
        StatementOver(false);
    }

    // Every row of the statement is committed, or refused on its own, or (not ok) the
    // statement failed: whoever waits is told, and the next goes out.
    void StatementOver(bool ok)
    {
        m_commitWait.stop();
        NoteCommit(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_batchBegan).count(), ok);
        Generation upTo = std::exchange(m_inFlight, 0);
        m_toSort.clear();
        m_rows.clear();
        if (!m_refused.empty()) {
            for (int socket : m_refused)
                RefuseWaitingConnection(socket);
            m_refusals.Add(m_refused.size(), m_refusedWhy);
            m_refused.clear();
        }
        Tell(upTo, ok);
        Send();
    }

    // The rows waiting go out as one statement, when none is under way.
    void Send()
    {
        if (m_state != State::Up || m_inFlight != 0 || m_pending.empty())
            return;
        m_batchBegan = std::chrono::steady_clock::now();
        Generation upTo = 0;
        // Whole batches, the first however large (a wake-up holds far fewer rows than a
        // statement may).
        while (!m_pending.empty() &&
               (m_rows.empty() || m_rows.size() + m_pending.front().rows.size() <= RowsPerStatement)) {
            m_sent.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
            upTo = m_sent.back().generation;
            for (const RecordRow& row : m_sent.back().rows)
                m_rows.push_back(&row);
        }
        m_inFlight = upTo;
        SendRows(0, m_rows.size());
    }

    // The statement's rows from `from` up to `to` go out as one INSERT.
    void SendRows(size_t from, size_t to)
    {
        m_tried = {from, to};
        std::string sql = "INSERT INTO registrations (message, client, client_port, received, instance, connection, via) "
                          "VALUES ";
        std::vector<std::string> texts;
        texts.reserve((to - from) * Columns);
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t r = from; r < to; ++r) {
            const RecordRow& row = *m_rows[r];
            size_t number = r - from;
            sql += number ? ",(" : "(";
            for (int c = 0; c < Columns; ++c)
                sql += (c ? ",$" : "$") + std::to_string(number * Columns + c + 1) +
                       (c == 1 || c == 6 ? "::inet" : c == 3 ? "::timestamptz" : "");
            sql += ")";
            texts.push_back(row.client);
            texts.push_back(std::to_string(row.clientPort));
            texts.push_back(Timestamp(row.receivedMicroseconds));
            texts.push_back(row.instance);
            texts.push_back(std::to_string(row.connection));
            texts.push_back(row.via);
            const std::string* t = &texts[texts.size() - 6];
            // The message as bytes; the client and the proxy null where there is none.
            values.push_back(row.message.data());
            lengths.push_back(static_cast<int>(row.message.size()));
            formats.push_back(1);
            for (int k = 0; k < 6; ++k) {
                bool null = (k == 0 || k == 5) && t[k].empty();
                values.push_back(null ? nullptr : t[k].c_str());
                lengths.push_back(0);
                formats.push_back(0);
            }
        }
        if (!PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0)) {
            Lost(PQerrorMessage(m_conn));
            return;
        }
        m_commitWait.start(m_commitWaitMs);
        if (Flush())
            Watch();
    }

    // Everything up to the generation is committed, or failed; whoever waits is told.
    void Tell(Generation upTo, bool ok)
    {
        m_committed = std::max(m_committed, upTo);
        while (!m_sent.empty() && m_sent.front().generation <= upTo)
            m_sent.pop_front();
        std::vector<std::shared_ptr<SyncWaiter>> told;
        while (!m_waiters.empty() && m_waiters.front().upTo <= upTo) {
            told.push_back(std::move(m_waiters.front().waiter));
            m_waiters.pop_front();
        }
        for (auto& waiter : told)
            waiter->SyncDone(ok);
    }

    // Nothing in flight or waiting can be committed now: their clients send again.
    void FailAll()
    {
        m_pending.clear();
        m_inFlight = 0;
        m_toSort.clear();
        m_rows.clear();
        m_refused.clear();
        m_statementError.clear();
        m_statementState.clear();
        m_statementRows = 0;
        m_statementNotReplicated = false;
        Tell(m_appended, false);
    }

    void Drop()
    {
        delete m_readable;
        delete m_writable;
        m_readable = nullptr;
        m_writable = nullptr;
        m_watchedFd = -1;
        m_resolution.reset();
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        m_flushing = false;
        m_commitWait.stop();
        m_attemptDeadline.stop();
        m_next.stop();
        if (m_state != State::Down)
            m_state = State::Connecting;
    }

    struct Batch {
        Generation generation;
        std::vector<RecordRow> rows;
    };
    struct Waiter {
        Generation upTo;
        std::shared_ptr<SyncWaiter> waiter;
    };

    DatabaseHosts m_hosts;
    int m_commitWaitMs;
    std::function<void(const std::string&)> m_say;
    OncePerSecond m_notices;
    OncePerSecond m_refusals;
    OncePerSecond m_failedBatches;
    PGconn* m_conn = nullptr;
    State m_state = State::Connecting;
    std::chrono::steady_clock::time_point m_batchBegan;  // the statement under way's first send
    PostgresPollingStatusType m_polling = PGRES_POLLING_WRITING;
    std::deque<DatabaseHost> m_toTry;  // the hosts of this round not yet tried
    DatabaseHost m_trying;
    std::unique_ptr<NameResolution> m_resolution;
    std::string m_lastReason;
    std::set<std::string> m_saidHosts;  // hosts whose failure was said since the database last answered
    bool m_flushing = false;
    int m_watchedFd = -1;
    QPointer<QSocketNotifier> m_readable;
    QPointer<QSocketNotifier> m_writable;
    QTimer m_retry;
    QTimer m_next;
    QTimer m_attemptDeadline;
    QTimer m_commitWait;
    int m_retryMs = FirstRetryMs;
    bool m_saidGone = false;
    // The results of the statement under way.
    std::string m_statementError;
    std::string m_statementState;
    unsigned long long m_statementRows = 0;
    bool m_statementNotReplicated = false;
    Generation m_appended = 0;
    Generation m_committed = 0;
    Generation m_inFlight = 0;  // the last generation of the rows under way; 0 for none
    std::deque<Batch> m_pending;  // appended, not yet sent
    std::deque<Batch> m_sent;     // under way (their rows are the statements' parameters' memory)
    std::vector<const RecordRow*> m_rows;           // the rows under way, in order
    std::pair<size_t, size_t> m_tried{0, 0};        // those of the statement in flight
    std::deque<std::pair<size_t, size_t>> m_toSort;  // those to try again, after a refusal
    std::vector<int> m_refused;                     // the sockets of the rows refused on their own
    std::string m_refusedWhy;
    std::deque<Waiter> m_waiters;
};

Result<> RecordDatabase::Check(const std::string& connection)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (options) {
        PQconninfoFree(options);
        return {};
    }
    if (error)
        PQfreemem(error);
    // libpq's words quote the string, which may hold a password: only their kind is said.
    return Failure{EINVAL, "it is not a connection string (keywords such as host=... dbname=..., or a postgresql:// URI)"};
}

bool RecordDatabase::HoldsPassword(const std::string& connection)
{
    return !DatabaseHosts(connection).Password().empty();
}

RecordDatabase::RecordDatabase(std::string connection, unsigned commitWaitMs,
                               std::function<void(const std::string& sentence)> say)
    : m_connection(std::make_unique<Connection>(connection, commitWaitMs, std::move(say)))
{
}

RecordDatabase::~RecordDatabase() = default;

bool RecordDatabase::Up() const
{
    return m_connection->Up();
}

bool RecordDatabase::Hold(RecordRow row)
{
    CommitBatch* batch = WakeUpScope::CurrentBatch();
    if (!batch || !m_connection->Taking())
        return false;
    batch->Hold(this);
    m_connection->held.push_back(std::move(row));
    return true;
}

bool RecordDatabase::WriteHeld()
{
    m_connection->Append();
    return true;
}

bool RecordDatabase::Unsynced()
{
    return m_connection->Unsynced();
}

void RecordDatabase::WhenSynced(std::shared_ptr<SyncWaiter> waiter)
{
    m_connection->WhenSynced(std::move(waiter));
}

void RecordDatabase::Finish(int timeoutMs)
{
    m_connection->Finish(timeoutMs);
}
