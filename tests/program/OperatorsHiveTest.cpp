// The operator's hive, run by the real program: what it could not read it never saves
// over, and what it writes changes only the lines of what changed.
#include "tests/program/RegistrationTally.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the real program against registry hives put on disk beforehand and checks what is left in
// them once it has closed. A test prepares the hive or its folder first, because the program reads
// it while starting, then waits for a message on the error stream or for the port to serve, sends
// SIGTERM and waits for the exit. Only then is the file read, since closing is a moment at which
// settings are saved. Another process using the hive is played by an flock on the lock file beside
// it, held here or by a preloaded library.
TEST_F(WithoutDisplay, SettingsThatCouldNotBeReadAreNeverSavedOver)
{
    WriteHive(false, "\"log file\"=\"/srv/tamvik/log.txt\"\r\n\"data file\"=\"/srv/tamvik/users.txt\"\r\n");
    // The bytes are read back rather than rebuilt, so the comparison at the end also covers
    // whatever WriteHive puts around these two paths.
    std::string hive = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));
    // An flock belongs to the open file description, so holding it here shuts out the program in
    // its own process. It is taken before the program starts, so that the first read meets it.
    // O_CLOEXEC matters: a copy of the descriptor inherited by the program would keep the lock
    // held after the close below.
    int lock = open(registry.File(".HKEY_LOCAL_MACHINE.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    // The message proves that the read was tried and failed while the lock was held. Without this
    // wait the lock could be gone before the program had looked.
    ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("settings in it were not read") != std::string::npos; }))
        << program.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The lock is free again by the time the program closes: it could write, and must not.
    close(lock);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(5000)), 0);
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), hive);
}

// The hive has what a hand leaves behind: an indented value, a comment after a value, a switch in
// capitals, and the key split into two sections with an unrelated key between them. The expected
// file is the same string with two edits, so a byte moved anywhere else fails the comparison.
TEST_F(WithoutDisplay, AHandWrittenHiveKeepsEveryByteButTheLinesOfWhatChanged)
{
    // The comment line ends in a backslash right before the section header: were that taken as a
    // continuation, the header would be swallowed and the values under it lost. Both sections of
    // the key count, so "enable data file" from the second is not added again.
    const std::string before =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand; the old data dir=C:\\Tamvik\\\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "  \"port\"=\"" + std::to_string(port) + "\" ; agreed with the clients\r\n"
        "\"autostart\"=\"true\"\r\n"
        "\"enable log\"=\"TRUE\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Unrelated]\r\n"
        "\"kept\"=\"as it is\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "\"enable data file\"=\"true\"\r\n";
    WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"), before);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(5000)), 0);

    // The switch is written as the program spells it; the paths it ran with are added
    // at the end of the key's last section.
    std::string after = before;
    // The search includes the quotes, and six characters replace six, so the rest of the file
    // keeps its place.
    after.replace(after.find("\"TRUE\""), 6, "\"true\"");
    after += "\"log file\"=\"" + work.File("log.txt") + "\"\r\n\"data file\"=\"" + work.File("tamvikusers.txt") +
             "\"\r\n";
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), after);
}

namespace {

// The hive a test writes, every value the program saves given, so that a run that
// reads them all and saves them leaves the file byte for byte.
std::string FullHive(unsigned port, const std::string& work)
{
    // The work path goes in unescaped, so it must hold no quote or backslash. The values have to
    // be spelled as the program spells them, "true" and not "TRUE", or a save would change the
    // line.
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
           "\"port\"=\"" + std::to_string(port) + "\"\r\n\"autostart\"=\"true\"\r\n\"enable log\"=\"true\"\r\n"
           "\"enable data file\"=\"true\"\r\n\"log file\"=\"" + work + "/log.txt\"\r\n\"data file\"=\"" + work +
           "/users.txt\"\r\n";
}

// The number is handed to the preloaded library as LOCK_AFTER_UNLOCKS and places the foreign lock
// at a different point of the start for each instance.
struct LockMoment {
    int afterUnlocks;
};

class LockTakenDuringStart : public WithoutDisplay, public testing::WithParamInterface<LockMoment> {};

} // namespace

// The hive already holds every value in the program's own spelling, so a save after a successful
// read changes nothing, while defaults saved after a failed one would show. AddressSanitizer's
// check of the link order is turned off for the run because the preloaded library comes ahead of
// its runtime, which the check would refuse.
TEST_P(LockTakenDuringStart, NothingUnreadIsSavedOverAndTheServerStartsOnceTheSettingsAreRead)
{
    const std::string hive = FullHive(port, work.Path());
    WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"), hive);
    // Another process takes the lock between two of the program's reads and holds it 3 s.
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + LOCK_AFTER_UNLOCKS,
                        "LOCK_AFTER_UNLOCKS=" + std::to_string(GetParam().afterUnlocks), "LOCK_HOLD_MS=3000",
                        "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    // The lock is held for 3 s, so 20 s leave ample room for later tries before the port serves.
    ASSERT_TRUE(Serving(program, 20000)) << program.Errors();
    EXPECT_EQ(Register(port, "after the wait"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), hive);
    // A record is the client's text followed directly by its address and a line end. Finding it in
    // users.txt also shows that the path came from the hive, as the default name is
    // tamvikusers.txt.
    EXPECT_EQ(ReadFileBytes(work.File("users.txt")), "after the wait127.0.0.1\r\n");
    std::string errors = program.Errors();
    // A count of exactly one means that the wait is reported once, however many tries fall within
    // the 3 s.
    EXPECT_EQ(Count(errors, "another process holds the registry hive"), 1) << errors;
    EXPECT_EQ(Count(errors, "the settings were read from the registry hive at a later try"), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(Moments, LockTakenDuringStart,
                         testing::Values(LockMoment{1}, LockMoment{2}, LockMoment{3}, LockMoment{6}, LockMoment{12}),
                         [](const testing::TestParamInfo<LockMoment>& info) {
                             // The instances are named after the moment, as in AfterUnlock6,
                             // instead of by their index. GoogleTest requires such names to be
                             // unique, so no value may be listed twice.
                             return "AfterUnlock" + std::to_string(info.param.afterUnlocks);
                         });

// Here the lock is in place before the program starts, so the very first read fails and the server
// can only come up through a later try.
TEST_F(WithoutDisplay, AHiveLockedAtStartIsReadAtALaterTryAndTheServerThenServes)
{
    WriteHive(true);
    int lock = open(registry.File(".HKEY_LOCAL_MACHINE.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    // Not serving gives no event to wait for, so the test allows a fixed time in which a server
    // started on unread settings would have shown itself.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LT(ConnectLoopback(port), 0);  // not read yet: not serving
    // This is the only descriptor of the lock, so closing it releases the lock. It has to come
    // before the wait for the port, which could not succeed otherwise.
    close(lock);
    ASSERT_TRUE(Serving(program, 10000)) << program.Errors();
    EXPECT_EQ(Register(port, "served"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
}

// Each hive goes through two runs: the first meets the damaged file and saves over it, the second
// must be able to read what the first wrote.
TEST_F(WithoutDisplay, HivesTheProgramOnceWroteUnreadableAreWrittenReadable)
{
    struct Case {
        const char* name;
        std::string hive;
    };
    // The second hive stops inside a continued hex value with no line end, so a line simply
    // appended would become part of that value. The third has a comment after the continuation
    // mark.
    for (const Case& c : {Case{"blank lines only", "\r\n\r\n\r\n"},
                          Case{"a final continuation",
                               "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]"
                               "\r\n\"autostart\"=\"false\"\r\n\"b\"=hex:01,\\"},
                          Case{"a final continuation and a comment",
                               "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]"
                               "\r\n\"b\"=hex:01,\\ ;more\r\n"}}) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"), c.hive);
        for (int run = 0; run < 2; ++run) {
            ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
            ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("SIGTERM closes it") != std::string::npos; }));
            program.Signal(SIGTERM);
            EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
            EXPECT_EQ(program.Errors().find("cannot be read"), std::string::npos) << program.Errors();
        }
        std::string after = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the file begins with the header, even where the hive held nothing but blank lines.
        EXPECT_EQ(after.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << after;
        // None of the three hives gives a port, so this line can only have been added by the
        // program.
        EXPECT_NE(after.find("\"port\"=\"1800\""), std::string::npos) << after;
    }
}

// The plus sign makes the port line one that is rewritten although its number stays the same:
// "+5000" becomes "5000". The blanks before and after it, the comment and the CRLF must survive in
// a file whose other lines end in LF.
TEST_F(WithoutDisplay, AChangedLineKeepsItsCommentAndItsLineEnd)
{
    const std::string before = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                               "  \"port\"=\"+" + std::to_string(port) + "\"   ; agreed with IT\r\n"
                               "\"log file\"=\"" + work.File("log.txt") + "\"\n"
                               "\"data file\"=\"" + work.File("users.txt") + "\"\n";
    WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"), before);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    // The hive does not turn autostart on, so there is no serving port to wait for. The message
    // about SIGTERM tells that the program is up and can be signalled.
    ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("SIGTERM closes it") != std::string::npos; }));
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    std::string after = before;
    // Two characters, the quote and the plus sign, give way to the quote alone.
    after.replace(after.find("\"+"), 2, "\"");
    // The added lines end in LF like the lines around them, not in CRLF like the port line.
    after += "\"enable log\"=\"false\"\n\"enable data file\"=\"false\"\n";
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), after);
}

TEST_F(WithoutDisplay, UnderAGroupWritableUmaskTheProgramsOwnFolderAndHiveAreItsUsersAloneAtEveryRun)
{
    std::string folder = registry.File("made/by/the/program");
    // The umask is inherited by a child process, so it is set before the program starts. With 0002
    // a file asked for as 0666 would come out as 0664, writable by the group, unless the program
    // asks for less.
    mode_t before = umask(0002);
    // The first run makes the folder, the second finds it there. A folder left too open would be
    // turned down by the second run with a "not used" message.
    for (int run = 0; run < 2; ++run) {
        ProgramRun program(TAMVIKREGSRV, work.Path(), folder);
        ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("SIGTERM closes it") != std::string::npos; }));
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
        EXPECT_EQ(program.Errors().find("not used"), std::string::npos) << "run " << run << ": " << program.Errors();
    }
    umask(before);
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/HKEY_LOCAL_MACHINE.reg").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Shows that a hive was really saved there, and not merely created empty with the right mode.
    EXPECT_NE(ReadFileBytes(folder + "/HKEY_LOCAL_MACHINE.reg").find("\"enable log\"=\"false\""), std::string::npos);
}

TEST_F(WithoutDisplay, AHiveOfATebibyteIsRefusedWithOneLineAndTheProgramRunsOn)
{
    std::string path = registry.File("HKEY_LOCAL_MACHINE.reg");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes first because shifting a plain int by 40 is undefined. The size is 2^40
    // bytes, 16384 times the 64 MiB limit, so a program that tried to load it would run out of
    // memory or time.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 40), 0);  // sparse: no disk is used
    close(fd);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("SIGTERM closes it") != std::string::npos; }))
        << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Count(program.Errors(), "cannot be read (it is larger than 64 MiB)"), 1) << program.Errors();
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Any save would have replaced the file with a few hundred bytes, so the unchanged size shows
    // that none took place.
    EXPECT_EQ(status.st_size, off_t(1) << 40);  // left as it is
}

TEST_F(WithoutDisplay, AsRootALinkChainThroughAFolderEveryoneCanWriteIsRefusedAndNothingIsWrittenThroughIt)
{
    // Only root may give a link to another user, which the lchown calls below need.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: another user's link";
    // registry/HKEY_LOCAL_MACHINE.reg -> ../shared/link2, shared open to everyone (1777),
    // link2 another user's, pointing first at the operator's hive, then at a file of root's.
    TempDir base;
    std::string reg = base.File("reg"), shared = base.File("shared"), keep = base.File("keep");
    for (const std::string& d : {reg, shared, keep})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // The mode passed to mkdir is cut down by the umask, so the open mode is set by a separate
    // chmod. The leading 1 is the sticky bit: everyone may create names here, but not remove those
    // of others.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    WriteFileBytes(keep + "/operator.reg", FullHive(port, work.Path()));
    WriteFileBytes(keep + "/root-only", "root's own\n");
    ASSERT_EQ(chmod((keep + "/root-only").c_str(), 0600), 0);
    // A relative target is resolved from the folder that holds the link, so ../keep is the sibling
    // of shared.
    ASSERT_EQ(symlink("../keep/operator.reg", (shared + "/link2").c_str()), 0);
    // lchown changes the owner of the link itself, where chown would follow it and give away the
    // operator's hive instead.
    ASSERT_EQ(lchown((shared + "/link2").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("../shared/link2", (reg + "/HKEY_LOCAL_MACHINE.reg").c_str()), 0);
    // The other user repoints link2 at the file of root's.
    ASSERT_EQ(unlink((shared + "/link2").c_str()), 0);
    // symlink fails on a name that exists, hence the unlink first. The new link starts out as
    // root's, so it has to be given away again.
    ASSERT_EQ(symlink("../keep/root-only", (shared + "/link2").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/link2").c_str(), 65534, 65534), 0);

    ProgramRun program(TAMVIKREGSRV, work.Path(), reg);
    ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("SIGTERM closes it") != std::string::npos; }))
        << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    // The program runs as root and could write this file, so its unchanged content shows that the
    // chain was not followed when saving.
    EXPECT_EQ(ReadFileBytes(keep + "/root-only"), "root's own\n");
    EXPECT_EQ(Count(program.Errors(), shared + " can be written by other users"), 1) << program.Errors();
    EXPECT_EQ(ConnectLoopback(port), -1);  // nobody's settings obeyed: the defaults, autostart off
}
