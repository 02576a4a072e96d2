#pragma once
// The record database: each record also becomes a row of the table "registrations" in
// PostgreSQL, committed before its client is told it is taken. All of it runs on the
// one loop, never waiting: each host of the connection string is tried in turn with a
// deadline of its own, its name resolved off the loop (DatabaseHosts.h); the
// connection's socket is watched by the loop, and the rows of a wake-up (its commit
// batch) go out as one multi-row INSERT, one transaction, at most one in flight; the
// rows of the wake-ups meanwhile form the next. A statement counts as committed only
// when the server says it stored every row sent and no wait for a synchronous standby
// was cancelled. A committed statement tells the connections waiting for it
// (ConnectionEnd.h); a failed one, or the connection lost, resets them. A statement
// refused for a row's content is tried again in halves until only the refused rows are
// left out, and only their clients are reset. While a connection is being made, rows
// wait for it; while a name is resolved, or after every host failed and until the next
// try (at most 5 s later), rows are refused at once. A password in the connection
// string is never said: every word of libpq's, its notices too, is said with it blanked
// out, on one line.
#include "platform/system/Result.h"
#include "platform/system/durability/CommitBatch.h"
#include "platform/system/durability/DurableStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// One row: the message's bytes as the record holds them, without the address; the
// client (the one a trusted proxy named) and its port; when the message ended; which
// instance, which connection (its number in the event lines); the proxy, if any.
struct RecordRow {
    std::string message;
    std::string client;  // empty when it is not known
    unsigned clientPort = 0;
    std::int64_t receivedMicroseconds = 0;  // since 1970, UTC
    std::string instance;
    int connection = 0;
    std::string via;  // empty when the client came directly
    int socket = -1;  // the connection's descriptor, reset when its row alone is refused
};

class RecordDatabase : public DurableStore, private HeldWrites {
public:
    // Whether the text is a connection string libpq takes (keywords, or a postgresql://
    // URI); the failure's words hold no part of the string.
    static Result<> Check(const std::string& connection);
    // Whether the connection string holds a password.
    static bool HoldsPassword(const std::string& connection);

    // say is told, as a sentence, when the database goes away (libpq's reason, any
    // password blanked out) and when it is back, what it says in notices, and the rows
    // it refused. A commit not answered within commitWaitMs is given up.
    RecordDatabase(std::string connection, unsigned commitWaitMs, std::function<void(const std::string& sentence)> say);
    ~RecordDatabase();
    RecordDatabase(const RecordDatabase&) = delete;
    RecordDatabase& operator=(const RecordDatabase&) = delete;

    // Connected, with the table there: rows are taken.
    bool Up() const;
    // Holds the row for the end of the current wake-up; false, taking nothing, while the
    // database is known to be down or its name is being resolved, or outside a wake-up.
    bool Hold(RecordRow row);
    // Waits (for the closing sequence) until what was handed over is committed or has
    // failed, for at most timeoutMs, telling whoever waits.
    void Finish(int timeoutMs);

    // The durable store's side.
    bool Unsynced() override;
    void WhenSynced(std::shared_ptr<SyncWaiter> waiter) override;

private:
    bool WriteHeld() override;
    DurableStore* Durability() override { return this; }
    void ReportHeldFailure() override {}

    class Connection;
    std::unique_ptr<Connection> m_connection;
};
