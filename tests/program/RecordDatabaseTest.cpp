// The record database against a real PostgreSQL: rows for registrations, committed
// before a client is told; a crash of the database or a failover to its synchronous
// standby under load loses no acknowledged registration; a password is never shown.
#include "tests/program/PostgresCluster.h"
#include "tests/program/RegistrationTally.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

namespace {

class RecordDatabase : public WithoutDisplay {
protected:
    void SetUp() override
    {
        WithoutDisplay::SetUp();
        if (!cluster.Missing().empty())
            GTEST_SKIP() << cluster.Missing();
    }

    void WriteHiveFor(const std::string& connection, const std::string& more = "")
    {
        WriteHive(true, "\"record database\"=\"" + connection + "\"\r\n" + more);
    }

    // The rows' messages, as the database holds them, on the port given or the primary.
    std::multiset<std::string> Rows(unsigned port = 0)
    {
        std::string out;
        EXPECT_TRUE(cluster.Sql("SELECT encode(message, 'escape') FROM registrations", &out, port)) << out;
        std::multiset<std::string> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                rows.insert(line);
        return rows;
    }

    // Every acknowledged registration is a row, once.
    void ExpectEachOnce(const std::vector<std::string>& acknowledged, unsigned port = 0)
    {
        std::multiset<std::string> rows = Rows(port);
        int missing = 0, twice = 0;
        for (const std::string& text : acknowledged) {
            size_t n = rows.count(text);
            missing += n == 0;
            twice += n > 1;
        }
        EXPECT_EQ(missing, 0) << "acknowledged but not in the database, of " << acknowledged.size();
        EXPECT_EQ(twice, 0);
    }

    std::string Said(ProgramRun& program) const
    {
        return program.Output() + program.Errors() + ReadFileBytes(work.File("log.txt"));
    }

    // Registrations from `clients` threads until over, as RegisterConcurrently makes them.
    static Tally RegisterUntil(unsigned port, const std::string& prefix, int clients, const std::atomic<bool>& over)
    {
        Tally tally;
        std::mutex lock;
        std::vector<std::thread> threads;
        for (int t = 0; t < clients; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; !over; ++k) {
                    std::string text = prefix + std::to_string(t) + "-" + std::to_string(k);
                    Outcome outcome = Register(port, text);
                    std::lock_guard<std::mutex> guard(lock);
                    if (outcome == Outcome::Acknowledged)
                        tally.acknowledged.push_back(text);
                    else if (outcome == Outcome::Reset || outcome == Outcome::NoConnection)
                        ++tally.resets;
                    else
                        ++tally.other;
                }
            });
        for (auto& thread : threads)
            thread.join();
        return tally;
    }

    static std::string Hostname()
    {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return name;
    }

    PostgresCluster cluster;
};

} // namespace

TEST_F(RecordDatabase, EachRegistrationIsARowWithItsClientItsConnectionAndTheInstance)
{
    WriteHiveFor(cluster.Connection(), "\"proxy from\"=\"127.0.0.3\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000))
        << "the database never answered: " << program.Errors();
    EXPECT_EQ(Register(port, "plain\r\ntext", 5000, "127.0.0.2"), Outcome::Acknowledged);
    const std::string header = std::string("PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\n");
    EXPECT_EQ(Register(port, header + "proxied", 5000, "127.0.0.3"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);

    std::string out;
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
    EXPECT_NE(out.find("proxied|192.0.2.7|t" + instance + numberOf("proxied192.0.2.7") + "|127.0.0.3|t"),
              std::string::npos)
        << "the proxy as via: " << out;
    EXPECT_EQ(Said(program).find(PostgresCluster::Password), std::string::npos);
}

TEST_F(RecordDatabase, ACrashUnderLoadLosesNoAcknowledgedRowAndTheServerAcknowledgesAgainAfterTheRestart)
{
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "probe") == Outcome::Acknowledged; }, 10000));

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
    EXPECT_EQ(tally.other, 0);
    // Back within a few seconds of the restart.
    auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "after") == Outcome::Acknowledged; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(8));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(15000)), 0);
    ExpectEachOnce(tally.acknowledged);
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_EQ(Count(log, "SRV] The record database does not answer"), 1) << log;
    EXPECT_EQ(Count(log, "SRV] The record database answers again."), 1) << log;
    EXPECT_EQ(Said(program).find(PostgresCluster::Password), std::string::npos);
}

TEST_F(RecordDatabase, AFailoverToTheSynchronousStandbyUnderLoadKeepsEveryAcknowledgedRow)
{
    ASSERT_TRUE(cluster.AddStandby()) << "no standby could be made: " << cluster.Said();
    WriteHiveFor(cluster.Connection());
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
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
    ASSERT_TRUE(WaitUntil([&] { return Register(port, "on the new primary") == Outcome::Acknowledged; }, 15000));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(15000)), 0);
    EXPECT_GT(tally.acknowledged.size(), 0u);
    ExpectEachOnce(tally.acknowledged, cluster.StandbyPort());
    EXPECT_EQ(Rows(cluster.StandbyPort()).count("on the new primary"), 1u);
}

TEST_F(RecordDatabase, APasswordIsNeverShownAndAConnectionStringThatCannotBeParsedStartsNothing)
{
    // A wrong password: the database refuses, and says so, without the password.
    std::string wrong = cluster.Connection();
    wrong.replace(wrong.find(PostgresCluster::Password), std::string(PostgresCluster::Password).size(), "Wr0ng-Secret");
    WriteHiveFor(wrong);
    {
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
        EXPECT_EQ(Register(port, "refused"), Outcome::Reset);  // reset at once, not held
        ASSERT_TRUE(WaitUntil([&] { return Said(program).find("does not answer") != std::string::npos; }));
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
        std::string said = Said(program);
        EXPECT_EQ(said.find("Wr0ng-Secret"), std::string::npos) << said;
        EXPECT_NE(said.find("password authentication failed"), std::string::npos) << said;
    }
    // A string libpq cannot parse: one clear line, and no server to acknowledge anything.
    WriteHiveFor("host=127.0.0.1 password=Wr0ng-Secret dbname");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(program.WaitForOutput("SRV] Server failed to start.")) << program.Errors();
    EXPECT_EQ(Register(port, "nobody"), Outcome::NoConnection);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    std::string said = Said(program);
    EXPECT_EQ(Count(said, "The \"record database\" setting cannot be used"), 1) << said;
    EXPECT_EQ(said.find("Wr0ng-Secret"), std::string::npos) << said;
}
