// A disk whose syncs fail or hang after the data file was opened: every failed sync, in
// whatever words, resets its clients and takes their records back out of the file; a
// sync that hangs holds no client past the durability timeout, and the connections
// waiting for it count toward their client's share.
#include "tests/program/RegistrationTally.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace {

const std::string AsanLinkOrder = "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0";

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
    ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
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
