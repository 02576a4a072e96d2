// A normal close means the whole message is in the data file: whatever the file, the
// limits, the network's pieces or a crash.
#include "platform/system/sockets/PosixSockets.h"
#include <sys/resource.h>

#include "service/CServerSocket.h"
#include "tests/program/RegistrationTally.h"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <random>

namespace {

// The lines of standard error that speak of the path, the summary at the close aside.
int ReportsOf(const std::string& errors, const std::string& path)
{
    int n = 0;
    // The closing line, such as "5 further failures writing <path>; the program closed", names the
    // path too. It is told apart by its words alone, so a line counted here is a report of its
    // own.
    for (const std::string& line : Lines(errors))
        if (line.find(path) != std::string::npos && line.find("further failure") == std::string::npos)
            ++n;
    return n;
}

struct PiecesCase {
    const char* name;
    std::vector<std::string> pieces;
    int gapMs;
    bool endStream;    // half-close after the last piece
    int maxSegment;    // TCP_MAXSEG for the client, 0 for the default
    int urgentPiece;   // the piece sent out of band, -1 for none
    std::string recorded;  // before the address
    Outcome seen;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case with it; without it
// the struct would be printed as raw bytes.
void PrintTo(const PiecesCase& c, std::ostream* out)
{
    *out << c.name;
}

// One client sends its pieces; how the server closed, and after how long from the last piece.
Outcome SendInPieces(unsigned port, const PiecesCase& c, std::chrono::milliseconds& closedAfter)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the segment size is announced to the peer in the handshake.
    if (c.maxSegment > 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &c.maxSegment, sizeof c.maxSegment);
    sockaddr_in address;
    LoopbackAddress(port, address);
    // On this path closedAfter is left as the caller passed it, which is why the caller starts it
    // at zero.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Outcome::NoConnection;
    }
    for (size_t k = 0; k < c.pieces.size(); ++k) {
        if (k > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        // TCP marks only the last byte of an out-of-band send as urgent, so a one-byte piece is
        // urgent as a whole. An urgentPiece of -1 equals no k, and every piece then goes the
        // ordinary way.
        if (static_cast<int>(k) == c.urgentPiece)
            ::send(fd, c.pieces[k].data(), c.pieces[k].size(), MSG_OOB | MSG_NOSIGNAL);
        else
            SendBytes(fd, c.pieces[k]);
    }
    // Only the sending side ends, so the server's close can still be observed on the same socket.
    if (c.endStream)
        EndSending(fd);
    // The clock starts after the last piece and the half-close, so the gaps between the pieces are
    // not counted.
    auto sent = std::chrono::steady_clock::now();
    Outcome outcome = AwaitServerClose(fd, 5000);
    closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ::close(fd);
    return outcome;
}

class MessagesInPieces : public WithoutDisplay, public testing::WithParamInterface<PiecesCase> {};

const std::string Thousand(1000, 'a');

} // namespace

TEST_P(MessagesInPieces, AreRecordedAsTheClientMeantThem)
{
    const PiecesCase& c = GetParam();
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // The client's clock starts once its last send has returned, by when the server may already
    // have the bytes and be counting its quiet moment. The lower bound below gives 20 ms away for
    // that.
    std::chrono::milliseconds closedAfter{};
    EXPECT_EQ(SendInPieces(port, c, closedAfter), c.seen);
    // Well under the quiet moment (a sanitizer build on a busy machine takes its time over
    // the write and the sync), or the server waited for one.
    if (c.endStream)
        EXPECT_LT(closedAfter.count(), QUIET_MOMENT_MS * 3 / 4) << "a client that ended its stream waited";
    else
        EXPECT_GE(closedAfter.count(), QUIET_MOMENT_MS - 20);
    // The program must be done with this connection before it is told to stop, or the shutdown
    // could overlap with what is being tested.
    ASSERT_TRUE(program.WaitForOutput("C0] Disconnect"));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    // The whole file is compared, so a second record, a split one or a stray urgent byte would
    // fail as surely as a missing one.
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), c.recorded + "127.0.0.1\r\n");
}

// Worked through: of 2551 bytes the first 2550 are recorded, and the reset tells the client that
// its message is not whole. "AAAA", urgent "B", "CCCC" leaves "AAAACCCC". The case of small
// segments never ends its stream, so its four pieces of 500 bytes are one record only if each 5 ms
// gap is shorter than the quiet moment.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesInPieces,
    testing::Values(
        PiecesCase{"TwoSends20MsApart", {Thousand, std::string(1000, 'b')}, 20, true, 0, -1,
                   Thousand + std::string(1000, 'b'), Outcome::Acknowledged},
        PiecesCase{"SmallSegments5MsApartWithoutAnEnd", {Thousand.substr(0, 500), Thousand.substr(0, 500),
                   std::string(500, 'c'), std::string(500, 'd')}, 5, false, 536, -1,
                   Thousand + std::string(500, 'c') + std::string(500, 'd'), Outcome::Acknowledged},
        PiecesCase{"OneByteOverTheLimit", {std::string(2551, 'e')}, 0, true, 0, -1, std::string(2550, 'e'),
                   Outcome::Reset},
        PiecesCase{"UrgentDataInside", {"AAAA", "B", "CCCC"}, 0, true, 0, 1, "AAAACCCC", Outcome::Acknowledged}),
    [](const testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

TEST_F(WithoutDisplay, ADataFileThatCannotBeOpenedAcknowledgesNothingAndIsReportedOnce)
{
    struct Case {
        const char* name;
        std::string dataFile;
        bool heldByAnotherCopy;
    };
    for (const Case& c : {Case{"missing folder", work.File("gone/users.txt"), false},
                          Case{"the log file's path", work.File("log.txt"), false},
                          Case{"held by another copy", work.File("users.txt"), true}}) {
        // Declared before the other copy, so that its folder is destroyed after that program's
        // object. Both are new for each case.
        TempDir otherRegistry;
        std::optional<ProgramRun> other;
        if (c.heldByAnotherCopy) {
            // The other copy's hive sets only the data file: it has no port and no autostart
            // value, unlike the hive of the program under test.
            WriteFileBytes(otherRegistry.File("HKEY_LOCAL_MACHINE.reg"),
                           "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                           "\"enable data file\"=\"true\"\r\n\"data file\"=\"" + c.dataFile + "\"\r\n");
            other.emplace(TAMVIKREGSRV, work.Path(), otherRegistry.Path());
            ASSERT_TRUE(WaitUntil([&] { return ::access(c.dataFile.c_str(), F_OK) == 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and holding it
        }
        WriteHive(true, "\"data file\"=\"" + c.dataFile + "\"\r\n");
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program)) << program.Errors();
        // The counts expected below are one report of its own and five further failures in the
        // summary, as many as the registrations made here.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(Register(port, "nobody" + std::to_string(k)), Outcome::Reset) << c.name;
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
        std::string errors = program.Errors();
        EXPECT_EQ(ReportsOf(errors, c.dataFile), 1) << c.name << "\n" << errors;
        EXPECT_EQ(Count(errors, "5 further failures writing " + c.dataFile + "; the program closed"), 1)
            << c.name << "\n" << errors;
        std::string file = ReadFileBytes(c.dataFile);
        // Only a name at the start of a line counts as a record: the first search covers later
        // lines, the second the file's first. Where the data file is the log's path, a log line
        // may hold the name further in.
        EXPECT_TRUE(Count(file, "\nnobody") == 0 && file.rfind("nobody", 0) != 0) << c.name << ": " << file;
    }
}

TEST_F(WithoutDisplay, AFileSizeLimitResetsWhatDoesNotFitAndTheProgramGoesOn)
{
    constexpr rlim_t Limit = 8192;
    WriteHive(true);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays, so this process may raise its own
    // again without privileges.
    limited.rlim_cur = Limit;
    // Inherited by the program; this process writes nothing meanwhile.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    // Restored as soon as the program has been started, since the limit would also bind files this
    // process writes later.
    setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(WaitForFileText(work.File("log.txt"), StartedLine()) && WaitUntilListening(port)) << program.Errors();

    Tally tally = RegisterConcurrently(port, "limit", 4, 150);
    // Both outcomes are required: with no reset the limit was not tested, and with no
    // acknowledgement the checks of the file below would hold trivially.
    EXPECT_GT(tally.resets, 0) << "the limit was never reached";
    EXPECT_GT(tally.acknowledged.size(), 0u);
    EXPECT_EQ(tally.other, 0);
    EXPECT_TRUE(program.Running());
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    std::string data = ReadFileBytes(work.File("tamvikusers.txt"));
    EXPECT_LE(data.size(), Limit);
    ExpectRecordedOnce(data, tally.acknowledged);
    // Together with the check before it, this leaves room for nothing but acknowledged records. A
    // torn record at the end would count as a line too, since getline returns an unterminated
    // tail.
    EXPECT_EQ(Lines(data).size(), tally.acknowledged.size());
    // The limit holds for each file the program writes, the log included, so its lines are checked
    // for being whole as well.
    for (const std::string& line : Lines(ReadFileBytes(work.File("log.txt"))))
        EXPECT_TRUE(IsWholeEventLine(line)) << line;
}

TEST_F(WithoutDisplay, ACrashAtAnyMomentLosesNoAcknowledgedRegistration)
{
    // Written once: all rounds share the hive and the data file, so each start finds what the
    // killed program before it left.
    WriteHive(true);
    std::random_device seeds;
    unsigned seed = seeds();
    std::mt19937 random(seed);
    std::vector<std::string> acknowledged;
    for (int round = 0; round < 5; ++round) {
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program, 10000)) << program.Errors();
        int afterMs = std::uniform_int_distribution<int>(20, 400)(random);
        // A thread of its own, because the registrations below keep this one busy until the
        // program is gone. The delay runs from when the program serves, so that the kill falls
        // among them.
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            program.Signal(SIGKILL);
        });
        // The round in the prefix, "crash0-" then "crash1-", keeps names distinct across rounds,
        // as the check for single records needs. The count of 1000000 is far beyond what 400 ms
        // allow, so the kill is what ends the run.
        Tally tally = RegisterConcurrently(port, "crash" + std::to_string(round) + "-", 4, 1000000);
        killer.join();
        program.WaitForExit(10000);
        EXPECT_EQ(tally.other, 0);
        acknowledged.insert(acknowledged.end(), tally.acknowledged.begin(), tally.acknowledged.end());
    }
    EXPECT_GT(acknowledged.size(), 0u);
    // Checked after the last round, so an acknowledged record damaged by a later start or crash is
    // noticed too.
    ExpectRecordedOnce(ReadFileBytes(work.File("tamvikusers.txt")), acknowledged, true);
    SCOPED_TRACE("seed " + std::to_string(seed));
}
