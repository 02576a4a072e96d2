#include "platform/system/sockets/PosixSockets.h"
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/sockets/ConnectionEnd.h"
#include "platform/system/sockets/SocketNotifier.h"

int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData)
{
    // The server holds a descriptor per client; the soft limit is often far below the hard one.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (lpWSAData)
        *lpWSAData = {};
    if ((wVersionRequested & 0xFF) == 0)
        return WSAVERNOTSUPPORTED;
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return WSASYSNOTREADY;
    ::close(probe);
    if (lpWSAData)
        *lpWSAData = {wVersionRequested, MAKEWORD(2, 2)};
    return 0;
}

int OpenConnectionsAllowed()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1u << 30)
        return 1 << 30;
    int descriptors = static_cast<int>(limit.rlim_cur);
    int reserve = std::min(64, descriptors / 4);
    return std::max(1, descriptors - reserve);
}

namespace {
int lastError = 0;
}

int WSAGetLastError()
{
    return lastError;
}

void WSASetLastError(int iError)
{
    lastError = iError;
}

int WSAErrorOf(int systemError)
{
    switch (systemError) {
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case ECONNRESET:
        return WSAECONNRESET;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case ECONNABORTED:
    case EPIPE:
        return WSAECONNABORTED;
    default:
        return systemError;
    }
}

int ListenAndNotify(SOCKET s, int)
{
    MakeAcceptedConnectionsAbortive(static_cast<int>(s));
    // The kernel's queue is the system's maximum whatever the caller asks: a queue of
    // 5 overflows under an ordinary burst, and the clients turned away (reset after
    // sending, or stalled a second for a SYN retransmission) lose registrations for no
    // reason they could act on.
    if (::listen(static_cast<int>(s), SOMAXCONN) != 0 || !SocketListening(static_cast<int>(s)))
        return SOCKET_ERROR;
    return 0;
}

int InetPtonA(int Family, LPCSTR pszAddrString, void* pAddrBuf)
{
    return ::inet_pton(Family, pszAddrString, pAddrBuf);
}

LPCSTR InetNtopA(int Family, const void* pAddr, LPSTR pStringBuf, size_t StringBufSize)
{
    return ::inet_ntop(Family, pAddr, pStringBuf, static_cast<socklen_t>(StringBufSize));
}
