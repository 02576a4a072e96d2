// Preloaded into the program to stand for a name server that never answers: resolving
// the name SLOW_NAME takes SLOW_NAME_MS milliseconds and then fails as a resolver that
// timed out does; every other name is resolved as usual.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
    using Resolve = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static auto real = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const char* slow = std::getenv("SLOW_NAME");
    if (!node || !slow || std::strcmp(node, slow) != 0)
        return real(node, service, hints, res);
    const char* ms = std::getenv("SLOW_NAME_MS");
    usleep(static_cast<useconds_t>(ms ? std::atoi(ms) : 0) * 1000);
    return EAI_AGAIN;
}
