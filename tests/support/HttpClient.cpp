/*
 * Makes one HTTP exchange over loopback under a single deadline and splits the bytes into status,
 * head and body. The end of the answer is the server's close, not a length header, which is why
 * HttpGet asks for "Connection: close".
 */
#include "tests/support/HttpClient.h"

#include "tests/support/LoopbackClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

HttpAnswer HttpExchange(unsigned port, const std::string& request, int timeoutMs)
{
    HttpAnswer answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Connected within the time, or not at all: a full backlog drops the handshake.
    int fd = StartConnectLoopback(port);
    pollfd connecting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means the connect has finished; SO_ERROR tells whether it succeeded.
    if (fd < 0 || ::poll(&connecting, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        if (fd >= 0)
            ::close(fd);
        return answer;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The socket is blocking again by now: SendBytes stops at the first failed send, and a full
    // buffer would count as one.
    SendBytes(fd, request);
    std::string bytes;
    for (;;) {
        // Worked out anew for each read, so an answer that trickles in cannot stretch the
        // deadline.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t end = bytes.find("\r\n\r\n");
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return answer;
    // The status digits start at offset 9, right after "HTTP/1.1 ".
    answer.status = std::atoi(bytes.c_str() + 9);
    answer.head = bytes.substr(0, end);
    answer.body = bytes.substr(end + 4);
    return answer;
}

HttpAnswer HttpGet(unsigned port, const std::string& path, const std::string& headers, int timeoutMs)
{
    return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n",
                        timeoutMs);
}
