// A disk whose syncs fail or hang after the data file was opened: every failed sync, in
// whatever words, resets its clients and takes their records back out of the file; a
// sync that hangs holds no client past the durability timeout, and the connections
// waiting for it count toward their client's share.
#include "tests/program/RegistrationTally.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace {

struct SyncErrno {
    int error;
    const char* name;
};

class ASyncThatFails : public WithoutDisplay, public testing::WithParamInterface<SyncErrno> {};

} // namespace

TEST_P(ASyncThatFails, ResetsItsClientsAndCutsTheirRecordsWhateverItsErrno)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + TROUBLED_SYNCS, "TROUBLED_SYNC_PATH=tamvikusers.txt",
                        "TROUBLED_SYNC_ERRNO=" + std::to_string(GetParam().error), AsanLinkOrder});
    ASSERT_TRUE(Serving(program)) << program.Errors();
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Register(port, "lost" + std::to_string(k)), Outcome::Reset) << GetParam().name << " " << k;
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "") << GetParam().name;
    // Said once, in the errno's words.
    std::string errors = program.Errors();
    EXPECT_EQ(Count(errors, "Its sync failed (" + std::string(strerror(GetParam().error)) + ")"), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(Errnos, ASyncThatFails,
                         testing::Values(SyncErrno{EIO, "EIO"}, SyncErrno{ENOSPC, "ENOSPC"},
                                         SyncErrno{EDQUOT, "EDQUOT"}, SyncErrno{EROFS, "EROFS"},
                                         SyncErrno{EINVAL, "EINVAL"}),
                         [](const testing::TestParamInfo<SyncErrno>& info) { return std::string(info.param.name); });

TEST_F(WithoutDisplay, ASyncThatHangsHoldsNoClientPastTheDurabilityTimeoutAndTheWaitingCountForTheirClient)
{
    // Syncs of 15 s, a program with 128 descriptors, and 300 clients from one address at
    // once: the share per client (64) counts those waiting for their sync, and none of
    // them waits past the durability timeout (10 s).
    WriteHive(true);
    ProgramRun program("/usr/bin/prlimit", work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + TROUBLED_SYNCS, "TROUBLED_SYNC_PATH=tamvikusers.txt",
                        "TROUBLED_SYNC_DELAY_MS=15000", AsanLinkOrder},
                       ProgramRun::Stdout::ToFile, {"--nofile=128:128", TAMVIKREGSRV});
    ASSERT_TRUE(Serving(program)) << program.Errors();

    std::vector<Outcome> outcomes(300);
    std::vector<std::chrono::steady_clock::duration> took(300);
    std::vector<std::thread> clients;
    for (int k = 0; k < 300; ++k)
        clients.emplace_back([&, k] {
            auto sent = std::chrono::steady_clock::now();
            outcomes[k] = Register(port, "slow" + std::to_string(k), 20000);
            took[k] = std::chrono::steady_clock::now() - sent;
        });
    for (auto& client : clients)
        client.join();
    int acknowledged = 0, reset = 0, pastTheBound = 0;
    for (int k = 0; k < 300; ++k) {
        acknowledged += outcomes[k] == Outcome::Acknowledged;
        reset += outcomes[k] == Outcome::Reset;
        pastTheBound += took[k] > std::chrono::milliseconds(11500);
    }
    EXPECT_EQ(pastTheBound, 0) << "clients answered later than the durability timeout and a moment";
    EXPECT_EQ(acknowledged, 0) << "acknowledged before the sync that takes 15 s";
    EXPECT_EQ(reset, 300);
    // Said at most once a second: the last line comes a second after the last reset.
    auto notStableSaid = [](const std::string& log) {
        int sum = 0;
        for (const std::string& line : Lines(log)) {
            size_t at = line.find("SRV] Connections reset because their record was not on stable storage within 10 s: ");
            if (at != std::string::npos)
                sum += std::atoi(line.c_str() + line.find(": ", at + 5) + 2);
        }
        return sum;
    };
    std::string log;
    WaitUntil([&] {
        log = ReadFileBytes(work.File("log.txt"));
        return LimitResetsSaid(log).first + notStableSaid(log) >= 300;
    }, 3000);
    int overClient = LimitResetsSaid(log).first;
    int notStable = notStableSaid(log);
    // Never more waiting at once than the share, and everyone else over it.
    EXPECT_LE(notStable, 64) << log;
    EXPECT_EQ(overClient + notStable, 300) << log;
    EXPECT_EQ(Count(program.Errors(), "Too many open files"), 0) << program.Errors();
    // The syncs still hang: what matters here was said.
    program.Signal(SIGKILL);
    program.WaitForExit(5000);
}
