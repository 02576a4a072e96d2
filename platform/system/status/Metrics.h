#pragma once
// What the running server counts for its operators: the registrations and how each
// ended (as its client saw it: a normal close, or a reset and why), the connections, the
// stores' syncs and commits, and whether it listens and its record database is up. Kept
// in counters and histograms that cost a few additions on the registration path, and
// written out in Prometheus's text format when asked. A part of the process state.
#include <cstdint>
#include <string>
#include <vector>

// Why a connection was reset, as the metrics' reason label names it.
namespace ResetReason {
constexpr const char* OverLimit = "over_limit";          // longer than a record holds
constexpr const char* ZeroByte = "zero_byte";
constexpr const char* InvalidBase64 = "invalid_base64";
constexpr const char* DecodedZeroByte = "decoded_zero_byte";
constexpr const char* Deadline = "deadline";             // no whole message in time
constexpr const char* Share = "share";                   // over its client's share
constexpr const char* Total = "total";                   // to make room under the descriptor limit
constexpr const char* ProxyHeader = "proxy_header";      // a trusted proxy's header was not good
constexpr const char* ReadError = "read_error";
constexpr const char* NotRecorded = "not_recorded";      // a store did not take the record
constexpr const char* StoreFailure = "store_failure";    // a write, sync or commit failed
constexpr const char* DurabilityTimeout = "durability_timeout";
constexpr const char* UnreadData = "unread_data";        // it sent more after its message
constexpr const char* Stopped = "stopped";               // the server stopped or the program ended
constexpr const char* NoMessage = "no_message";          // it ended before its message began
constexpr const char* Other = "other";
} // namespace ResetReason

// A connection was accepted on the descriptor.
void NoteConnectionAccepted(int fd);
// The connection on the descriptor ended: a normal close (its registration acknowledged,
// timed from its accept) or a reset, with why.
void NoteConnectionEnded(int fd, bool acknowledged, const char* resetReason);
// The connection on the descriptor is not a registration (a balancer's health check):
// its end is not counted as one.
void NoteNotARegistration(int fd);
// A data file's sync took this long (any thread); false when it failed.
void NoteSync(double seconds, bool good);
// The record database committed a batch in this long; false when the commit failed.
void NoteCommit(double seconds, bool good);
void NoteRecordDatabaseUp(bool up);
void NoteListening(bool listening);

// For the status page: what was counted, and each second's registrations
// and resets over the last quarter of an hour, oldest first.
struct MetricsSnapshot {
    std::uint64_t acknowledged = 0;
    std::uint64_t reset = 0;
    std::uint64_t accepted = 0;
    std::int64_t open = 0;
    std::vector<std::uint32_t> acknowledgedPerSecond;
    std::vector<std::uint32_t> resetPerSecond;
};
MetricsSnapshot TakeMetricsSnapshot();
// Whether the data file's last sync was good (true before the first), or failed more
// than ten seconds ago: then the next registrations find out again.
bool LastDataFileSyncGood();

// Every metric in Prometheus's text exposition format (version 0.0.4), with the
// process's own (CPU, memory, descriptors, start time) and the build's version.
std::string MetricsText(const std::string& version);
