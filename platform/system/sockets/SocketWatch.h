#pragma once
// One socket as the notifier knows it: what it selected, what may be delivered next,
// and what the kernel has said of it. Its incoming side is one state, moved forward by
// epoll's reports and by what reads find.
#include "platform/system/sockets/ReadAhead.h"
#include "platform/system/sockets/SocketNotifier.h"

#include <cstdint>

// What the layer knows of a connected socket's incoming side, from epoll's reports and
// from what its reads found. It moves forward only, but for Quiet and Ready, which
// take turns while data comes.
enum class ReadSide : unsigned char {
    Unknown,  // nothing reported yet: a read asks the kernel
    Quiet,    // a read found the kernel empty, and nothing was reported since
    Ready,    // data may wait in the kernel
    Ending,   // the peer's end (or an error) was reported; data may still come before it
    AtEnd,    // everything before the end was read: the next read gives the end, no call needed
    Ended,    // the end was delivered: nothing more is read or reported
};

// Each descriptor is registered once, edge-triggered, for everything it can report;
// what the kernel has said is kept here. The rules decide from that what may be
// delivered, so no notification costs a change of the epoll set.
struct SocketWatch {
    int fd;
    long mask;   // the events selected
    long armed;  // the events that may be delivered next
    bool connected;
    bool listening = false;
    bool acceptPending = false;   // listener: connections may wait
    bool acceptDeferred = false;  // listener: out of descriptors, waiting for one
    bool leftForNextTurn = false;  // listener: accepted its share of this turn
    unsigned acceptTurn = 0;       // listener: the turn its accepts are counted for
    int acceptsInTurn = 0;
    bool writable = false;
    bool urgent = false;
    bool queued = false;           // waiting in the ready queue
    bool serving = false;          // a handler for it is running
    bool missedWhileServing = false;
    ReadSide read = ReadSide::Unknown;
    ReadAhead ahead{};
    SocketEventSink* sink = nullptr;
};

// What epoll reported, kept.
void NoteReport(SocketWatch& r, std::uint32_t events);
// One read from the kernel into the watch's buffer, which must be empty: the
// count read, 0 at the end of the stream; a failure's code is recv's errno.
Result<size_t> FillReadAhead(SocketWatch& r);
// Whether data or the end may be delivered by what the layer knows.
bool ReadDeliverable(const SocketWatch& r);
// Whether something armed is ready by what the layer knows.
bool Deliverable(const SocketWatch& r);
// Whether the incoming side has reached its end, with the error it ended with (a WSA
// code, or 0 for the peer's end) in error. After an end or error was reported and the
// buffer is empty, a read tells data from the end, and keeps what it took.
bool ReachedEnd(SocketWatch& r, int& error);
