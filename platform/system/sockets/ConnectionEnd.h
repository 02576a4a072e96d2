#pragma once
// How an accepted connection ends, decided and done in this one place. A normal close
// (FIN) is the client's only acknowledgement, so a connection is reset unless its owner
// asked for a normal close, and a normal close comes only once every durable write made
// before it is on stable storage: when the wake-up in which it was asked ends and the
// syncs of what was written then have completed, off the loop; a reset if a write or a
// sync failed, if a store refused its record, or if that took longer than the bound its
// server sets. With data read but not taken, or after the program's closing sequence,
// the close is a reset too. A connection waiting so still holds its descriptor: it is
// counted for its client until it ends, so that the server's bounds see it.
#include <cstdint>
#include <string>
#include <vector>

// Accepted connections inherit the listener's way of closing: abortive, so that a crash
// tells no client that what it sent was taken.
void MakeAcceptedConnectionsAbortive(int listeningFd);

enum class EndAsked { Reset, Normal };
// Ends the connection on the descriptor as asked: now, or once what it waits for is
// done. The descriptor is closed either way; the caller forgets it. client: who it is
// counted for while it waits (ConnectionsWaitingForDurability).
void EndConnection(int fd, EndAsked asked, bool unreadData, const std::string& client = {});

// A connection waiting for durability, known by a number of its own: its descriptor's
// number comes back for another connection once it is closed.
using WaitingConnection = std::uint64_t;
// Connections whose normal close waits for every durable write made so far: they end
// normally once each is on stable storage, or are reset if one failed; at once when
// nothing is left to sync. failed: a write they wait for failed already.
void EndAfterDurableWrites(std::vector<WaitingConnection> connections, bool failed);

// The store that holds the record of the connection on the descriptor refused it (its
// content, say): that connection is reset when its wait ends. On the loop.
void RefuseWaitingConnection(int fd);

// The connections waiting for durability: for one client, or all of them.
unsigned ConnectionsWaitingForDurability(const std::string& client);
unsigned ConnectionsWaitingForDurability();
// When the longest wait began (GetTickCount64), or 0 when nobody waits.
unsigned long long LongestDurabilityWaitBegan();
// Resets the connections waiting since before the tick: how many.
unsigned ResetDurabilityWaitsBegunBefore(unsigned long long tick);
