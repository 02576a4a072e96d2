// A client may see a normal close only when its registration is in the data file;
// standard output, whoever reads it, never holds the server up.
#include "tests/program/RegistrationTally.h"

#include <signal.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

// A file system of a few pages, so that a disk can be filled for real.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& at) : m_at(at)
    {
        // Mounting needs root, so for other users it is not even tried and Mounted stays false.
        // The size gives 64 pages of 4 KiB.
        m_mounted = geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem()
    {
        // MNT_DETACH takes the mount out of the tree even while a file on it is open. It has to go
        // before the directory beneath is removed, which holds as long as this object is declared
        // after its TempDir.
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_at;
    bool m_mounted = false;
};

} // namespace

// Fills the disk under load, then frees it and loads the same running server again; without root
// the test is skipped.
TEST_F(WithoutDisplay, OnAFullDiskOnlyRecordedRegistrationsAreAcknowledgedAndEachFileIsReportedOnce)
{
    TempDir mountPoint;
    SmallFileSystem disk(mountPoint.Path());
    if (!disk.Mounted())
        GTEST_SKIP() << "filling a disk needs a small tmpfs, which only root can mount";
    std::string logPath = mountPoint.File("log.txt");
    std::string dataPath = mountPoint.File("data.txt");
    WriteHive(true, "\"log file\"=\"" + logPath + "\"\r\n\"data file\"=\"" + dataPath + "\"\r\n");
    // All but eight pages taken.
    std::string filler = mountPoint.File("filler");
    // The filler takes 229376 of the 262144 bytes, which leaves 32 KiB for the log and the data
    // file together.
    WriteFileBytes(filler, std::string(256 * 1024 - 8 * 4096, 'f'));

    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    Tally full = RegisterConcurrently(port, "full", 4, 150);
    EXPECT_GT(full.resets, 0) << "the disk never filled";
    EXPECT_EQ(full.other, 0);
    // Each of the 4 times 150 attempts must have ended in one of two ways, so none is unaccounted
    // for.
    EXPECT_EQ(static_cast<int>(full.acknowledged.size()) + full.resets, 600);

    // Gives 56 pages back while the server runs; it must write again without a restart.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    Tally freed = RegisterConcurrently(port, "freed", 4, 25);
    EXPECT_EQ(freed.acknowledged.size(), 100u) << freed.resets << " resets after space came back";

    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);

    std::string data = ReadFileBytes(dataPath);
    ExpectRecordedOnce(data, full.acknowledged);
    ExpectRecordedOnce(data, freed.acknowledged);
    // With each acknowledged text found above, an equal line count rules out fragments and records
    // of clients that were reset.
    EXPECT_EQ(Lines(data).size(), full.acknowledged.size() + freed.acknowledged.size());

    std::string log = ReadFileBytes(logPath);
    for (const std::string& line : Lines(log))
        EXPECT_TRUE(IsWholeEventLine(line)) << line;
    EXPECT_NE(Lines(log).back().find("SRV] Server Application Closed."), std::string::npos);

    std::string errors = program.Errors();
    for (const std::string& path : {dataPath, logPath}) {
        // However many writes fail on the full disk, each file gets one report of the failure and
        // one of the recovery.
        EXPECT_EQ(Count(errors, "Disk full while accessing " + path + "."), 1) << errors;
        EXPECT_EQ(Count(errors, "writing " + path + "; writing to it works again."), 1) << errors;
    }
    // Every event line reached standard output, also those the log could not take.
    EXPECT_EQ(Count(program.Output(), "] Connect from 127.0.0.1:"), 700);
}

TEST_F(WithoutDisplay, SigtermUnderLoadLosesNoAcknowledgedRegistration)
{
    WriteHive(true);
    for (int round = 0; round < 3; ++round) {
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program)) << program.Errors();
        std::thread stopper([&] {
            // Stopped in the middle of the load, however slow the machine.
            program.WaitForOutput("C100] Disconnect from", 10000);
            program.Signal(SIGTERM);
        });
        // Far more than can finish before the signal, so the load ends because the server stops.
        Tally tally = RegisterConcurrently(port, "round" + std::to_string(round) + "-", 4, 1000000);
        // The thread uses program and sends the signal, so it must be done before the exit is
        // awaited.
        stopper.join();
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
        // Without this, the check of the records could pass on an empty list.
        EXPECT_GT(tally.acknowledged.size(), 0u);
        EXPECT_EQ(tally.other, 0);
        // The rounds share one work directory; the round number in each text keeps records of
        // earlier rounds from matching.
        ExpectRecordedOnce(ReadFileBytes(work.File("tamvikusers.txt")), tally.acknowledged);
    }
}

TEST_F(WithoutDisplay, AReaderOfStandardOutputThatLeavesEndsTheEchoNotTheServer)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {}, ProgramRun::Stdout::ToPipe);
    ASSERT_TRUE(WaitForFileText(work.File("log.txt"), StartedLine()) && WaitUntilListening(port));
    // With no reader left, a write to the pipe raises SIGPIPE, which ends a process by default, or
    // fails with EPIPE if that signal is ignored.
    program.CloseStdoutPipe();
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(Register(port, "after" + std::to_string(k)), Outcome::Acknowledged) << k;
    EXPECT_TRUE(program.Running());
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_NE(Lines(ReadFileBytes(work.File("log.txt"))).back().find("Server Application Closed."), std::string::npos);
    EXPECT_EQ(Count(ReadFileBytes(work.File("tamvikusers.txt")), "127.0.0.1\r\n"), 20);
    // The echo fails for good at the first line, so the later clients must not add further
    // reports.
    EXPECT_EQ(Count(program.Errors(), "Standard output failed"), 1) << program.Errors();
}

TEST_F(WithoutDisplay, AReaderOfStandardOutputThatNeverReadsHoldsNothingUp)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {}, ProgramRun::Stdout::ToPipe);
    ASSERT_TRUE(WaitForFileText(work.File("log.txt"), StartedLine()) && WaitUntilListening(port));
    // Far more lines than a pipe holds.
    Tally tally = RegisterConcurrently(port, "unread", 4, 500);
    // A pipe has a limited capacity. A server that waited for room in it would stall here, and
    // some of the 4 times 500 registrations would stay unacknowledged.
    EXPECT_EQ(tally.acknowledged.size(), 2000u);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Count(ReadFileBytes(work.File("tamvikusers.txt")), "127.0.0.1\r\n"), 2000);
}

TEST_F(WithoutDisplay, AReaderThatFallsBehindTwiceIsToldOfEveryLineItMissed)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {}, ProgramRun::Stdout::ToPipe);
    ASSERT_TRUE(WaitForFileText(work.File("log.txt"), StartedLine()) && WaitUntilListening(port));
    std::string echoed;
    // Reads what standard output has until it has been quiet for a while, or its end.
    auto drain = [&] {
        char buffer[65536];
        for (;;) {
            pollfd p{program.StdoutPipe(), POLLIN, 0};
            if (::poll(&p, 1, 300) <= 0)
                return;
            ssize_t n = ::read(program.StdoutPipe(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            echoed.append(buffer, static_cast<size_t>(n));
        }
    };
    // The reader ignores 2000 registrations and then catches up, twice, so the echo has to recover
    // from the first gap before it meets the second.
    for (int stall = 0; stall < 2; ++stall) {
        Tally tally = RegisterConcurrently(port, "stall" + std::to_string(stall) + "-", 4, 500);
        EXPECT_EQ(tally.acknowledged.size(), 2000u);
        drain();
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    // The pipe may still hold lines after the server has exited; this takes them up to the end.
    drain();

    int shown = 0;
    long missed = 0;
    for (const std::string& line : Lines(echoed)) {
        // An event line starts with "[", a note with "(" and its number: "(37 event lines were not
        // echoed" adds 37, since stol stops at the space.
        if (line.rfind("[", 0) == 0)
            ++shown;
        else if (line.rfind("(", 0) == 0 && line.find(" event lines were not echoed") != std::string::npos)
            missed += std::stol(line.substr(1));
        else
            ADD_FAILURE() << "neither an event line nor a note: " << line;
    }
    EXPECT_GT(missed, 0) << "the reader never fell behind";
    // Every event line but the closing one, which is never echoed.
    long produced = static_cast<long>(Lines(ReadFileBytes(work.File("log.txt"))).size()) - 1;
    // A line dropped without a note makes the sum too small; one both shown and counted as missed
    // makes it too large.
    EXPECT_EQ(shown + missed, produced);
}

TEST_F(WithoutDisplay, WhatATerminalWouldActOnIsEscapedInTheEchoOnly)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // The literal is split because a hex escape swallows every hex digit after it: "\x07b" would
    // be a single escape. It holds control bytes, a lone 0x9B, the same control as the UTF-8 pair
    // C2 9B, an accented letter that must stay readable, and a backslash sequence sent as plain
    // text.
    std::string text = "a\x1b]0;title\x07" "b\x9b\x08" "c\xc2\x9b" "d caf\xc3\xa9 \\x1B";
    ASSERT_EQ(Register(port, text), Outcome::Acknowledged);
    ASSERT_TRUE(program.WaitForOutput("C0] Disconnect"));
    program.Signal(SIGTERM);
    program.WaitForExit(10000);
    // The backslash sent as text comes out doubled, so it cannot be taken for an escaped control
    // byte.
    EXPECT_NE(program.Output().find("C0] a\\x1B]0;title\\x07b\\x9B\\x08c\\xC2\\x9Bd caf\xc3\xa9 \\\\x1B" "127.0.0.1\n"),
              std::string::npos)
        << program.Output();
    // The file keeps the raw bytes, with the address joined directly to the text.
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), text + "127.0.0.1\r\n");
    EXPECT_NE(ReadFileBytes(work.File("log.txt")).find("C0] " + text + "127.0.0.1\r\n"), std::string::npos);
}

TEST_F(WithoutDisplay, AClientThatResetsAfterSendingIsStillNamedByItsRealAddress)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    unsigned clientPort = ClientLocalPort(fd);
    ASSERT_TRUE(program.WaitForOutput("C0] Connect from"));
    // The text itself ends like an address, so only what follows it in the record tells where the
    // client really was.
    SendBytes(fd, "mallory192.168.7.7");
    ResetClient(fd);
    ASSERT_TRUE(program.WaitForOutput("C0] Disconnect from"));
    program.Signal(SIGTERM);
    program.WaitForExit(10000);
    std::string data = ReadFileBytes(work.File("tamvikusers.txt"));
    ASSERT_EQ(Lines(data).size(), 1u) << data;
    // The address has 9 characters and the line end 2, hence 11.
    EXPECT_EQ(data.substr(data.size() - 11), "127.0.0.1\r\n") << data;
    EXPECT_NE(program.Output().find("C0] Disconnect from 127.0.0.1:" + std::to_string(clientPort)), std::string::npos)
        << program.Output();
}

TEST_F(WithoutDisplay, SixtyFourClientsAtOnceAreAllAcceptedNumberedOnceAndRecordedWithoutWaiting)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    constexpr int Clients = 64;
    std::vector<int> fds;
    for (int k = 0; k < Clients; ++k)
        fds.push_back(StartConnectLoopback(port));
    auto started = std::chrono::steady_clock::now();
    for (int k = 0; k < Clients; ++k) {
        pollfd p{fds[k], POLLOUT, 0};
        // Linux repeats an unanswered connection request after about a second, so a client dropped
        // from a full queue would miss these 900 ms.
        ASSERT_EQ(poll(&p, 1, 900), 1) << "client " << k << " waited for its connection";
        SendBytes(fds[k], "burst" + std::to_string(k) + "-0");
        // Ends only the sending side; the client can still see how the server closes.
        shutdown(fds[k], SHUT_WR);
    }
    for (int k = 0; k < Clients; ++k) {
        EXPECT_EQ(AwaitServerClose(fds[k], 900), Outcome::Acknowledged) << k;
        CloseClient(fds[k]);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);

    std::vector<std::string> texts;
    for (int k = 0; k < Clients; ++k)
        texts.push_back("burst" + std::to_string(k) + "-0");
    ExpectRecordedOnce(ReadFileBytes(work.File("tamvikusers.txt")), texts);
    std::string log = ReadFileBytes(work.File("log.txt"));
    // The bracket after the number keeps C1 from matching C10.
    for (int n = 0; n < Clients; ++n)
        EXPECT_EQ(Count(log, " C" + std::to_string(n) + "] Connect from"), 1) << n;
    EXPECT_EQ(Count(log, "] Connect from"), Clients);
}
