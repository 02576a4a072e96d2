#pragma once
// How an accepted connection ends, decided and done in this one place. A normal close
// (FIN) is the client's only acknowledgement, so a connection is reset unless its owner
// asked for a normal close, and a normal close comes only once every durable write made
// before it is on stable storage: when the wake-up in which it was asked ends and the
// syncs of what was written then have completed, off the loop; a reset if a write or a
// sync failed. With data read but not taken, or after the program's closing sequence,
// the close is a reset too.
#include <vector>

// Accepted connections inherit the listener's way of closing: abortive, so that a crash
// tells no client that what it sent was taken.
void MakeAcceptedConnectionsAbortive(int listeningFd);

enum class EndAsked { Reset, Normal };
// Ends the connection on the descriptor as asked: now, or once what it waits for is
// done. The descriptor is closed either way; the caller forgets it.
void EndConnection(int fd, EndAsked asked, bool unreadData);

// Connections whose normal close waits for every durable write made so far: they end
// normally once each is on stable storage, in the order given, or are reset if one
// failed; at once when nothing is left to sync. failed: a write they wait for failed already.
void EndAfterDurableWrites(std::vector<int> fds, bool failed);
