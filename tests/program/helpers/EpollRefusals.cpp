// Preloaded into the program to make the kernel's epoll refuse, as when a process is
// out of descriptors or a user's watches are used up: with EPOLL_REFUSES=create no
// epoll instance can be made; with EPOLL_REFUSES=connections no connected socket can
// be added (a listener still can).
#include <dlfcn.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool Refuses(const char* what)
{
    const char* refused = std::getenv("EPOLL_REFUSES");
    return refused && std::strcmp(refused, what) == 0;
}
} // namespace

extern "C" int epoll_create1(int flags)
{
    if (Refuses("create")) {
        errno = EMFILE;
        return -1;
    }
    using Create = int (*)(int);
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "epoll_create1"));
    return real(flags);
}

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event)
{
    int listening = 0;
    socklen_t length = sizeof listening;
    if (op == EPOLL_CTL_ADD && Refuses("connections") &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && !listening) {
        errno = ENOSPC;
        return -1;
    }
    using Control = int (*)(int, int, int, epoll_event*);
    static Control real = reinterpret_cast<Control>(dlsym(RTLD_NEXT, "epoll_ctl"));
    return real(epfd, op, fd, event);
}
