#include "platform/system/database/RecordDatabase.h"

#include "platform/system/WakeUp.h"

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
#include <deque>
#include <utility>
#include <vector>

namespace {

// One statement holds at most this many rows: PostgreSQL takes 65,535 parameters.
constexpr size_t RowsPerStatement = 5000;
constexpr int Columns = 7;
// The first wait before connecting again, doubled each time up to the most.
constexpr int FirstRetryMs = 250;
constexpr int MostRetryMs = 5000;
// A commit that has not answered in this time is not coming: a synchronous standby gone,
// say. Its clients are reset and the connection made again.
constexpr int CommitWaitMs = 10000;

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
    Connection(std::string conninfo, std::function<void(const std::string&)> say)
        : m_conninfo(std::move(conninfo)), m_say(std::move(say))
    {
        if (PQconninfoOption* options = PQconninfoParse(m_conninfo.c_str(), nullptr)) {
            for (PQconninfoOption* o = options; o->keyword; ++o)
                if (std::string(o->keyword) == "password" && o->val)
                    m_password = o->val;
            PQconninfoFree(options);
        }
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, [this] { Connect(); });
        m_commitWait.setSingleShot(true);
        QObject::connect(&m_commitWait, &QTimer::timeout, [this] {
            GoneAway(("a commit had no answer within " + std::to_string(CommitWaitMs / 1000) + " s").c_str());
        });
        Connect();
    }

    ~Connection() { Drop(); }

    bool Up() const { return m_state == State::Up; }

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
        // Gone away since the rows were taken: their clients are told at once, not held.
        if (m_state == State::Down) {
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
    }

private:
    enum class State { Connecting, MakingTable, Up, Down };
    using Generation = std::uint64_t;

    void Connect()
    {
        Drop();
        m_conn = PQconnectStart(m_conninfo.c_str());
        if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
            GoneAway(m_conn ? PQerrorMessage(m_conn) : "out of memory");
            return;
        }
        m_state = State::Connecting;
        m_polling = PGRES_POLLING_WRITING;
        Watch();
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
                GoneAway(PQerrorMessage(m_conn));
                return;
            }
            if (m_polling == PGRES_POLLING_OK) {
                PQsetnonblocking(m_conn, 1);
                m_state = State::MakingTable;
                if (!PQsendQuery(m_conn, CreateTable)) {
                    GoneAway(PQerrorMessage(m_conn));
                    return;
                }
                Flush();
            }
            if (m_conn)
                Watch();
            return;
        }
        if (m_flushing && !Flush())
            return;
        if (!PQconsumeInput(m_conn)) {
            GoneAway(PQerrorMessage(m_conn));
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

    // What libpq holds to send goes out; false when the connection was lost.
    bool Flush()
    {
        int left = PQflush(m_conn);
        if (left < 0) {
            GoneAway(PQerrorMessage(m_conn));
            return false;
        }
        m_flushing = left > 0;
        return true;
    }

    void TakeResult(PGresult* result)
    {
        ExecStatusType status = PQresultStatus(result);
        bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        // Another instance made the table at the same moment: it is there, as wanted.
        const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (!ok && m_state == State::MakingTable && code &&
            (std::string(code) == "23505" || std::string(code) == "42P07"))
            ok = true;
        if (!ok)
            m_statementError = Words(PQresultErrorMessage(result), m_password);
    }

    // The statement under way has all its results.
    void StatementDone()
    {
        bool ok = m_statementError.empty();
        std::string error = std::exchange(m_statementError, {});
        if (m_state == State::MakingTable) {
            if (!ok) {
                GoneAway(("the table \"registrations\" could not be made: " + error).c_str());
                return;
            }
            m_state = State::Up;
            m_retryMs = FirstRetryMs;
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
        Generation upTo = std::exchange(m_inFlight, 0);
        if (!ok)
            m_say("A batch of records could not be committed to the record database: " + error +
                  "; its clients were reset.");
        Tell(upTo, ok);
        Send();
    }

    // The rows waiting go out as one statement, when none is under way.
    void Send()
    {
        if (m_state != State::Up || m_inFlight != 0 || m_pending.empty())
            return;
        std::vector<const RecordRow*> rows;
        Generation upTo = 0;
        // Whole batches, the first however large (a wake-up holds far fewer rows than a
        // statement may).
        while (!m_pending.empty() &&
               (rows.empty() || rows.size() + m_pending.front().rows.size() <= RowsPerStatement)) {
            m_sent.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
            upTo = m_sent.back().generation;
            for (const RecordRow& row : m_sent.back().rows)
                rows.push_back(&row);
        }
        std::string sql = "INSERT INTO registrations (message, client, client_port, received, instance, connection, via) "
                          "VALUES ";
        std::vector<std::string> texts;
        texts.reserve(rows.size() * Columns);
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t r = 0; r < rows.size(); ++r) {
            const RecordRow& row = *rows[r];
            sql += r ? ",(" : "(";
            for (int c = 0; c < Columns; ++c)
                sql += (c ? ",$" : "$") + std::to_string(r * Columns + c + 1) +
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
            GoneAway(PQerrorMessage(m_conn));
            return;
        }
        m_inFlight = upTo;
        m_commitWait.start(CommitWaitMs);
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
        Tell(m_appended, false);
    }

    void GoneAway(const char* why)
    {
        std::string reason = Words(why, m_password);
        Drop();
        m_state = State::Down;
        FailAll();
        if (!m_saidGone) {
            m_saidGone = true;
            m_say("The record database does not answer (" + reason + "); clients are reset until it does.");
        }
        m_retry.start(m_retryMs);
        m_retryMs = std::min(m_retryMs * 2, MostRetryMs);
    }

    void Drop()
    {
        delete m_readable;
        delete m_writable;
        m_readable = nullptr;
        m_writable = nullptr;
        m_watchedFd = -1;
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        m_flushing = false;
        m_commitWait.stop();
    }

    struct Batch {
        Generation generation;
        std::vector<RecordRow> rows;
    };
    struct Waiter {
        Generation upTo;
        std::shared_ptr<SyncWaiter> waiter;
    };

    std::string m_conninfo;
    std::string m_password;
    std::function<void(const std::string&)> m_say;
    PGconn* m_conn = nullptr;
    State m_state = State::Down;
    PostgresPollingStatusType m_polling = PGRES_POLLING_WRITING;
    bool m_flushing = false;
    int m_watchedFd = -1;
    QPointer<QSocketNotifier> m_readable;
    QPointer<QSocketNotifier> m_writable;
    QTimer m_retry;
    QTimer m_commitWait;
    int m_retryMs = FirstRetryMs;
    bool m_saidGone = false;
    std::string m_statementError;
    Generation m_appended = 0;
    Generation m_committed = 0;
    Generation m_inFlight = 0;  // the last generation of the statement under way; 0 for none
    std::deque<Batch> m_pending;  // appended, not yet sent
    std::deque<Batch> m_sent;     // in the statement under way (their rows are its parameters' memory)
    std::deque<Waiter> m_waiters;
};

bool RecordDatabase::Check(const std::string& connection, std::string* why)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (options) {
        PQconninfoFree(options);
        return true;
    }
    // libpq's words quote the string, which may hold a password: only their kind is said.
    *why = "it is not a connection string (keywords such as host=... dbname=..., or a postgresql:// URI)";
    if (error)
        PQfreemem(error);
    return false;
}

RecordDatabase::RecordDatabase(std::string connection, std::function<void(const std::string& sentence)> say)
    : m_connection(std::make_unique<Connection>(std::move(connection), std::move(say)))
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
    if (!batch || !m_connection->Up())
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
