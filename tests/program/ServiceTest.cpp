// The program as systemd runs it: readiness, status and the watchdog on the
// notification socket, and the output files reopened on SIGUSR1 without a loss.
#include "tests/program/RegistrationTally.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// The service manager's side of the notification protocol: a datagram socket that
// keeps every message with the time it came.
class NotificationSocket {
public:
    NotificationSocket()
    {
        m_path = m_dir.File("notify");
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0 || m_stop)
                    return;
                std::lock_guard<std::mutex> guard(m_lock);
                m_messages.push_back({std::chrono::steady_clock::now(), std::string(buffer, static_cast<size_t>(n))});
            }
        });
    }
    ~NotificationSocket()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_reader.join();
        ::close(m_fd);
    }
    std::string Path() const { return m_path; }

    struct Message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    // The messages holding the fragment.
    std::vector<Message> With(const std::string& fragment)
    {
        std::vector<Message> found;
        for (const Message& m : Messages())
            if (m.text.find(fragment) != std::string::npos)
                found.push_back(m);
        return found;
    }

private:
    TempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Message> m_messages;
    std::thread m_reader;
};

} // namespace

TEST_F(WithoutDisplay, TheServiceManagerHearsReadyStatusHeartbeatsAndStopping)
{
    WriteHive(true);
    NotificationSocket manager;
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(),
                       {"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=400000"});
    // Ready only once the port takes connections: the probe is made as soon as ready is heard.
    ASSERT_TRUE(WaitUntil([&] { return !manager.With("READY=1").empty(); })) << program.Errors();
    int probe = ConnectLoopback(port);
    EXPECT_GE(probe, 0) << "ready before listening";
    CloseClient(probe);
    EXPECT_NE(manager.With("READY=1")[0].text.find("STATUS=Listening on port " + std::to_string(port)),
              std::string::npos);

    Tally tally = RegisterConcurrently(port, "status", 4, 300);
    ASSERT_EQ(tally.acknowledged.size(), 1200u);
    std::string expected = "STATUS=Listening on port " + std::to_string(port) + "; 1,200 registrations recorded; 0 failed; 0 timed out; 0 reset at the limits";
    EXPECT_TRUE(WaitUntil([&] { return !manager.With(expected).empty(); }, 3000));
    // At most once a second.
    auto statuses = manager.With("STATUS=");
    for (size_t k = 1; k < statuses.size(); ++k)
        EXPECT_GE(statuses[k].at - statuses[k - 1].at, std::chrono::milliseconds(900));

    // Heartbeats at half the interval asked for.
    auto beats = manager.With("WATCHDOG=1");
    ASSERT_GE(beats.size(), 3u);
    for (size_t k = 1; k < beats.size(); ++k) {
        auto gap = beats[k].at - beats[k - 1].at;
        EXPECT_GT(gap, std::chrono::milliseconds(100));
        EXPECT_LT(gap, std::chrono::milliseconds(400));
    }

    EXPECT_TRUE(manager.With("STOPPING=1").empty());
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(manager.With("STOPPING=1").size(), 1u);
}

TEST_F(WithoutDisplay, WithoutANotificationSocketNothingIsSentAndNothingChanges)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {"WATCHDOG_USEC=400000"});
    ASSERT_TRUE(Serving(program)) << program.Errors();
    EXPECT_EQ(Register(port, "plain"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
}

TEST_F(WithoutDisplay, RotationUnderLoadLosesNoRecordAndTearsNoLine)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    std::atomic<bool> loading{true};
    std::vector<std::string> rotated;
    std::thread rotator([&] {
        for (int k = 1; k <= 5 && loading; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // As logrotate does: rename, then ask for the files to be reopened.
            std::string suffix = "." + std::to_string(k);
            ::rename(work.File("log.txt").c_str(), work.File("log.txt" + suffix).c_str());
            ::rename(work.File("tamvikusers.txt").c_str(), work.File("tamvikusers.txt" + suffix).c_str());
            rotated.push_back(suffix);
            program.Signal(SIGUSR1);
        }
    });
    Tally tally = RegisterConcurrently(port, "rotate", 4, 400);
    loading = false;
    rotator.join();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(tally.other, 0);
    EXPECT_EQ(tally.acknowledged.size(), 1600u);
    ASSERT_GE(rotated.size(), 2u);

    std::string allData = ReadFileBytes(work.File("tamvikusers.txt"));
    for (const std::string& suffix : rotated)
        allData += ReadFileBytes(work.File("tamvikusers.txt" + suffix));
    ExpectRecordedOnce(allData, tally.acknowledged);
    for (size_t k = 0; k <= rotated.size(); ++k) {
        std::string log = ReadFileBytes(work.File(k < rotated.size() ? "log.txt" + rotated[k] : "log.txt"));
        for (const std::string& line : Lines(log))
            EXPECT_TRUE(IsWholeEventLine(line)) << line;
        // Every log after a rotation begins with the program's word on it.
        if (k > 0) {
            ASSERT_FALSE(Lines(log).empty());
            EXPECT_NE(Lines(log)[0].find(" SRV] Output files reopened."), std::string::npos) << Lines(log)[0];
        }
    }
}
