// A hive is used only where nobody but this user (and root) can change it, and the
// files the registry makes are made safely wherever it is pointed.
#include "platform/system/registry/Registry.h"

#include "tests/support/RegistryDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

class HiveSafety : public testing::Test {
protected:
    // Gives the first failure of opening, setting or closing. The close counts because a change
    // reaches the hive file only then, as the forked child's test shows.
    LSTATUS SetPort(const char* port)
    {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return status;
        status = RegSetValueExA(key, "port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                                static_cast<DWORD>(std::strlen(port) + 1));
        // Closed even when the value was not set, so no key stays open into the next step of a
        // test.
        LSTATUS closed = RegCloseKey(key);
        return status != ERROR_SUCCESS ? status : closed;
    }
    std::string Port()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return "<unreadable>";
        char text[64] = {};
        // One byte less than the zeroed buffer, so the text ends in a null even if the stored
        // value has none.
        DWORD size = sizeof text - 1;
        DWORD type = 0;
        LSTATUS status = RegQueryValueExA(key, "port", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(text) : "<none>";
    }
    // Has to be the name the registry itself gives its lock, since the tests plant, stat, unlink
    // and hold the file at this path.
    std::string Lock() const { return dir.Path() + "/.HKEY_LOCAL_MACHINE.reg.lock"; }

    RegistryDir dir;
};

// A whole hive with port 2000. Tests compare the file with these exact bytes to show that nothing
// was written.
const std::string Hive = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                         "\"port\"=\"2000\"\n";

} // namespace

TEST_F(HiveSafety, AHiveOrFolderOthersCouldChangeIsRefusedWithOneLineAndNothingIsMadeInIt)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string said;
    };
    // Each plant spoils one thing in an otherwise private folder, so the line on stderr can only
    // be about that. The planted lock points at a file that does not exist, which a careless
    // create would make.
    std::vector<Case> cases = {
        {"a folder others can write", [&] { chmod(dir.Path().c_str(), 0777); }, dir.Path() + " can be written by other users"},
        {"a hive others can write", [&] { WriteFileBytes(dir.MachineHive(), Hive); chmod(dir.MachineHive().c_str(), 0666); },
         dir.MachineHive() + " can be written by other users"},
        {"a hive of another user's", [&] { WriteFileBytes(dir.MachineHive(), Hive); (void)chown(dir.MachineHive().c_str(), 65534, 65534); },
         dir.MachineHive() + " belongs to another user"},
        {"a FIFO as the hive", [&] { mkfifo(dir.MachineHive().c_str(), 0600); }, dir.MachineHive() + " is not a regular file"},
        {"a symlink planted as the lock", [&] { symlink((dir.Path() + "/elsewhere").c_str(), Lock().c_str()); },
         Lock() + " is a symlink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the case before: remove takes away a symlink itself, not its target, and the
        // folder gets back the mode that the first case opened up.
        std::filesystem::remove(dir.MachineHive());
        std::filesystem::remove(Lock());
        chmod(dir.Path().c_str(), 0700);
        c.plant();
        // Goes by the words in the case's name, so renaming that case changes what is skipped.
        // Without root the chown fails and the hive would be an acceptable one.
        if (geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue;  // only root can give a file away
        testing::internal::CaptureStderr();
        auto started = std::chrono::steady_clock::now();
        // A write and then a read are both refused, yet the count below allows one line in all:
        // the same complaint is not repeated for each call.
        EXPECT_EQ(SetPort("6666"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Port(), "<unreadable>");
        // Opening a FIFO to read normally waits for a writer, so a hive opened before its type is
        // known would hang here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));  // nothing blocked
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/elsewhere"));  // nothing made through the link
        // Reading the planted FIFO would block the test itself, and in some cases there is no hive
        // at all.
        if (std::filesystem::is_regular_file(dir.MachineHive())) {
            EXPECT_EQ(ReadFileBytes(dir.MachineHive()).find("6666"), std::string::npos);
        }
    }
    chmod(dir.Path().c_str(), 0700);
}

TEST_F(HiveSafety, NewFilesAreTheirUsersAloneWhateverTheUmaskAndAnExistingHiveKeepsItsMode)
{
    // With no umask, the mode asked for at creation is the mode the file gets, so 0600 below has
    // to come from the registry.
    mode_t before = umask(0);
    ASSERT_EQ(SetPort("2100"), ERROR_SUCCESS);
    umask(before);
    struct stat status {};
    ASSERT_EQ(stat(dir.MachineHive().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // it may hold a password
    ASSERT_EQ(stat(Lock().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // the lock is nobody else's to hold

    chmod(dir.MachineHive().c_str(), 0600);
    ASSERT_EQ(SetPort("2200"), ERROR_SUCCESS);
    ASSERT_EQ(stat(dir.MachineHive().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HiveSafety, ASymlinkedHiveIsWrittenThroughToItsTarget)
{
    std::string keep = dir.Path() + "/keep";
    ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
    WriteFileBytes(keep + "/machine.reg", Hive);
    ASSERT_EQ(symlink("keep/machine.reg", dir.MachineHive().c_str()), 0);
    EXPECT_EQ(Port(), "2000");
    ASSERT_EQ(SetPort("2300"), ERROR_SUCCESS);
    // Renaming a new file over the hive's path would leave a regular file here and the target with
    // its old port.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.MachineHive()));
    EXPECT_NE(ReadFileBytes(keep + "/machine.reg").find("\"port\"=\"2300\""), std::string::npos);
}

TEST_F(HiveSafety, ALinkThatLeadsThroughAFolderOthersCanWriteIsRefusedAndNothingIsWrittenThrough)
{
    // The hive is our link to shared/link; shared is open to everyone, as /tmp is, so
    // whoever can write there could point link anywhere.
    std::string shared = dir.Path() + "/shared";
    std::string keep = dir.Path() + "/keep";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Set by chmod because the umask would take bits off a mode given to mkdir.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
    WriteFileBytes(keep + "/machine.reg", Hive);
    // The hive leads to shared/link and from there to keep/machine.reg, whose file and folder are
    // both private. Only a check of every step on the way finds the open folder; one of the two
    // ends would not.
    ASSERT_EQ(symlink("../keep/machine.reg", (shared + "/link").c_str()), 0);
    ASSERT_EQ(symlink("shared/link", dir.MachineHive().c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Port(), "<unreadable>");
    EXPECT_EQ(SetPort("2300"), ERROR_ACCESS_DENIED);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(shared + " can be written by other users"), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(keep + "/machine.reg"), Hive);

    // A link of another user's on the way is refused as well, wherever it stands.
    chmod(shared.c_str(), 0700);
    if (geteuid() == 0) {
        // lchown changes the link and not the hive it leads to. As shared is private again by now,
        // the link's owner is the one reason left to refuse.
        ASSERT_EQ(lchown((shared + "/link").c_str(), 65534, 65534), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(SetPort("2400"), ERROR_ACCESS_DENIED);
        said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(shared + "/link is a symlink that belongs to another user"), std::string::npos) << said;
        EXPECT_EQ(ReadFileBytes(keep + "/machine.reg"), Hive);
    }
}

TEST_F(HiveSafety, ALockFileReplacedUnderAHolderIsLockedAgainNotShared)
{
    ASSERT_EQ(SetPort("2000"), ERROR_SUCCESS);  // this process now keeps the lock file open
    // The descriptor this process keeps still refers to the unlinked file, while anyone who opens
    // the path from now on gets a different one.
    ASSERT_EQ(unlink(Lock().c_str()), 0);
    // A newer process makes a lock file of its own and holds it.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(Lock().c_str(), O_RDWR | O_CREAT, 0600);
        // flock belongs to the open file, and the child opened its own, so this lock stands
        // against the parent as another program's would.
        flock(fd, LOCK_EX);
        (void)!write(pipeEnds[1], "x", 1);
        // The parent's attempt has to give up within this time, because the lock is free once the
        // child exits. _exit skips the exit handlers inherited from the parent.
        sleep(4);
        _exit(0);
    }
    char ready;
    // Waits until the child has been through its flock; otherwise the parent could reach the new
    // lock file first and succeed.
    ASSERT_EQ(read(pipeEnds[0], &ready, 1), 1);
    testing::internal::CaptureStderr();
    // Its own old file would lock at once; the one at the path is held.
    EXPECT_EQ(SetPort("2400"), ERROR_ACCESS_DENIED);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("another process holds the registry hive"), std::string::npos) << said;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()).find("2400"), std::string::npos);
}

TEST_F(HiveSafety, AChangeThatKeepsSizeAndModificationTimeIsNoticed)
{
    WriteFileBytes(dir.MachineHive(), Hive);
    // This read makes the registry take in the first content, so that the later one can tell a
    // fresh read from a remembered one.
    EXPECT_EQ(Port(), "2000");
    struct stat before {};
    stat(dir.MachineHive().c_str(), &before);
    // As cp -p or touch -r leave it: other bytes, same size, same modification time.
    std::string changed = Hive;
    // Four digits for four, so the size stays the same.
    changed.replace(changed.find("2000"), 4, "2999");
    WriteFileBytes(dir.MachineHive(), changed);
    // Puts back both times that can be set. The inode's change time moves all the same, since no
    // call sets it.
    timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, dir.MachineHive().c_str(), times, 0);
    EXPECT_EQ(Port(), "2999");
}

TEST_F(HiveSafety, AForkedChildThatExitsWritesNoneOfItsParentsChanges)
{
    WriteFileBytes(dir.MachineHive(), Hive);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const char port[] = "2500";
    // The key stays open, so the change is pending in memory only, and the fork copies it into the
    // child.
    ASSERT_EQ(RegSetValueExA(key, "port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port), ERROR_SUCCESS);
    pid_t child = fork();
    if (child == 0)
        std::exit(0);  // runs the exit-time flush
    waitpid(child, nullptr, 0);
    // Equal bytes show that the child's exit flushed nothing, and also that the parent's change
    // had not gone out before the fork.
    EXPECT_EQ(ReadFileBytes(dir.MachineHive()), Hive);
    RegCloseKey(key);
    // The parent's change is not lost by this: its own close still writes it.
    EXPECT_NE(ReadFileBytes(dir.MachineHive()).find("\"port\"=\"2500\""), std::string::npos);
}
