/*
 * Wraps a non-blocking descriptor whose readiness arrives as events, tied to it by the token that
 * SelectSocketEvents gives. Create and Accept obtain a descriptor and attach it; OnSocketEvent
 * then hands each event to its virtual handler. The handler is expected to make the matching call,
 * since Accept and Receive are what re-enable their events. Close cancels the events, ends the
 * connection and leaves the object ready for another Create.
 */
#include "platform/system/sockets/PosixSockets.h"
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/framework/CAsyncSocket.h"

#include "platform/framework/AfxMessages.h"
#include "platform/system/status/Metrics.h"
#include "platform/system/sockets/ConnectionEnd.h"

CAsyncSocket::~CAsyncSocket()
{
    // Derived parts are already gone here, so this class's own Close is named outright.
    CAsyncSocket::Close();
}

// Takes over fd only on success. On false the caller still owns it and has to close it, and
// m_hSocket stays as it was.
bool CAsyncSocket::Attach(int fd, long lEvent, bool connected)
{
    m_token = SelectSocketEvents(fd, lEvent, connected, this);
    if (m_token == 0)
        return false;
    m_hSocket = static_cast<SOCKET>(fd);
    // Kept so that a listening socket can pass the same events on to the connections it accepts.
    m_events = static_cast<std::uint8_t>(lEvent & AllEvents);
    m_bConnected = connected;
    return true;
}

namespace {

// Where the system has no IPv6, the server takes IPv4 clients alone; said once.
void SayIpv4Only(int error)
{
    static bool said = false;
    if (said)
        return;
    said = true;
    std::fprintf(stderr, "%s: IPv6 cannot be had here (%s); the server takes IPv4 clients only.\n", AfxGetAppName(),
                 std::strerror(error));
    std::fflush(stderr);
}

bool IsIpv4Mapped(const SocketAddressBytes& a)
{
    return std::equal(a.begin(), a.begin() + 12, Ipv4MappedPrefix.begin());
}

// A socket address as 16 bytes and a port in host order; false for another family.
bool ToBytes(const sockaddr_storage& address, SocketAddressBytes& bytes, std::uint16_t& port)
{
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
        return true;
    }
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        // Stored in mapped form, so a client has the same 16 bytes whether it came through an IPv4
        // or an IPv6 socket.
        bytes = Ipv4MappedPrefix;
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
        return true;
    }
    return false;
}

// The address of the family (the IPv6 or IPv4 address at ip) and port; its length.
socklen_t ToSocketAddress(int family, const void* ip, UINT port, sockaddr_storage& address)
{
    // Zeroed first, so the fields not set below, such as IPv6's flow and scope, reach bind as
    // zero.
    address = {};
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&v6.sin6_addr, ip, sizeof v6.sin6_addr);
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&v4.sin_addr, ip, sizeof v4.sin_addr);
    return sizeof v4;
}

} // namespace

BOOL CAsyncSocket::Create(UINT nSocketPort, int nSocketType, long lEvent, LPCSTR lpszSocketAddress)
{
    // A port above 65535 is refused here because the cast to 16 bits would wrap it: 65537 would
    // bind port 1.
    if (m_hSocket != INVALID_SOCKET || nSocketPort > 0xFFFF)
        return FALSE;
    // Every local address unless one is named: IPv6's, which takes IPv4 clients too.
    in6_addr ip6 = in6addr_any;
    in_addr ip4{htonl(INADDR_ANY)};
    int family = AF_INET6;
    // The text is tried as IPv6, then as IPv4. Nothing is looked up, so a host name fails.
    if (lpszSocketAddress && inet_pton(AF_INET6, lpszSocketAddress, &ip6) != 1) {
        family = AF_INET;
        if (inet_pton(AF_INET, lpszSocketAddress, &ip4) != 1)
            return FALSE;
    }

    int fd = ::socket(family, nSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Only the unnamed address falls back to IPv4; an IPv6 address asked for by name fails instead
    // of becoming another one.
    if (fd < 0 && !lpszSocketAddress && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        SayIpv4Only(errno);
        family = AF_INET;
        fd = ::socket(AF_INET, nSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return FALSE;
    if (family == AF_INET6 && !lpszSocketAddress) {
        // One socket for both: IPv4 clients arrive as IPv4-mapped addresses.
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    sockaddr_storage address;
    socklen_t length = ToSocketAddress(family, family == AF_INET6 ? static_cast<const void*>(&ip6) : &ip4,
                                       nSocketPort, address);
    if (nSocketType == SOCK_STREAM) {
        // Linux's bind rules with this option are the original system's without it: a
        // port in TIME_WAIT binds again, one another socket listens on does not.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // Until Attach succeeds the descriptor is closed directly. From then on Close has to do it, as
    // the event registration must be cancelled too.
    if (!Attach(fd, lEvent, false)) {
        ::close(fd);
        return FALSE;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        Close();
        return FALSE;
    }
    return TRUE;
}

// Takes one waiting client into rConnectedSocket, which must hold no socket, since Attach replaces
// its handle without closing it.
BOOL CAsyncSocket::Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr, int* lpSockAddrLen)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(static_cast<int>(m_hSocket), reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved at once, as the calls below may change errno before it is reported.
    int error = errno;
    if (fd < 0 && (error == EAGAIN || error == EWOULDBLOCK))
        SocketDrained(m_token, FD_ACCEPT);
    // When descriptors or memory run out the client stays in the queue and the listener stays
    // ready, so re-enabling now would bring the same failure again and again. Every other outcome,
    // failure included, re-enables the event, or no later client would be announced.
    if (fd < 0 && (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM))
        DeferAcceptUntilDescriptorsFree(m_token);
    else
        ReenableSocketEvent(m_token, FD_ACCEPT);
    if (fd < 0) {
        WSASetLastError(WSAErrorOf(error));
        return FALSE;
    }
    if (lpSockAddr && lpSockAddrLen) {
        // Copies no more than the caller's room but reports the full length, as accept does: with
        // room for 16 bytes and an IPv6 peer of 28, 16 are copied and 28 is reported. A negative
        // room counts as zero.
        socklen_t copied = std::min(length, static_cast<socklen_t>(std::max(*lpSockAddrLen, 0)));
        std::memcpy(lpSockAddr, &peer, copied);
        *lpSockAddrLen = static_cast<int>(length);
    }
    if (!rConnectedSocket.Attach(fd, m_events, true)) {
        ::close(fd);  // never served: the client is reset, not left waiting
        return FALSE;
    }
    NoteConnectionAccepted(fd);
    // Kept from the accept: after a reset the kernel no longer knows the peer.
    rConnectedSocket.m_bPeerKnown = ToBytes(peer, rConnectedSocket.m_peerAddress, rConnectedSocket.m_nPeerPort);
    return TRUE;
}

CString AddressText(const SocketAddressBytes& a)
{
    char text[INET6_ADDRSTRLEN];
    if (!IsIpv4Mapped(a)) {
        inet_ntop(AF_INET6, a.data(), text, sizeof text);
        return text;
    }
    // Asked for three times a registration: written out here, as inet_ntop would.
    char* end = text;
    // The last four bytes in decimal with dots between: C0 A8 00 07 gives 192.168.0.7. At most 15
    // characters are written and no terminator, hence the explicit length below.
    for (int k = 12; k < 16; ++k) {
        end = std::to_chars(end, text + sizeof text, a[static_cast<size_t>(k)]).ptr;
        if (k < 15)
            *end++ = '.';
    }
    return CString(text, static_cast<int>(end - text));
}

namespace {
using NameQuery = int (*)(int, sockaddr*, socklen_t*);

// Shared by both ends of a connection, with query choosing which. The outputs are written only on
// success.
BOOL QueryName(SOCKET s, NameQuery query, CString& rAddress, UINT& rPort)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (s == INVALID_SOCKET || query(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return FALSE;
    SocketAddressBytes bytes{};
    std::uint16_t port = 0;
    if (!ToBytes(address, bytes, port))
        return FALSE;
    rAddress = AddressText(bytes);
    rPort = port;
    return TRUE;
}
} // namespace

BOOL CAsyncSocket::GetPeerName(CString& rPeerAddress, UINT& rPeerPort)
{
    // The kernel is asked only where no address was kept from an accept.
    if (!m_bPeerKnown)
        return QueryName(m_hSocket, ::getpeername, rPeerAddress, rPeerPort);
    rPeerAddress = AddressText(m_peerAddress);
    rPeerPort = m_nPeerPort;
    return TRUE;
}

BOOL CAsyncSocket::GetSockName(CString& rSocketAddress, UINT& rSocketPort)
{
    return QueryName(m_hSocket, ::getsockname, rSocketAddress, rSocketPort);
}

// Returns the bytes read, 0 at end of stream, or SOCKET_ERROR with the reason in WSAGetLastError.
// Urgent data is read straight from the descriptor, ordinary data through ReadSocket.
int CAsyncSocket::Receive(void* lpBuf, int nBufLen, int nFlags)
{
    int fd = static_cast<int>(m_hSocket);
    // A negative length becomes 0; cast as it is, it would be a huge size.
    size_t length = nBufLen > 0 ? static_cast<size_t>(nBufLen) : 0;
    ssize_t n;
    int error;
    if (nFlags & MSG_OOB) {
        n = ::recv(fd, lpBuf, length, nFlags | MSG_DONTWAIT);
        error = errno;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            SocketDrained(m_token, FD_OOB);
        ReenableSocketEvent(m_token, FD_OOB);
    } else {
        Result<size_t> read = ReadSocket(m_token, fd, lpBuf, length, nFlags);
        n = read ? static_cast<ssize_t>(*read) : -1;
        error = read ? 0 : read.Error().code;
        // Re-enabled whatever the result, as in Winsock: one FD_READ is announced, and the next
        // only after a read.
        ReenableSocketEvent(m_token, FD_READ);
    }
    if (n < 0) {
        WSASetLastError(WSAErrorOf(error));
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int CAsyncSocket::Send(const void* lpBuf, int nBufLen, int nFlags)
{
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process. The count returned may be less than asked.
    ssize_t n = ::send(static_cast<int>(m_hSocket), lpBuf, static_cast<size_t>(nBufLen),
                       nFlags | MSG_DONTWAIT | MSG_NOSIGNAL);
    int error = errno;
    // FD_WRITE is re-enabled only when the send would have blocked. After a send that went through
    // there is nothing to wait for.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        SocketDrained(m_token, FD_WRITE);
        ReenableSocketEvent(m_token, FD_WRITE);
    }
    if (n < 0)
        WSASetLastError(WSAErrorOf(error));
    return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

// On a connection SO_LINGER also decides how Close will end it. On with zero seconds, {1, 0}, asks
// for a reset and goes on to the kernel; {0, 0} or {1, 5} asks for a normal end, which is only
// remembered here.
BOOL CAsyncSocket::SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel)
{
    if (m_bConnected && nLevel == SOL_SOCKET && nOptionName == SO_LINGER && lpOptionValue &&
        nOptionLen >= static_cast<int>(sizeof(LINGER))) {
        const auto* wanted = static_cast<const LINGER*>(lpOptionValue);
        m_bNormalClose = !(wanted->l_onoff && wanted->l_linger == 0);
        if (m_bNormalClose)
            return TRUE;  // told to the kernel at the close
    }
    return ::setsockopt(static_cast<int>(m_hSocket), nLevel, nOptionName, lpOptionValue,
                        static_cast<socklen_t>(nOptionLen)) == 0;
}

// May be called again at will: without a socket it does nothing.
void CAsyncSocket::Close()
{
    if (m_hSocket == INVALID_SOCKET)
        return;
    int fd = static_cast<int>(m_hSocket);
    // Cancelled before the descriptor is closed, because the system may give the same number to
    // the next socket opened, which the old registration would then watch.
    bool unread = CancelSocketEvents(m_token);
    // How a connection ends is the connection-end unit's to decide.
    if (m_bConnected)
        EndConnection(fd, m_bNormalClose ? EndAsked::Normal : EndAsked::Reset, unread, m_strWaitingAs.GetString(),
                      m_pszResetReason);
    else
        ::close(fd);
    m_hSocket = INVALID_SOCKET;
    m_token = 0;
    m_bConnected = false;
    m_bPeerKnown = false;
    // Back to false, which Close reads as a reset, so the next connection ends normally only if
    // SetSockOpt asks for it again.
    m_bNormalClose = false;
    m_pszResetReason = nullptr;
}

int CAsyncSocket::GetLastError()
{
    return WSAGetLastError();
}

// Calls one handler per event and touches no member afterwards, so a handler may close the socket.
// Other event values are ignored.
void CAsyncSocket::OnSocketEvent(long fdEvent, int nErrorCode)
{
    switch (fdEvent) {
    case FD_READ: OnReceive(nErrorCode); break;
    case FD_WRITE: OnSend(nErrorCode); break;
    case FD_OOB: OnOutOfBandData(nErrorCode); break;
    case FD_ACCEPT: OnAccept(nErrorCode); break;
    case FD_CONNECT: OnConnect(nErrorCode); break;
    case FD_CLOSE: OnClose(nErrorCode); break;
    }
}

// The defaults do not re-enable anything: an override that wants further FD_READ events has to
// call Receive.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

BOOL AfxSocketInit(WSADATA* lpwsaData)
{
    WSADATA data{};
    // Version 1.1 is both asked for and required in the answer. The caller's structure is filled
    // only once that holds.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0 || data.wVersion != MAKEWORD(1, 1))
        return FALSE;
    if (lpwsaData)
        *lpwsaData = data;
    return TRUE;
}
