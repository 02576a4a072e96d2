/*
 * Drives a TCP server from the client side with plain sockets: finds ports, waits for a listener,
 * connects, sends, and ends connections in an orderly or abortive way. Register joins these steps
 * into one exchange and turns the way the server closes into an Outcome. Descriptors returned by
 * the connect functions belong to the caller, who ends them with CloseClient or ResetClient.
 */
#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

void LoopbackAddress(unsigned port, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

namespace {
// A socket bound as the program binds its listener: IPv6 and IPv4 on every address.
int BindAsTheServerDoes(unsigned port)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With IPV6_V6ONLY off the socket claims the port for IPv4 too, so a port held in either
    // family makes the bind fail.
    int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

unsigned FreeLoopbackPort()
{
    // Port 0 lets the kernel choose, and getsockname then tells which port it chose.
    int fd = BindAsTheServerDoes(0);
    sockaddr_in6 a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin6_port);
}

unsigned FreeOperatorPort()
{
    // Spread over the range, so that test programs running one after another rarely meet.
    unsigned start = 2000 + static_cast<unsigned>(::getpid() * 7919u) % 8000u;
    for (unsigned k = 0; k < 8000; ++k) {
        // Wraps within 2000 to 9999: from a start of 9999, k = 1 gives 2000 + 8000 % 8000 = 2000.
        // Each port is tried once before 0 is returned.
        unsigned port = 2000 + (start - 2000 + k) % 8000;
        int fd = BindAsTheServerDoes(port);
        if (fd >= 0) {
            ::close(fd);
            return port;
        }
    }
    return 0;
}

namespace {
// Looks for a row in state 0A, which is LISTEN, whose local address ends in the port as four
// upper-case hex digits. Port 1800 is sought as ":0708". Comparing only the last five characters
// suits the short IPv4 and the long IPv6 addresses alike.
bool ListedAsListening(const char* table, unsigned port)
{
    std::ifstream lines(table);
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            return true;
    }
    return false;
}
} // namespace

bool WaitUntilListening(unsigned port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looked up before the deadline is checked, so even a timeout of 0 gets one look.
        if (ListedAsListening("/proc/net/tcp", port) || ListedAsListening("/proc/net/tcp6", port))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int ConnectLoopback(unsigned port, const char* source)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && source) {
        // The source port stays 0, so the kernel still picks one; only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in a;
    LoopbackAddress(port, a);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int StartConnectLoopback(unsigned port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a;
    LoopbackAddress(port, a);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The result of connect is not looked at, since a nonblocking one normally reports that it is
    // in progress. The caller polls for writability and then reads SO_ERROR, as HttpExchange does.
    return fd;
}

unsigned ClientLocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

void SendBytes(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void EndSending(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

void CloseClient(int fd)
{
    ::close(fd);
}

void ResetClient(int fd)
{
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset
    // instead of a normal end of stream.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

Outcome AwaitServerClose(int fd, int timeoutMs)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return Outcome::TimedOut;
        char buffer[256];
        // Does not block even if poll's readiness proves false; EAGAIN and EINTR lead back to
        // poll.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return Outcome::Acknowledged;
        if (n < 0 && errno == ECONNRESET)
            return Outcome::Reset;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return Outcome::TimedOut;
    }
}

Outcome Register(unsigned port, const std::string& bytes, int timeoutMs, const char* source)
{
    int fd = ConnectLoopback(port, source);
    if (fd < 0)
        return Outcome::NoConnection;
    // A reset that comes before or while sending is reported by send, which takes the
    // error away: a recv after it would read an end of stream, not the reset.
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return Outcome::Reset;
        }
        sent += static_cast<size_t>(n);
    }
    // The half-close tells the server the message is complete while leaving the reading side open
    // for its close. It fails when the connection is already gone, which counts as a reset.
    if (::shutdown(fd, SHUT_WR) != 0) {
        ::close(fd);
        return Outcome::Reset;
    }
    Outcome outcome = AwaitServerClose(fd, timeoutMs);
    ::close(fd);
    return outcome;
}
