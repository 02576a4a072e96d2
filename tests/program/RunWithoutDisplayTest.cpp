/*
 * Runs the real executable without a display and judges it from outside, by its sockets, output,
 * exit status and files. Each test writes a hive, starts the program on the fixture's work and
 * registry folders, and acts as its clients over loopback. It then ends the program with a signal
 * and waits for the exit before reading the final log and data files. Two tests preload a library
 * into the program to make system calls fail. Elsewhere, a second copy or a held lock provides the
 * trouble.
 */
#include "tests/program/WithoutDisplayFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

// Encodes three bytes at a time as four characters and pads a short last group with "=". The
// single byte "a" (0x61) becomes the chunk 0x610000, whose top two groups of six bits are 24 and
// 16, giving "YQ==".
std::string Base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t k = 0; k < bytes.size(); k += 3) {
        // The cast matters for bytes above 0x7F: as a signed char they would be sign-extended and
        // spill into the other bits of the chunk.
        unsigned chunk = static_cast<unsigned char>(bytes[k]) << 16;
        if (k + 1 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[k + 1]) << 8;
        if (k + 2 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[k + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += k + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += k + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

} // namespace

// The clients come strictly one after another, so client k is also connection Ck and the data
// file's order is known in advance.
TEST_F(WithoutDisplay, AutostartRecordsEveryClientAndSigtermClosesInOrder)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    std::vector<std::string> expected;
    for (int k = 0; k < 50; ++k) {
        std::string text = "client " + std::to_string(k) + (k % 2 ? " marked" : " plain");
        int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        // Odd clients send the byte 0x05 and then Base64, even ones plain text. Both must be
        // recorded as the plain text.
        SendBytes(fd, k % 2 ? "\x05" + Base64(text) : text);
        EndSending(fd);
        EXPECT_EQ(AwaitServerClose(fd, 5000), Outcome::Acknowledged) << k;
        CloseClient(fd);
        expected.push_back(text + "127.0.0.1\r\n");
    }
    // The last client can see its close before the server has reported the disconnect, so that
    // line is awaited before the signal is sent.
    ASSERT_TRUE(program.WaitForOutput("C49] Disconnect from 127.0.0.1:"));
    program.Signal(SIGTERM);
    int status = program.WaitForExit(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string data = ReadFileBytes(work.File("tamvikusers.txt"));
    std::string joined;
    for (const std::string& record : expected)
        joined += record;
    // Comparing the whole file also rules out extra, split or reordered records.
    EXPECT_EQ(data, joined);

    std::string log = ReadFileBytes(work.File("log.txt"));
    for (int k = 0; k < 50; ++k) {
        // The closing bracket is part of the tag, so " C1] " cannot match the lines of C10 to C19.
        std::string tag = " C" + std::to_string(k) + "] ";
        size_t connect = log.find(tag + "Connect from 127.0.0.1:");
        size_t message = log.find(tag + expected[static_cast<size_t>(k)]);
        size_t disconnect = log.find(tag + "Disconnect from 127.0.0.1:");
        // A search that finds nothing gives npos, the largest size_t. A missing connect or message
        // line therefore fails one of these two comparisons, but a missing disconnect would pass
        // both, hence the third check.
        EXPECT_LT(connect, message) << k;
        EXPECT_LT(message, disconnect) << k;
        EXPECT_NE(disconnect, std::string::npos) << k;
    }
    EXPECT_EQ(Count(log, "] Connect from"), 50);
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" SRV] Server Application Closed.\r"), std::string::npos) << lines.back();
    EXPECT_EQ(Count(program.Output(), "] Connect from"), 50);

    std::string hive = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_NE(hive.find("\"port\"=\"" + std::to_string(port) + "\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"log file\"=\"" + work.File("log.txt") + "\""), std::string::npos) << hive;
    EXPECT_NE(hive.find("\"data file\"=\"" + work.File("tamvikusers.txt") + "\""), std::string::npos) << hive;
}

// Both copies read the same hive, so they want the same port, log and data file.
TEST_F(WithoutDisplay, ASecondCopyOnTheSamePortFailsToStartKeepsRunningAndCannotTakeTheFiles)
{
    WriteHive(true);
    ProgramRun first(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(first)) << first.Errors();
    ProgramRun second(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(second.WaitForOutput("SRV] Server failed to start.")) << second.Errors();
    // There is no event to wait for when a program merely keeps running, so it is given a moment
    // in which it could have exited.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(second.Running());

    int fd = ConnectLoopback(port);
    SendBytes(fd, "to the first");
    EndSending(fd);
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
    ASSERT_TRUE(first.WaitForOutput("C0] Disconnect"));

    second.Signal(SIGTERM);
    // This is the raw wait status: zero means a normal exit with code 0, and death by a signal
    // would not be zero.
    EXPECT_EQ(second.WaitForExit(10000), 0);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(10000), 0);

    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_EQ(log.find("failed to start"), std::string::npos) << log;  // the second copy never held it
    // Both copies have closed by now, but only the first one's closing line may be in the shared
    // log file.
    EXPECT_EQ(Count(log, "Server Application Closed."), 1) << log;
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "to the first127.0.0.1\r\n");
}

TEST_F(WithoutDisplay, WithAutostartOffNothingListensAndTheNoteSaysHowToTurnItOn)
{
    WriteHive(false);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(program.Running()) << program.Errors();
    // A negative descriptor means that the connection was refused, so nothing is listening on the
    // port.
    EXPECT_LT(ConnectLoopback(port), 0);
    std::string note = program.Errors();
    EXPECT_NE(note.find(registry.File("HKEY_LOCAL_MACHINE.reg")), std::string::npos) << note;
    EXPECT_NE(note.find("\"autostart\"=\"true\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"enable log\"=\"true\""), std::string::npos) << note;
    EXPECT_EQ(program.Output().find("Server started"), std::string::npos);
    // SIGINT must end the program as cleanly as SIGTERM does in the other tests.
    program.Signal(SIGINT);
    EXPECT_EQ(program.WaitForExit(10000), 0);
    EXPECT_NE(ReadFileBytes(work.File("log.txt")).find("Server Application Closed."), std::string::npos);
}

TEST_F(WithoutDisplay, AHiveLockedByAnotherProcessGivesDefaultsAClearWordAndAProgramThatStillRuns)
{
    WriteHive(true);
    // An flock lasts as long as its open file, so this descriptor stays open until the end of the
    // test. O_CLOEXEC keeps it from being passed on to the program started below.
    int lock = open(registry.File(".HKEY_LOCAL_MACHINE.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Kept to show at the end that the program left the hive byte for byte as it was.
    std::string hive = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));

    auto started = std::chrono::steady_clock::now();
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(program.Running()) << program.Errors();
    EXPECT_LT(ConnectLoopback(port), 0);  // autostart was not read: the default is off
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(5000), 0);
    // The fixed sleep takes three of these seconds, which leaves about four for starting and
    // stopping together while the lock is held.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));

    std::string errors = program.Errors();
    std::string holds = "another process holds the registry hive " + registry.File("HKEY_LOCAL_MACHINE.reg");
    // Reading and saving each run into the lock, and each is reported once with its own ending.
    EXPECT_EQ(Count(errors, holds + "; settings in it were not read."), 1) << errors;
    EXPECT_EQ(Count(errors, holds + "; settings changed in this program were not saved."), 1) << errors;
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), hive);
    close(lock);
}

TEST_F(WithoutDisplay, WhereTheSystemHasNoIpv6TheServerTakesIpv4ClientsAndSaysSoOnce)
{
    WriteHive(true);
    // If the program is built with AddressSanitizer, its runtime would refuse to start with
    // another library loaded ahead of it; verify_asan_link_order=0 turns that check off.
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + NO_INET_SOCKETS, "NO_INET_SOCKETS=6",
                        "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    ASSERT_TRUE(Serving(program)) << program.Errors();
    EXPECT_EQ(Register(port, "four"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForExit(10000), 0);
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "four127.0.0.1\r\n");
    EXPECT_EQ(Count(program.Errors(), "IPv6 cannot be had here"), 1) << program.Errors();
    EXPECT_EQ(Count(program.Errors(), "the server takes IPv4 clients only."), 1);
}

// When the kernel will not watch sockets, the server says so once and never takes a
// client it cannot serve: without an epoll instance it does not start; a connection
// that cannot be watched is reset, not left waiting.
TEST_F(WithoutDisplay, SocketsTheSystemWillNotWatchAreNeverTakenOnAndTheFailureIsSaidOnce)
{
    WriteHive(true);
    const std::string preload = std::string("LD_PRELOAD=") + EPOLL_REFUSALS;
    const std::string asan = "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0";
    {
        // With no epoll instance the server does not open its port at all, so a client gets no
        // connection rather than a reset.
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {preload, "EPOLL_REFUSES=create", asan});
        ASSERT_TRUE(program.WaitForOutput("SRV] Server failed to start.")) << program.Errors();
        EXPECT_EQ(Register(port, "nobody hears"), Outcome::NoConnection);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitForExit(10000), 0);
        EXPECT_EQ(Count(program.Errors(), "socket notifications cannot be had"), 1) << program.Errors();
    }
    {
        // Here the server starts and listens, and the refusal comes only when an accepted
        // connection is to be watched.
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {preload, "EPOLL_REFUSES=connections", asan});
        ASSERT_TRUE(Serving(program)) << program.Errors();
        EXPECT_EQ(Register(port, "first"), Outcome::Reset);
        EXPECT_EQ(Register(port, "second"), Outcome::Reset);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.WaitForExit(10000), 0);
        // Two clients were reset, but the reason is given once for the run, not per client.
        EXPECT_EQ(Count(program.Errors(), "could not be watched"), 1) << program.Errors();
    }
    // Both runs share this data file, so its being empty shows that no client turned away in
    // either was recorded.
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "");
}
