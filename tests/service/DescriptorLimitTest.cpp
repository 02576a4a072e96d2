#include "tests/support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The helper server in a child process whose descriptor limit is `limit`.
struct LimitedServer {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;  // closing it ends the server

    LimitedServer(rlim_t limit, int connects)
    {
        int fromServer[2], toServer[2];
        if (pipe(fromServer) != 0 || pipe(toServer) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            rlimit r{limit, limit};
            setrlimit(RLIMIT_NOFILE, &r);
            // UndefinedBehaviorSanitizer reads type information through a pipe of its
            // own; with every descriptor in use it reports false "invalid vptr" errors,
            // so in the sanitizer build this process must not stop at them.
            setenv("UBSAN_OPTIONS", "halt_on_error=0:print_stacktrace=0", 1);
            dup2(fromServer[1], STDOUT_FILENO);
            dup2(toServer[0], STDIN_FILENO);
            for (int fd : {fromServer[0], fromServer[1], toServer[0], toServer[1]})
                close(fd);
            std::string expected = std::to_string(connects);
            execl(DESCRIPTOR_LIMIT_SERVER, DESCRIPTOR_LIMIT_SERVER, expected.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fromServer[1]);
        close(toServer[0]);
        out = fdopen(fromServer[0], "r");
        in = toServer[1];
    }
    ~LimitedServer()
    {
        if (in >= 0)
            close(in);
        if (out)
            fclose(out);
        if (pid > 0) {
            int status;
            waitpid(pid, &status, 0);
        }
    }
    std::string Line()
    {
        char buffer[256] = {};
        return out && fgets(buffer, sizeof buffer, out) ? buffer : "";
    }
};

} // namespace

TEST(DescriptorLimit, OutOfDescriptorsTheOldestConnectionMakesRoomAndTheLoopDoesNotSpin)
{
    constexpr int clientCount = 50;
    LimitedServer server(32, clientCount);
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(server.Line().c_str(), "PORT %u", &port), 1);

    // Idle clients, more than the server has descriptors for.
    std::vector<int> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(StartConnectLoopback(port));
        usleep(5000);
    }

    int connects = 0;
    double cpu = 0, wall = 0;
    std::string phase1 = server.Line();
    ASSERT_EQ(std::sscanf(phase1.c_str(), "PHASE1 connects=%d cpu=%lf wall=%lf", &connects, &cpu, &wall), 3)
        << phase1;
    // Each accept that found no descriptor had the oldest idle connection give its own.
    EXPECT_EQ(connects, clientCount) << phase1;
    EXPECT_LT(cpu, 0.2 * wall) << "busy at the descriptor limit: " << phase1;
    EXPECT_EQ(AwaitServerClose(clients.front()), Outcome::Reset);
    EXPECT_EQ(AwaitServerClose(clients.back(), 100), Outcome::TimedOut) << "the newest was reset";

    // New clients are served.
    for (int i = 0; i < 5; ++i) {
        int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        SendBytes(fd, "x");
        EndSending(fd);
        EXPECT_EQ(AwaitServerClose(fd, 15000), Outcome::Acknowledged) << "new client " << i << " never served";
        CloseClient(fd);
    }
    for (int fd : clients)
        CloseClient(fd);
}
