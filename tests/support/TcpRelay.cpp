/*
 * Relays TCP connections from a loopback port of its own to a target port until it is cut, so a
 * test can break connections midway. One thread accepts and pairs each client with a new
 * connection to the target; each pair then gets a thread that copies both ways. m_cut tells the
 * threads to stop, and m_lock guards the list of open descriptors.
 */
#include "tests/support/TcpRelay.h"

#include "tests/support/LoopbackClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpRelay::TcpRelay(unsigned target) : m_target(target)
{
    m_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    LoopbackAddress(0, a);
    socklen_t length = sizeof a;
    ::bind(m_listening, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listening, 16);
    ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    // Started last, because the thread uses the listening socket at once.
    m_acceptor = std::thread([this] { Accept(); });
}

TcpRelay::~TcpRelay()
{
    Cut();
    m_acceptor.join();  // first: it is the one that adds pumps
    for (auto& thread : m_threads)
        thread.join();
}

void TcpRelay::Cut()
{
    // The destructor calls this too, so a second cut must do nothing.
    if (m_cut.exchange(true))
        return;
    ::shutdown(m_listening, SHUT_RDWR);
    std::lock_guard<std::mutex> guard(m_lock);
    // Shut down, not closed: this wakes the pumps, which still own the descriptors and close them.
    for (int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
}

void TcpRelay::Accept()
{
    for (;;) {
        int client = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || m_cut) {
            if (client >= 0)
                ResetClient(client);
            break;
        }
        int server = ConnectLoopback(m_target);
        if (server < 0) {
            ResetClient(client);
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_open.push_back(client);
        m_open.push_back(server);
        // If a cut slipped in before these were listed, the new pump sees m_cut on its first check
        // and resets both.
        m_threads.emplace_back([this, client, server] { Pump(client, server); });
    }
    ::close(m_listening);
}

void TcpRelay::Pump(int a, int b)
{
    char buffer[65536];
    pollfd both[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!m_cut && ::poll(both, 2, 100) >= 0) {
        bool done = false;
        for (int k = 0; k < 2 && !done; ++k) {
            if (!(both[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::recv(both[k].fd, buffer, sizeof buffer, 0);
            // An end of stream, an error or a short send on either side ends the whole pair.
            done = n <= 0 || ::send(both[1 - k].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (done)
            break;
    }
    // A cut resets both sides, as a host gone would leave them.
    std::lock_guard<std::mutex> guard(m_lock);
    // Closed and unlisted under one lock, so Cut cannot shut down a number that has been closed
    // and reused.
    ResetClient(a);
    ResetClient(b);
    std::erase(m_open, a);
    std::erase(m_open, b);
}
