// Start-up to listening and closing time of the real program, without a display,
// against settings hives of growing size: the hive's cost should grow linearly; then
// against crafted hives that once took time quadratic in their size, or crashed: many
// deletions, a long name with many continuation lines, a key far too deep (refused:
// the time until the program says so).
// With --against COLLECTOR, the program's start-up (a small hive) beside that of the
// reference collector instead.
// Usage: bench_hive_startup [--against COLLECTOR] [PROGRAM]
//        (default PROGRAM: TamvikRegSrv beside this benchmark).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Tries once on a new socket and closes it without sending, so a success costs the server one
// client that leaves silently.
bool Connects(unsigned port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// What a hive holds beside the settings.
enum class Shape { Notes, Deletions, Continuations, DeepKey };

// Writes the settings first, then filler whose amount values sets in the shape's own unit: notes,
// set-and-delete pairs, continuation lines or key levels.
void WriteHive(const std::string& path, unsigned port, int values, Shape shape = Shape::Notes)
{
    std::ofstream out(path, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n";
    // autostart makes the server listen without an operator, which RunOnce waits for.
    out << "\"port\"=\"" << port << "\"\r\n\"autostart\"=\"true\"\r\n\"enable log\"=\"true\"\r\n"
        << "\"enable data file\"=\"true\"\r\n";
    switch (shape) {
    case Shape::Notes:
        // The product is int arithmetic: the largest count used, 100000, ends at 99999 * 7919 =
        // 791,892,081, within a 32-bit int, but k = 271,182 would overflow.
        for (int k = 0; k < values; ++k)
            out << "\"operator note " << k << "\"=\"kept beside the settings, " << k * 7919 << "\"\r\n";
        break;
    case Shape::Deletions:
        out << "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n";
        for (int k = 0; k < values; ++k)
            out << "\"v" << k << "\"=\"x\"\r\n";
        for (int k = 0; k < values; ++k)
            out << "\"v" << k << "\"=-\r\n";
        break;
    case Shape::Continuations:
        // The name is 5 << 20 = 5,242,880 characters. Each line ends in a backslash to carry the
        // hex data on, and the closing 02 has none, so 620,000 lines give one value of 620,002
        // bytes.
        out << "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n\"" << std::string(5 << 20, 'n') << "\"=hex:00,\\\r\n";
        for (int k = 0; k < values; ++k)
            out << "  01,\\\r\n";
        out << "  02\r\n";
        break;
    case Shape::DeepKey:
        // One bracketed path with \k for each level: 100,000 levels add 200,000 characters to a
        // single line.
        out << "[HKEY_LOCAL_MACHINE";
        for (int k = 0; k < values; ++k)
            out << "\\k";
        out << "]\r\n";
        break;
    }
}

// A file that does not exist yet reads as empty, so RunOnce can poll before the child has created
// it.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// listening stays -1 when the wait in RunOnce runs out, and that -1 still enters the median.
struct Timing {
    double listening = -1;  // ms from start until a client connects, or until a refusal is said
    double closing = -1;    // ms from SIGTERM until the process has ended
};

// Runs program (the real one, or with collector set the reference collector on the
// same port and files) and times it.
Timing RunOnce(const std::string& program, int values, unsigned port, const std::string& collector = {},
               Shape shape = Shape::Notes)
{
    // The process ID keeps parallel benchmarks apart. The folder is removed before and after, so
    // each run starts without the log and data files of the last.
    std::string dir = std::filesystem::temp_directory_path() / ("hive-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WriteHive(dir + "/HKEY_LOCAL_MACHINE.reg", port, values, shape);
    std::string errors = dir + "/errors";
    Timing timing;
    // Started before fork, so process creation and exec count in the start-up time.
    Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir(dir.c_str());
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("TAMVIKREGSRV_REGISTRY_DIR", dir.c_str(), 1);
        // Standard error goes to a file because the parent looks there for the refusal of a deep
        // key.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (!collector.empty()) {
            std::string portText = std::to_string(port);
            ::execl(collector.c_str(), collector.c_str(), portText.c_str(), "log.txt", "data.txt",
                    static_cast<char*>(nullptr));
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Clock::time_point deadline = start + std::chrono::seconds(30);
    // Polled with pauses of half a millisecond, which limits how fine the figures are, for at most
    // 30 seconds.
    while (Clock::now() < deadline) {
        // A hive with a deep key is refused, so no port opens; the message is the event timed
        // instead.
        if (shape == Shape::DeepKey ? ReadAll(errors).find("cannot be read") != std::string::npos
                                    : Connects(port)) {
            timing.listening = Ms(Clock::now() - start);
            break;
        }
        ::usleep(500);
    }
    // A child that has already ended remains until waitpid collects it, so kill cannot reach
    // another process and the wait returns at once.
    Clock::time_point stop = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    timing.closing = Ms(Clock::now() - stop);
    std::filesystem::remove_all(dir);
    return timing;
}

// Takes a copy, as sorting reorders it. v must not be empty; 5 values give the third smallest, and
// an even count the upper of the middle two.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string collector;
    if (argc > 2 && std::string(argv[1]) == "--against") {
        // Made absolute because the child changes folder before exec.
        collector = std::filesystem::absolute(argv[2]);
        // Shifted by two so that argv[1] is the optional PROGRAM in either mode.
        argv += 2;
        argc -= 2;
    }
    std::filesystem::path here = std::filesystem::absolute(argv[0]).parent_path();
    std::string program = std::filesystem::absolute(argc > 1 ? argv[1] : here.parent_path() / "TamvikRegSrv");
    // Line buffering shows each row as soon as it is measured, even through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!collector.empty()) {
        std::vector<double> ours, reference;
        // Gives 9000 to 9899, inside the port setting's limit of 10000; process ID 12345 gives
        // 9645.
        unsigned port = 9000 + static_cast<unsigned>(::getpid() % 900);
        // Taking turns spreads a change in the machine's load over both programs.
        for (int round = 0; round < 5; ++round) {
            ours.push_back(RunOnce(program, 0, port).listening);
            reference.push_back(RunOnce(program, 0, port, collector).listening);
        }
        std::printf("start-up to listening (median of 5): program %.1f ms, collector %.1f ms\n", Median(ours),
                    Median(reference));
        return 0;
    }
    constexpr int Rounds = 3;
    std::printf("%10s %12s %16s %12s\n", "values", "hive bytes", "to listening ms", "closing ms");
    for (int values : {100, 10000, 100000}) {
        std::vector<double> listening, closing;
        unsigned port = 9000 + static_cast<unsigned>(::getpid() % 900);
        for (int round = 0; round < Rounds; ++round) {
            Timing t = RunOnce(program, values, port);
            listening.push_back(t.listening);
            closing.push_back(t.closing);
        }
        std::string probe = "/tmp/hive-size-probe";
        // RunOnce has removed its hive, so the same one is written again just for its size.
        WriteHive(probe, port, values);
        auto bytes = std::filesystem::file_size(probe);
        std::filesystem::remove(probe);
        std::printf("%10d %12ju %16.1f %12.1f\n", values, static_cast<uintmax_t>(bytes), Median(listening),
                    Median(closing));
    }
    struct Crafted {
        const char* name;
        Shape shape;
        int size;
    };
    std::printf("\n%-44s %12s %16s %12s\n", "crafted hive", "hive bytes", "to listening ms", "closing ms");
    for (Crafted c : {Crafted{"100,000 values, then their deletions", Shape::Deletions, 100000},
                      Crafted{"a 5 MB name, 620,000 continuation lines", Shape::Continuations, 620000},
                      Crafted{"a key 100,000 levels deep (refused)", Shape::DeepKey, 100000}}) {
        std::vector<double> listening, closing;
        unsigned port = 9000 + static_cast<unsigned>(::getpid() % 900);
        for (int round = 0; round < Rounds; ++round) {
            Timing t = RunOnce(program, c.size, port, {}, c.shape);
            listening.push_back(t.listening);
            closing.push_back(t.closing);
        }
        std::string probe = "/tmp/hive-size-probe";
        WriteHive(probe, port, c.size, c.shape);
        auto bytes = std::filesystem::file_size(probe);
        std::filesystem::remove(probe);
        std::printf("%-44s %12ju %16.1f %12.1f\n", c.name, static_cast<uintmax_t>(bytes), Median(listening),
                    Median(closing));
    }
    return 0;
}
