// The record database against a real PostgreSQL: rows for registrations, committed
// before a client is told; a crash of the database or a failover to its synchronous
// standby under load loses no acknowledged registration; a password is never shown.
#include "tests/program/RecordDatabaseFixture.h"

#include <signal.h>

#include <atomic>


// Two clients, one direct and one through a proxy, each leave a row, and the rows are compared
// with the log lines of the same registrations.
TEST_F(RecordDatabase, EachRegistrationIsARowWithItsClientItsConnectionAndTheInstance)
{
    WriteHiveFor(cluster.Connection(), "\"proxy from\"=\"127.0.0.3\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // A server that takes connections may not have reached its database yet, so the probe is
    // repeated until one is acknowledged. The query below leaves out its rows.
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000))
        << "the database never answered: " << program.Errors();
    // The CR LF inside the text is dropped on the way, so the row and the log both read
    // "plaintext".
    EXPECT_EQ(Register(port, "plain\r\ntext", 5000, "127.0.0.2"), Outcome::Acknowledged);
    const std::string header = std::string("PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\n");
    EXPECT_EQ(Register(port, header + "proxied", 5000, "127.0.0.3"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);

    std::string out;
    // The columns come back joined by "|", with booleans as "t", in the order the expected strings
    // below are built. A row without a proxy has a null via, shown as "-".
    ASSERT_TRUE(cluster.Sql("SELECT encode(message, 'escape'), host(client), client_port > 0, instance, connection, "
                            "coalesce(host(via), '-'), received > now() - interval '1 minute' FROM registrations "
                            "WHERE message <> 'probe' ORDER BY id",
                            &out));
    // Each row names its connection as the event lines do.
    std::string log = ReadFileBytes(work.File("log.txt"));
    auto numberOf = [&](const std::string& recorded) {
        size_t at = log.find("] " + recorded);
        size_t tag = log.rfind(" C", at);
        return at == std::string::npos ? std::string("?") : log.substr(tag + 2, at - tag - 2);
    };
    std::string instance = "|" + std::string(Hostname()) + ":" + std::to_string(port) + "|";
    EXPECT_NE(out.find("plaintext|127.0.0.2|t" + instance + numberOf("plaintext127.0.0.2") + "|-|t"),
              std::string::npos)
        << out;
    // The client column holds the address from the PROXY header, and via holds the peer that
    // really connected.
    EXPECT_NE(out.find("proxied|192.0.2.7|t" + instance + numberOf("proxied192.0.2.7") + "|127.0.0.3|t"),
              std::string::npos)
        << "the proxy as via: " << out;
    EXPECT_EQ(Said(program).find(PostgresCluster::Password), std::string::npos);
}

// The load has to run before, during and after the outage, so the crash is driven from a thread of
// its own while this one collects the clients' outcomes.
TEST_F(RecordDatabase, ACrashUnderLoadLosesNoAcknowledgedRowAndTheServerAcknowledgesAgainAfterTheRestart)
{
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));

    // Shared by the crasher and the client threads. RegisterUntil returns only once this is true,
    // so the crasher must set it whatever the clients see.
    std::atomic<bool> over{false};
    std::thread crasher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cluster.Crash();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cluster.Restart();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        over = true;
    });
    Tally tally = RegisterUntil(port, "crash", 4, over);
    crasher.join();
    EXPECT_GT(tally.acknowledged.size(), 0u);
    EXPECT_GT(tally.resets, 0) << "the crash reset nobody: it came too late";
    // Acknowledged, reset and no connection are the only outcomes allowed; a client left with no
    // such answer would be counted here.
    EXPECT_EQ(tally.other, 0);
    // Back within a few seconds of the restart.
    auto restarted = std::chrono::steady_clock::now();
    // The wait allows more than the eight seconds checked next, so a recovery that is merely slow
    // is reported as slow.
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "after") == Outcome::Acknowledged; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(8));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(15000)), 0);
    // Only acknowledged texts are checked, so a client reset in the crash may or may not have a
    // row. Texts such as "crash2-17" are unique, so a second row would be a true duplicate.
    ExpectEachOnce(tally.acknowledged);
    std::string log = ReadFileBytes(work.File("log.txt"));
    // Four clients keep asking during the outage, yet the loss and the return are each logged
    // once, not once per client.
    EXPECT_EQ(Count(log, "SRV] The record database does not answer"), 1) << log;
    EXPECT_EQ(Count(log, "SRV] The record database answers again."), 1) << log;
    // The server's word on the crash is said; making the table again at the reconnect is
    // the program's own affair, not a notice.
    EXPECT_EQ(Count(log, "already exists, skipping"), 0) << log;
    EXPECT_EQ(Said(program).find(PostgresCluster::Password), std::string::npos);
}

TEST_F(RecordDatabase, AFailoverToTheSynchronousStandbyUnderLoadKeepsEveryAcknowledgedRow)
{
    ASSERT_TRUE(cluster.AddStandby()) << "no standby could be made: " << cluster.Said();
    // The hive is written once and not touched after the failover, so this one connection string
    // has to lead the server to the new primary as well.
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));

    std::atomic<bool> over{false};
    std::thread failover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cluster.FailOver();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        over = true;
    });
    Tally tally = RegisterUntil(port, "failover", 4, over);
    failover.join();
    // An acknowledgement here shows that the running server found the new primary without a
    // restart.
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "on the new primary") == Outcome::Acknowledged; }, 15000));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(15000)), 0);
    EXPECT_GT(tally.acknowledged.size(), 0u);
    // The rows are read from the former standby, since that is the server that must hold them now.
    ExpectEachOnce(tally.acknowledged, cluster.StandbyPort());
    // The wait stops at its first acknowledgement, so a count above one would mean that an attempt
    // which was not acknowledged still left a row.
    EXPECT_EQ(Rows(cluster.StandbyPort()).count("on the new primary"), 1u);
}

TEST_F(RecordDatabase, APasswordIsNeverShownAndAConnectionStringThatCannotBeParsedStartsNothing)
{
    // A wrong password: the database refuses, and says so, without the password.
    std::string wrong = cluster.Connection();
    // The password must occur in the connection string: with nothing found, replace would throw
    // out_of_range.
    wrong.replace(wrong.find(PostgresCluster::Password), std::string(PostgresCluster::Password).size(), "Wr0ng-Secret");
    WriteHiveFor(wrong);
    {
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program)) << program.Errors();
        EXPECT_EQ(Register(port, "refused"), Outcome::Reset);  // reset at once, not held
        // The client's reset can come before the message is written, so the message is waited for.
        ASSERT_TRUE(WaitUntil([&] { return Said(program).find("does not answer") != std::string::npos; }));
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
        std::string said = Said(program);
        EXPECT_EQ(said.find("Wr0ng-Secret"), std::string::npos) << said;
        EXPECT_NE(said.find("password authentication failed"), std::string::npos) << said;
    }
    // A string libpq cannot parse: one clear line, and no server to acknowledge anything.
    WriteHiveFor("host=127.0.0.1 password=Wr0ng-Secret dbname");
    // The trailing "dbname" has no equals sign, which libpq rejects before connecting. The
    // password stands in the same string, so an error that quoted the string would show it.
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(program.WaitForOutput("SRV] Server failed to start.")) << program.Errors();
    EXPECT_EQ(Register(port, "nobody"), Outcome::NoConnection);
    // The program outlives its failed server start, and SIGTERM still ends it with exit code 0.
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    std::string said = Said(program);
    EXPECT_EQ(Count(said, "The \"record database\" setting cannot be used"), 1) << said;
    EXPECT_EQ(said.find("Wr0ng-Secret"), std::string::npos) << said;
}
