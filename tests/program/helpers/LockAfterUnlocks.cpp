// Preloaded into the program to have another process take the hive's lock at a chosen
// moment: after the program has let go of a hive lock LOCK_AFTER_UNLOCKS times, a child
// takes it, exclusively, and holds it LOCK_HOLD_MS milliseconds, while the program goes
// on. Every moment between two of the program's reads can be chosen so.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    static int unlocks = 0;
    int result = real(fd, operation);
    const char* after = std::getenv("LOCK_AFTER_UNLOCKS");
    if (!after || operation != LOCK_UN)
        return result;
    char link[64], path[PATH_MAX] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 5 || std::strcmp(path + n - 5, ".lock") != 0 || ++unlocks != std::atoi(after))
        return result;
    int ready[2];
    if (pipe(ready) != 0)
        return result;
    if (fork() == 0) {
        int held = open(path, O_RDWR | O_CLOEXEC);
        real(held, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        const char* hold = std::getenv("LOCK_HOLD_MS");
        usleep(static_cast<useconds_t>((hold ? std::atoi(hold) : 3000) * 1000));
        _exit(0);
    }
    char x;
    (void)!read(ready[0], &x, 1);
    close(ready[0]);
    close(ready[1]);
    return result;
}
