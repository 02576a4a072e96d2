#pragma once
// How an accepted connection ends, decided and done in this one place. A normal close
// (FIN) is the client's only acknowledgement, so a connection is reset unless its owner
// asked for a normal close, and a normal close comes only once every durable write made
// before it is on stable storage: when the wake-up in which it was asked ends and the
// syncs of what was written then have completed, off the loop; a reset if a write or a
// sync failed, if a store refused its record, or if that took longer than the bound its
// server sets. With data read but not taken, or after the program's closing sequence,
// the close is a reset too. A connection waiting so still holds its descriptor: it is
// counted for its client until it ends, so that the server's bounds see it
// (durability/WaitingConnections.h).
#include <string>

// Accepted connections inherit the listener's way of closing: abortive, so that a crash
// tells no client that what it sent was taken.
void MakeAcceptedConnectionsAbortive(int listeningFd);

enum class EndAsked { Reset, Normal };
// Ends the connection on the descriptor as asked: now, or once what it waits for is
// done. The descriptor is closed either way; the caller forgets it. client: who it is
// counted for while it waits (ConnectionsWaitingForDurability); resetReason: why a
// reset was asked, for the metrics (status/Metrics.h), which count every end here.
void EndConnection(int fd, EndAsked asked, bool unreadData, const std::string& client = {},
                   const char* resetReason = nullptr);
