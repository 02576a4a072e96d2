#pragma once
// Socket notifications through the process's one message loop, with the original
// system's rules: after FD_READ the next FD_READ comes only once the socket is read
// again, after FD_ACCEPT only once Accept is called, FD_CLOSE is delivered once, data
// then end of stream gives FD_READ first. The notifier is one for the process, owned
// by the process state (ProcessState.h). A registration is known by its token, never by
// its descriptor, so nothing reaches a socket after it has been cancelled.
#include "platform/system/Result.h"
#include "platform/system/WinTypes.h"

#include <cstddef>
#include <cstdint>

class SocketEventSink {
public:
    virtual void OnSocketEvent(long fdEvent, int nErrorCode) = 0;

protected:
    ~SocketEventSink() = default;
};

using SocketToken = std::uint64_t;

// Registers the descriptor for the events in lEvent. An unconnected socket is
// watched only once it listens (SocketListening); a connected one at once. 0 when the
// socket cannot be watched (said on standard error): it must not be used.
SocketToken SelectSocketEvents(int fd, long lEvent, bool connected, SocketEventSink* sink);
// Nothing more is delivered for the token, including events already fetched. The
// caller closes the descriptor right after, which takes it out of the epoll set.
// True when data read from the kernel was left unread: the close should then reset
// the connection, as the kernel does when it closes a socket with data unread.
bool CancelSocketEvents(SocketToken token);
// recv for the program (MSG_PEEK honoured): a socket's data is read from the kernel
// a few KiB at a time and handed out from there, so reading a message in small parts
// costs one call, and a read after the kernel was found empty or at the end costs
// none until epoll reports more. 0 at the end of the stream; a failure's code is the
// errno (EAGAIN when nothing is there), its words empty.
Result<std::size_t> ReadSocket(SocketToken token, int fd, void* buffer, std::size_t length, int flags);
// The socket was read, accepted on or written to: the event may come again.
void ReenableSocketEvent(SocketToken token, long fdEvent);
// That call met EAGAIN: nothing more of the kind is there until the kernel says so.
void SocketDrained(SocketToken token, long fdEvent);
// Accept failed for want of descriptors: FD_ACCEPT comes again once one is freed
// (a socket of the program is closed) or after a short wait, never in a busy loop.
void DeferAcceptUntilDescriptorsFree(SocketToken token);
// The descriptor now listens: its accept notifications begin. False when it cannot be
// watched (said on standard error).
bool SocketListening(int fd);
// The program has run its closing sequence: nothing more is delivered, even what was
// fetched in the same batch, until notifications are resumed for a new main window.
void SuspendSocketNotifications(bool suspended);
bool SocketNotificationsSuspended();
