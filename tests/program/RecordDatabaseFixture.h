#pragma once
// The real executable with a record database in a throwaway PostgreSQL cluster: its
// hive, the rows the cluster holds, and clients registering until told to stop.
#include "tests/program/PostgresCluster.h"
#include "tests/program/RegistrationTally.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

// A namespace of its own: the program's library has a class of this name too.
namespace database_tests {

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

} // namespace database_tests

using database_tests::RecordDatabase;
