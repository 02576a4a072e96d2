// The record database where databases fail in unusual ways: a commit whose wait for a
// synchronous standby was cancelled, an INSERT that stores nothing, rows refused for
// their content among good ones, a first host that never answers, a name that never
// resolves, and the first clients after a start. A normal close means a row, always.
#include "tests/program/RecordDatabaseFixture.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The clients connect first, then all send: their messages reach the server together.
std::vector<Outcome> RegisterTogether(unsigned port, const std::vector<std::string>& texts, int timeoutMs)
{
    // The descriptors keep the order of the texts, and the closes are awaited in that order, so
    // outcomes[k] belongs to texts[k]. The time limit is given to each wait anew, not to the
    // group.
    std::vector<int> fds;
    for (size_t k = 0; k < texts.size(); ++k)
        fds.push_back(ConnectLoopback(port));
    for (size_t k = 0; k < texts.size(); ++k) {
        SendBytes(fds[k], texts[k]);
        EndSending(fds[k]);
    }
    std::vector<Outcome> outcomes;
    for (int fd : fds) {
        outcomes.push_back(AwaitServerClose(fd, timeoutMs));
        CloseClient(fd);
    }
    return outcomes;
}

// What the lines that say refused records count, summed.
int RefusedSaid(const std::string& log)
{
    int sum = 0;
    for (const std::string& line : Lines(log)) {
        // Scanning starts at the match, so whatever precedes it in the line does not matter. A
        // line with "refused 7" after the prefix adds 7, and one without a number there adds
        // nothing.
        size_t at = line.find("SRV] The record database refused ");
        int count = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "SRV] The record database refused %d", &count) == 1)
            sum += count;
    }
    return sum;
}

// A host that takes connections and never answers on them (the kernel accepts them
// into a queue nobody reads).
class SilentHost {
public:
    SilentHost()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // Port 0 lets the kernel choose a free port, which getsockname reads back once the socket
        // is bound.
        LoopbackAddress(0, address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentHost() { ::close(m_fd); }
    unsigned Port() const { return m_port; }

private:
    int m_fd;
    unsigned m_port = 0;
};

} // namespace

// When the wait for a standby is cancelled, PostgreSQL has already committed locally and reports
// success with a warning. A program that looked only at the result of the COMMIT would acknowledge
// rows that no standby has, so the clients must see a reset.
TEST_F(RecordDatabase, ACommitWhoseWaitForASynchronousStandbyWasCancelledResetsItsClients)
{
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // An acknowledged probe shows that the connection is up and the table exists before the
    // database's behaviour is changed.
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));
    // Commits wait for a standby that is not there, until the wait is cancelled.
    ASSERT_TRUE(cluster.Sql("ALTER SYSTEM SET synchronous_standby_names = 'nowhere'"));
    // ALTER SYSTEM only writes the setting to a file, and the running servers take it up on a
    // reload.
    ASSERT_TRUE(cluster.Sql("SELECT pg_reload_conf()"));
    // The program's backend takes the new setting when the postmaster's signal reaches it.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::atomic<bool> over{false};
    std::vector<Outcome> outcomes;
    // The clients block until their commits are let go, and that is done by the loop below, so
    // they need a thread of their own. The loop reads only the atomic flag; outcomes is left alone
    // until after the join.
    std::thread clients([&] {
        outcomes = RegisterTogether(port, {"waited0", "waited1", "waited2"}, 15000);
        over = true;
    });
    int cancelled = 0;
    while (!over) {
        std::string out;
        // Backends held up by a missing standby show the wait event SyncRep, and psql prints a
        // bare "t" for each one cancelled. The query is repeated because the three rows may be
        // committed in more than one transaction, each with its own wait.
        cluster.Sql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE wait_event = 'SyncRep'", &out);
        cancelled += Count(out, "t");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    clients.join();
    // Without a cancelled wait the resets would have some other cause, and the test would prove
    // nothing about this one.
    EXPECT_GT(cancelled, 0);
    for (Outcome outcome : outcomes)
        EXPECT_EQ(outcome, Outcome::Reset);
    ASSERT_TRUE(cluster.Sql("ALTER SYSTEM RESET synchronous_standby_names"));
    ASSERT_TRUE(cluster.Sql("SELECT pg_reload_conf()"));
    // The same program, not restarted, must acknowledge again once commits no longer wait.
    EXPECT_EQ(Register(port, "replicated again"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);

    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_GE(Count(log, "could not be committed to the record database: the wait for a synchronous standby was "
                         "cancelled"),
              1)
        << log;
    // The server's warning in the log, through the program's lines, and nowhere raw.
    EXPECT_GE(Count(log, "SRV] The record database says: WARNING: canceling wait for synchronous replication"), 1)
        << log;
    // libpq prints server notices to the error stream by default, so a count of zero shows that
    // the program takes them over itself.
    EXPECT_EQ(Count(program.Errors(), "canceling wait"), 0) << program.Errors();
}

// The statement must leave the table accepting an INSERT without an error while storing no row, so
// that only the number of rows stored tells the difference.
struct KeptOut {
    const char* name;
    const char* sql;
};

class RowsKeptOut : public RecordDatabase, public testing::WithParamInterface<KeptOut> {};

TEST_P(RowsKeptOut, AnInsertThatStoresNothingResetsItsClients)
{
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));
    std::string out;
    // Neither statement begins with one of the prefixes that Sql sends to the database postgres,
    // so both run in reg, where the table is.
    ASSERT_TRUE(cluster.Sql(GetParam().sql, &out)) << out;
    // The clients come one after another, each waiting for its answer, which is why the log speaks
    // of 0 of 1 rows.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Register(port, "kept out " + std::to_string(k)), Outcome::Reset) << k;
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Rows(), std::multiset<std::string>{"probe"});
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_GE(Count(log, "the table \"registrations\" stored 0 of 1 rows sent"), 1) << log;
}

// The function body stands in single quotes because Sql passes the statement to a shell inside
// double quotes, where the usual $$ would be replaced by the shell's process number.
INSTANTIATE_TEST_SUITE_P(
    RuleAndTrigger, RowsKeptOut,
    testing::Values(KeptOut{"Rule", "CREATE RULE keep_out AS ON INSERT TO registrations DO INSTEAD NOTHING"},
                    KeptOut{"Trigger", "CREATE FUNCTION keep_out() RETURNS trigger LANGUAGE plpgsql AS "
                                       "'BEGIN RETURN NULL; END'; CREATE TRIGGER keep_out BEFORE INSERT ON "
                                       "registrations FOR EACH ROW EXECUTE FUNCTION keep_out()"}),
    [](const testing::TestParamInfo<KeptOut>& info) { return std::string(info.param.name); });

TEST_F(RecordDatabase, RowsRefusedForTheirContentResetOnlyTheirOwnClients)
{
    // All 220 clients come from the same loopback address, so the limit per client is raised well
    // above that number.
    WriteHiveFor(cluster.Connection(), "\"connections per client\"=\"1000\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));
    // Adding the constraint also checks the rows already stored, and the probe passes because it
    // does not contain "bad". The position is 0 only when the bytes occur nowhere in the message.
    ASSERT_TRUE(cluster.Sql("ALTER TABLE registrations ADD CONSTRAINT no_bad CHECK (position('bad'::bytea in message) = 0)"));

    // 200 good and 20 refused, mixed, all at once.
    std::vector<std::string> texts;
    // The remainder is 5 for k = 5, 16, 27 and so on up to 214, which makes 20 bad texts spread
    // evenly among 200 good ones.
    for (int k = 0; k < 220; ++k)
        texts.push_back(k % 11 == 5 ? "bad" + std::to_string(k) : "good" + std::to_string(k));
    std::vector<Outcome> outcomes = RegisterTogether(port, texts, 15000);
    std::vector<std::string> acknowledged;
    int goodReset = 0, badAcknowledged = 0, badReset = 0;
    for (size_t k = 0; k < texts.size(); ++k) {
        bool bad = texts[k].rfind("bad", 0) == 0;
        if (outcomes[k] == Outcome::Acknowledged)
            acknowledged.push_back(texts[k]);
        // A good text counts as failed for any outcome but an acknowledgement. A bad one counts
        // below only when it was reset, so a client left waiting until its time ran out would be
        // missing from the 20.
        goodReset += !bad && outcomes[k] != Outcome::Acknowledged;
        badAcknowledged += bad && outcomes[k] == Outcome::Acknowledged;
        badReset += bad && outcomes[k] == Outcome::Reset;
    }
    EXPECT_EQ(goodReset, 0);
    EXPECT_EQ(badAcknowledged, 0);
    EXPECT_EQ(badReset, 20);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    ExpectEachOnce(acknowledged);
    EXPECT_EQ(Rows().size(), 201u);  // the probe and the good ones
    std::string log = ReadFileBytes(work.File("log.txt"));
    // The refused rows may be spread over several batches, each with a line of its own, so the
    // numbers in the lines are summed instead of the lines being counted.
    EXPECT_EQ(RefusedSaid(log), 20) << log;
    EXPECT_NE(log.find("violates check constraint \"no_bad\""), std::string::npos) << log;
}

TEST_F(RecordDatabase, AFirstHostThatNeverAnswersIsLeftAtItsDeadlineForTheNext)
{
    SilentHost silent;
    // libpq tries the hosts in the order given, and connect_timeout holds for each of them
    // separately: 3 s are spent on the silent one before the cluster gets its turn.
    WriteHiveFor("host=127.0.0.1,127.0.0.1 port=" + std::to_string(silent.Port()) + "," +
                 std::to_string(cluster.Port()) + " dbname=reg user=tamvik password=" + PostgresCluster::Password +
                 " connect_timeout=3");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    auto sent = Clock::now();
    EXPECT_EQ(Register(port, "through the second host", 10000), Outcome::Acknowledged);
    // One deadline of 3 s has to pass, and a second one would bring the total to 6 s.
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(6));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Rows().count("through the second host"), 1u);
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_EQ(Count(log, "SRV] The record database at 127.0.0.1:" + std::to_string(silent.Port()) +
                             " could not be used: no answer within 3 s."),
              1)
        << log;
    // The connection string holds the password, so a message that quoted the string whole would
    // give it away.
    EXPECT_EQ(Said(program).find(PostgresCluster::Password), std::string::npos);
}

TEST_F(RecordDatabase, TheFirstClientsAfterAStartWaitForTheConnectionRatherThanBeingReset)
{
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    // Sent as soon as the port listens.
    std::vector<std::string> acknowledged;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    Outcome first = Outcome::NoConnection;
    // Only a refused connection is tried again. The first one that gets through ends the loop
    // whatever its outcome, so a reset during the start is not hidden by a later success.
    while (first == Outcome::NoConnection && Clock::now() < deadline)
        first = Register(port, "early0", 10000);
    EXPECT_EQ(first, Outcome::Acknowledged);
    for (int k = 1; k < 10; ++k)
        EXPECT_EQ(Register(port, "early" + std::to_string(k), 10000), Outcome::Acknowledged) << k;
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    std::multiset<std::string> rows = Rows();
    // Exactly one row for each text: a client kept waiting must be neither forgotten nor stored
    // twice.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(rows.count("early" + std::to_string(k)), 1u) << k;
}

TEST_F(WithoutDisplay, ADatabaseNameThatNeverResolvesHoldsNoClient)
{
    // The lookup is slowed to 20 s and the connection may take 30 s, so a client that waited for
    // either would go far beyond the 1 s allowed below.
    WriteHive(true, "\"record database\"=\"host=db.never.invalid dbname=reg user=tamvik connect_timeout=30\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + SLOW_NAMES, "SLOW_NAME=db.never.invalid", "SLOW_NAME_MS=20000",
                        AsanLinkOrder});
    ASSERT_TRUE(Serving(program)) << program.Errors();
    for (int k = 0; k < 3; ++k) {
        auto sent = Clock::now();
        // No row can be stored, so a reset is the only truthful answer.
        EXPECT_EQ(Register(port, "answered" + std::to_string(k), 5000), Outcome::Reset) << k;
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1)) << k;
    }
    program.Signal(SIGTERM);
    // The 5 s are shorter than the slowed lookup, so closing must not wait for one still under
    // way.
    EXPECT_EQ(ExitCode(program.WaitForExit(5000)), 0);
}
