// Preloaded into the program to take IPv4 and IPv6 away, as on a machine whose
// network stack is missing: socket() fails for them, as the kernel would say. With
// NO_INET_SOCKETS=6 in the environment only IPv6 is taken away, as where the kernel
// has none.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

namespace {
constexpr int InetFamily = 2;    // AF_INET on Linux
constexpr int Inet6Family = 10;  // AF_INET6 on Linux
constexpr int FamilyNotSupported = 97;  // EAFNOSUPPORT
} // namespace

extern "C" int socket(int domain, int type, int protocol)
{
    const char* only = std::getenv("NO_INET_SOCKETS");
    bool ipv6Only = only && only[0] == '6';
    if ((domain == InetFamily && !ipv6Only) || domain == Inet6Family) {
        errno = FamilyNotSupported;
        return -1;
    }
    using Socket = int (*)(int, int, int);
    static Socket real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
    return real(domain, type, protocol);
}
