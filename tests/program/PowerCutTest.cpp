// A normal close means the record is on stable storage: after a power cut at any
// moment, every registration whose client saw one is in the durable image.
#include "tests/program/RegistrationTally.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

#ifdef POWER_CUT_FS
// The test's file system, mounted for one round; its durable image once unmounted.
class PowerCutFileSystem {
public:
    // The child becomes the file system process, while the parent waits for the mount to appear.
    // Failure throws nothing: the caller has to ask Mounted() before using the folder.
    PowerCutFileSystem()
    {
        m_pid = fork();
        if (m_pid == 0) {
            int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            execl(POWER_CUT_FS, POWER_CUT_FS, m_mount.Path().c_str(), m_image.Path().c_str(), nullptr);
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers or flushing the buffers it copied from the test process.
            _exit(127);
        }
        // The root of a mounted file system has another device number than the folder above it, so
        // the two differ as soon as the mount is in place.
        m_mounted = WaitUntil([&] { return Device(m_mount.Path()) != Device(m_mount.Path() + "/.."); }, 5000);
    }
    ~PowerCutFileSystem()
    {
        // The check is needed because kill with -1 signals every process it may reach, and m_pid
        // is -1 after a failed fork or once DurableImageOf has run.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Mounted() const { return m_mounted; }
    std::string File(const std::string& name) const { return m_mount.File(name); }
    void CutThePower() const { kill(m_pid, SIGUSR1); }
    // Unmounts and gives what was durable of the file.
    std::string DurableImageOf(const std::string& name)
    {
        kill(m_pid, SIGTERM);
        // The process must be gone before the image is read, so that nothing is still being
        // written to it.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return ReadFileBytes(m_image.File(name));
    }

private:
    static dev_t Device(const std::string& path)
    {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
    }

    // Members are destroyed after the destructor's body, so the unmount comes before the two
    // folders are removed.
    TempDir m_mount;
    TempDir m_image;
    pid_t m_pid = -1;
    bool m_mounted = false;
};
#endif

} // namespace

TEST_F(WithoutDisplay, APowerCutAtAnyMomentLosesNoAcknowledgedRegistration)
{
#ifndef POWER_CUT_FS
    GTEST_SKIP() << "the power-cut file system needs libfuse3 (libfuse3-dev) at build time";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "/dev/fuse is missing or not usable here: no FUSE file system can be mounted";
    std::random_device seeds;
    unsigned seed = seeds();
    // A failure prints the seed, from which the same delays can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    size_t acknowledgedInAll = 0;
    for (int round = 0; round < 5; ++round) {
        // Each round has a new file system, so its image holds the records of that round alone.
        PowerCutFileSystem disk;
        if (!disk.Mounted())
            GTEST_SKIP() << "the FUSE file system could not be mounted here";
        WriteHive(true, "\"data file\"=\"" + disk.File("users.txt") + "\"\r\n");
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
        ASSERT_TRUE(Serving(program)) << program.Errors();
        int afterMs = std::uniform_int_distribution<int>(20, 400)(random);
        std::thread cut([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            disk.CutThePower();
            // SIGKILL leaves the program no chance to save anything on its way out.
            program.Signal(SIGKILL);
        });
        Tally tally = RegisterConcurrently(port, "power" + std::to_string(round) + "-", 4, 1000000);
        cut.join();
        program.WaitForExit(10000);
        EXPECT_EQ(tally.other, 0);
        acknowledgedInAll += tally.acknowledged.size();
        ExpectRecordedOnce(disk.DurableImageOf("users.txt"), tally.acknowledged);
    }
    // An early cut may leave a round with no acknowledged client. With none in all five rounds,
    // the checks above would have passed without testing anything.
    EXPECT_GT(acknowledgedInAll, 0u);
#endif
}
