/*
 * Owns an epoll descriptor from construction to destruction. Add registers a socket under a token,
 * and Look hands that token back in data.u64 with the events. If creation failed, Add refuses
 * without a message, since the constructor has already given one.
 */
#include "platform/system/sockets/EpollSet.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
void Say(const char* what, int error)
{
    std::fprintf(stderr, "%s: %s (%s)\n", program_invocation_short_name, what, std::strerror(error));
    std::fflush(stderr);
}
} // namespace

EpollSet::EpollSet() : m_fd(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_fd < 0)
        Say("socket notifications cannot be had: no socket can be served", errno);
}

EpollSet::~EpollSet()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EpollSet::Add(int fd, std::uint64_t token, std::uint32_t events)
{
    if (m_fd < 0)
        return false;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    if (::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &ev) == 0)
        return true;
    if (!m_addRefusalSaid)
        Say("a socket could not be watched for notifications and is closed", errno);
    m_addRefusalSaid = true;
    return false;
}

int EpollSet::Look(epoll_event* events, int capacity)
{
    // Timeout 0 makes this a poll: with nothing ready it returns 0 at once.
    int n = ::epoll_wait(m_fd, events, capacity, 0);
    if (n >= 0)
        return n;
    // EINTR is only an interruption by a signal: nothing is printed and the caller sees no events.
    if (errno != EINTR && !m_waitFailureSaid)
        Say("socket notifications could not be read", errno);
    m_waitFailureSaid = m_waitFailureSaid || errno != EINTR;
    return 0;
}
