#pragma once
// The one epoll instance the socket notifier watches every socket with. Its failures
// are not silent: each kind is said once on standard error, and the caller is told, so
// that a socket that cannot be watched is not taken on as if it could be.
#include <sys/epoll.h>

#include <cstdint>

class EpollSet {
public:
    EpollSet();
    ~EpollSet();
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;

    bool Usable() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    // Watches the descriptor for the events, reported with the token; false when refused.
    bool Add(int fd, std::uint64_t token, std::uint32_t events);
    // What has been reported, without waiting: the count, 0 on an error.
    int Look(epoll_event* events, int capacity);

private:
    int m_fd;
    bool m_addRefusalSaid = false;
    bool m_waitFailureSaid = false;
};
