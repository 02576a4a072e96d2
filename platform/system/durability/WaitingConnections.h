#pragma once
// Connections whose normal close waits for their records to be stable: known here only
// as descriptors to acknowledge or to reset, by the functions their socket layer gives.
// Each is kept by a number of its own (a descriptor's number comes back at once for
// another connection once it is closed), with the client it counts for, so that its
// server's bounds see it, and ends exactly once: by its stores' word, told from their
// threads, or at its deadline, on the loop.
#include <cstdint>
#include <string>
#include <vector>

using WaitingConnection = std::uint64_t;

// How a waiting connection ends: acknowledged (its normal close) or reset, with why (a
// ResetReason of status/Metrics.h).
struct ConnectionEnds {
    void (*acknowledge)(int fd);
    void (*reset)(int fd, const char* reason);
};

// The connection on the descriptor waits from now; 0 (and it is reset) when there is no
// process state to wait in.
WaitingConnection BeginWaiting(int fd, const std::string& client, ConnectionEnds ends);

// Connections that wait for every durable write made so far: acknowledged once each is
// on stable storage, or reset if one failed; at once when nothing is left to sync.
// failed: a write they wait for failed already.
void EndAfterDurableWrites(std::vector<WaitingConnection> connections, bool failed);

// The store that holds the record of the connection on the descriptor refused it (its
// content, say): that connection is reset when its wait ends. On the loop.
void RefuseWaitingConnection(int fd);

// The connections waiting: for one client, or all of them.
unsigned ConnectionsWaitingForDurability(const std::string& client);
unsigned ConnectionsWaitingForDurability();
// When the longest wait began (GetTickCount64), or 0 when nobody waits.
unsigned long long LongestDurabilityWaitBegan();
// Resets the connections waiting since before the tick: how many.
unsigned ResetDurabilityWaitsBegunBefore(unsigned long long tick);
