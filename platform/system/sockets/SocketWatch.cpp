#include "platform/system/sockets/PosixSockets.h"
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <cerrno>

#include "platform/system/sockets/SocketWatch.h"

namespace {

bool AtUrgentMark(const SocketWatch& r)
{
    int atMark = 0;
    return r.urgent && ::ioctl(r.fd, SIOCATMARK, &atMark) == 0 && atMark;
}

} // namespace

Result<size_t> FillReadAhead(SocketWatch& r)
{
    if (r.read >= ReadSide::AtEnd)
        return size_t{0};
    Result<size_t> n = r.ahead.Fill(r.fd);
    int error = n ? 0 : n.Error().code;
    if (n && *n == 0) {
        r.read = ReadSide::AtEnd;
    } else if (n && !r.ahead.FilledUp()) {
        // Everything there was: more data would come with a new report, and after
        // the peer's end nothing can. But a read stops short at an urgent mark with
        // the rest of the data behind it.
        if (!AtUrgentMark(r))
            r.read = r.read == ReadSide::Ending ? ReadSide::AtEnd : ReadSide::Quiet;
    } else if (!n && (error == EAGAIN || error == EWOULDBLOCK) && r.read != ReadSide::Ending) {
        r.read = ReadSide::Quiet;
    }
    return n;
}

void NoteReport(SocketWatch& r, std::uint32_t e)
{
    if (r.listening) {
        r.acceptPending = r.acceptPending || (e & EPOLLIN);
        return;
    }
    r.writable = r.writable || (e & EPOLLOUT);
    r.urgent = r.urgent || (e & EPOLLPRI);
    if ((e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && r.read < ReadSide::Ending)
        r.read = ReadSide::Ending;
    else if ((e & EPOLLIN) && r.read < ReadSide::Ready)
        r.read = ReadSide::Ready;
}

bool ReadDeliverable(const SocketWatch& r)
{
    return r.read != ReadSide::Ended && (r.armed & (FD_READ | FD_CLOSE)) &&
           (r.read >= ReadSide::Ready || r.ahead.Buffered() > 0);
}

bool Deliverable(const SocketWatch& r)
{
    if (r.listening)
        return (r.armed & FD_ACCEPT) && r.acceptPending && !r.acceptDeferred;
    if (!r.connected)
        return false;
    return ((r.armed & FD_WRITE) && r.writable) || ((r.armed & FD_OOB) && r.urgent) || ReadDeliverable(r);
}

bool ReachedEnd(SocketWatch& r, int& error)
{
    error = 0;
    if (r.read < ReadSide::Ending)
        return false;
    if (!(r.mask & FD_READ))
        return true;  // without FD_READ selected, unread data does not hold back the close
    if (r.ahead.Buffered() > 0)
        return false;
    // Data, or only the end? A read tells, now (a handler may have read since).
    Result<size_t> n = FillReadAhead(r);
    int readError = n ? 0 : n.Error().code;
    bool failed = !n && readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR;
    if (failed)
        error = readError == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED;
    return (n && *n == 0) || failed;
}
