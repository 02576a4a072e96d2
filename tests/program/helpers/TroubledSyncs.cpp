// Preloaded into the program to make a disk's syncs fail or hang after a file was opened:
// the first fdatasync of each descriptor (the program's question, at the open, whether
// the file can be synced at all) is answered as usual; every later one of a file whose
// path ends with TROUBLED_SYNC_PATH (every file when unset) first sleeps
// TROUBLED_SYNC_DELAY_MS, then fails with errno TROUBLED_SYNC_ERRNO when that is set.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int Descriptors = 65536;
std::atomic<bool> askedAtOpen[Descriptors];

int Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

bool Troubled(int fd)
{
    const char* suffix = std::getenv("TROUBLED_SYNC_PATH");
    if (!suffix)
        return true;
    char link[64], path[PATH_MAX] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    size_t length = std::strlen(suffix);
    return n >= static_cast<ssize_t>(length) && std::strcmp(path + n - length, suffix) == 0;
}

} // namespace

extern "C" int fdatasync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    bool first = fd < 0 || fd >= Descriptors || !askedAtOpen[fd].exchange(true);
    if (first || !Troubled(fd))
        return real(fd);
    if (int delay = Setting("TROUBLED_SYNC_DELAY_MS"))
        usleep(static_cast<useconds_t>(delay) * 1000);
    if (int error = Setting("TROUBLED_SYNC_ERRNO")) {
        errno = error;
        return -1;
    }
    return real(fd);
}

// A descriptor closed is asked about again when its number comes back for another file.
extern "C" int close(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && fd < Descriptors)
        askedAtOpen[fd] = false;
    return real(fd);
}
