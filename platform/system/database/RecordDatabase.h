#pragma once
// The record database: each record also becomes a row of the table "registrations" in
// PostgreSQL, committed before its client is told it is taken. All of it runs on the
// one loop, never waiting: the connection is made without blocking, the connection's
// socket is watched by the loop, and the rows of a wake-up (its commit batch) go out as
// one multi-row INSERT, one transaction, at most one in flight; the rows of the
// wake-ups meanwhile form the next. A committed statement tells the connections waiting
// for it (ConnectionEnd.h); a failed one, or the connection lost, resets them. While no
// database answers, rows are refused at once, and the connection is made again, waiting
// at most 5 s between tries. A password in the connection string is never said: every
// word of libpq's is said with it blanked out.
#include "platform/system/files/CommitBatch.h"
#include "platform/system/files/DurableStore.h"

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
};

class RecordDatabase : public DurableStore, private HeldWrites {
public:
    // Whether the text is a connection string libpq takes (keywords, or a postgresql://
    // URI); false with why (without any part of the string) when it is not.
    static bool Check(const std::string& connection, std::string* why);

    // say is told, as a sentence, when the database goes away (libpq's reason, any
    // password blanked out) and when it is back.
    RecordDatabase(std::string connection, std::function<void(const std::string& sentence)> say);
    ~RecordDatabase();
    RecordDatabase(const RecordDatabase&) = delete;
    RecordDatabase& operator=(const RecordDatabase&) = delete;

    // Connected, with the table there: rows are taken.
    bool Up() const;
    // Holds the row for the end of the current wake-up; false, taking nothing, while the
    // database is not up or outside a wake-up.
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
