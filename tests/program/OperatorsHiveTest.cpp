// The operator's hive, run by the real program: what it could not read it never saves
// over, and what it writes changes only the lines of what changed.
#include "tests/program/RegistrationTally.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

TEST_F(WithoutDisplay, SettingsThatCouldNotBeReadAreNeverSavedOver)
{
    WriteHive(false, "\"log file\"=\"/srv/tamvik/log.txt\"\r\n\"data file\"=\"/srv/tamvik/users.txt\"\r\n");
    std::string hive = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));
    int lock = open(registry.File(".HKEY_LOCAL_MACHINE.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(WaitUntil([&] { return program.Errors().find("settings in it were not read") != std::string::npos; }))
        << program.Errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The lock is free again by the time the program closes: it could write, and must not.
    close(lock);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(5000)), 0);
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), hive);
}

TEST_F(WithoutDisplay, AHandWrittenHiveKeepsEveryByteButTheLinesOfWhatChanged)
{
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
    ASSERT_TRUE(program.WaitForOutput(StartedLine())) << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(5000)), 0);

    // The switch is written as the program spells it; the paths it ran with are added
    // at the end of the key's last section.
    std::string after = before;
    after.replace(after.find("\"TRUE\""), 6, "\"true\"");
    after += "\"log file\"=\"" + work.File("log.txt") + "\"\r\n\"data file\"=\"" + work.File("tamvikusers.txt") +
             "\"\r\n";
    EXPECT_EQ(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")), after);
}
