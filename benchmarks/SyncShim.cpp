// Preloaded into the program by the sync benchmark (LD_PRELOAD): counts its
// fdatasync calls; with BENCH_SYNC_DELAY_MS=N makes each N ms slower, as a busy or
// networked disk is; with BENCH_NO_SYNC=1, answers each as a file that cannot be
// synced does (EINVAL), so that the program takes its data file for one where the
// write alone counts and runs none of its sync mechanism: the same program is
// measured with and without the sync. At exit it appends "syncs N seconds S" (the
// count and the time spent in them, the delay included) to the file named by
// BENCH_SYNC_COUNT.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> syncs{0};
std::atomic<long long> syncNanoseconds{0};

struct Report {
    ~Report()
    {
        if (const char* path = std::getenv("BENCH_SYNC_COUNT"))
            if (FILE* out = std::fopen(path, "a")) {
                std::fprintf(out, "syncs %ld seconds %.6f\n", syncs.load(), syncNanoseconds.load() / 1e9);
                std::fclose(out);
            }
    }
} report;

} // namespace

extern "C" int fdatasync(int fd)
{
    ++syncs;
    const char* off = std::getenv("BENCH_NO_SYNC");
    if (off && off[0] == '1') {
        errno = EINVAL;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    auto began = std::chrono::steady_clock::now();
    int result = real(fd);
    // A slower disk than this one (busy, or networked): each sync takes this much longer.
    static const int delayMs = [] {
        const char* delay = std::getenv("BENCH_SYNC_DELAY_MS");
        return delay ? std::atoi(delay) : 0;
    }();
    if (delayMs > 0)
        usleep(static_cast<useconds_t>(delayMs) * 1000);
    syncNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
    return result;
}
