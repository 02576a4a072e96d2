// An operator's first hour without a display: settings from the command line through
// the program's own hive code, a first run that serves, and words on standard error
// only where something is to be said.
#include "tests/program/RegistrationTally.h"

#include <signal.h>
#include <unistd.h>

namespace {

const std::string HandWritten = "Windows Registry Editor Version 5.00\r\n\r\n"
                                "; kept as the operator wrote it\r\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                                "\"autostart\"=\"false\"   ; not yet\r\n"
                                "\"port\"=\"2000\"\r\n";

// The program run with the arguments until it ends: its exit status, output and errors.
struct Answer {
    int status;
    std::string output;
    std::string errors;
};

Answer Ask(const TempDir& work, const std::string& registry, const std::vector<std::string>& arguments,
           const std::vector<std::string>& env = {})
{
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry, env, ProgramRun::Stdout::ToFile, arguments);
    int status = program.WaitForExit(10000);
    return {ExitCode(status), program.Output(), program.Errors()};
}

} // namespace

TEST_F(WithoutDisplay, SettingsAreSetAndShownFromTheCommandLineKeepingTheOperatorsLines)
{
    std::string hive = registry.File("HKEY_LOCAL_MACHINE.reg");
    WriteFileBytes(hive, HandWritten);

    struct Refused {
        std::vector<std::string> arguments;
        std::string said;
    };
    for (const Refused& r : {Refused{{"--set", "port=20000"}, "Please enter an integer between 1 and 10000."},
                             Refused{{"--set", "autostart=true", "port=abc"}, "Please enter a positive integer."},
                             Refused{{"--set", "enable log=yes"}, "Please enter true or false."},
                             Refused{{"--set", "colour=blue"}, "there is no setting \"colour\""},
                             Refused{{"--set", "proxy from=10.0.0.0/33"}, "neither an address nor a prefix"},
                             Refused{{"--set", "status address=9180"}, "it is not HOST:PORT"},
                             Refused{{"--set", "status address=example.net:9180"}, "it is not HOST:PORT"},
                             Refused{{"--get"}, "--set and --get want the setting"}}) {
        Answer a = Ask(work, registry.Path(), r.arguments);
        EXPECT_EQ(a.status, 2) << r.said;
        EXPECT_NE(a.errors.find(r.said), std::string::npos) << a.errors;
        EXPECT_EQ(ReadFileBytes(hive), HandWritten) << "a refused value changed the hive: " << r.said;
    }

    Answer set = Ask(work, registry.Path(), {"--set", "port=2100", "AUTOSTART=TRUE", "enable data file=true"});
    EXPECT_EQ(set.status, 0) << set.errors;
    EXPECT_EQ(ReadFileBytes(hive), "Windows Registry Editor Version 5.00\r\n\r\n"
                                   "; kept as the operator wrote it\r\n"
                                   "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                                   "\"autostart\"=\"true\"   ; not yet\r\n"
                                   "\"port\"=\"2100\"\r\n"
                                   "\"enable data file\"=\"true\"\r\n");
    EXPECT_EQ(Ask(work, registry.Path(), {"--get", "port"}).output, "2100\n");
    EXPECT_EQ(Ask(work, registry.Path(), {"--get", "message timeout"}).output, "10\n");  // the default
    EXPECT_EQ(Ask(work, registry.Path(), {"--get", "status address"}).output, "127.0.0.1:9180\n");

    Answer all = Ask(work, registry.Path(), {"--settings"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.output.rfind("[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv] in " + hive + "\n", 0), 0u) << all.output;
    EXPECT_NE(all.output.find("enable data file         true\n"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("log file                 " + work.File("log.txt") + "  (default)\n"), std::string::npos)
        << all.output;
    EXPECT_EQ(all.errors, "");  // no window system was started: Qt said nothing either
    EXPECT_TRUE(Ask(work, registry.Path(), {"--version"}).errors.empty());
}

TEST_F(WithoutDisplay, AFirstRunWithoutADisplayServesAndALaterOneChangesNothing)
{
    // As scripts/start runs it, in a fresh home: the hive where the program says it is
    // (for root the system's, so the test names a folder of its own), the working
    // directory's files.
    TempDir home;
    std::vector<std::string> env = {"HOME=" + home.Path(), "XDG_STATE_HOME="};
    std::string folder = geteuid() == 0 ? registry.File("fresh") : "";
    std::string hive = (geteuid() == 0 ? folder : home.File(".local/state/tamvikregsrv/registry")) +
                       "/HKEY_LOCAL_MACHINE.reg";
    ProgramRun first(SOURCE_DIR "/scripts/first-run-hive", work.Path(), folder, env, ProgramRun::Stdout::ToFile,
                     {TAMVIKREGSRV});
    ASSERT_EQ(ExitCode(first.WaitForExit(10000)), 0) << first.Errors();
    EXPECT_EQ(Count(first.Output(), "First run without a display: wrote " + hive), 1) << first.Output();
    std::string written = ReadFileBytes(hive);
    EXPECT_NE(written.find("\"autostart\"=\"true\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"data file\"=\"" + work.File("tamvikusers.txt") + "\""), std::string::npos) << written;

    ProgramRun again(SOURCE_DIR "/scripts/first-run-hive", work.Path(), folder, env, ProgramRun::Stdout::ToFile,
                     {TAMVIKREGSRV});
    ASSERT_EQ(ExitCode(again.WaitForExit(10000)), 0);
    EXPECT_EQ(again.Output(), "");
    EXPECT_EQ(ReadFileBytes(hive), written);

    // It serves (on a port of the test's own, so that it meets nothing else on 1800) and records.
    EXPECT_EQ(Ask(work, folder, {"--set", "port=" + std::to_string(port)}, env).status, 0);
    ProgramRun program(TAMVIKREGSRV, work.Path(), folder, env);
    ASSERT_TRUE(Serving(program)) << program.Errors();
    EXPECT_EQ(Register(port, "first hour"), Outcome::Acknowledged);
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "first hour127.0.0.1\r\n");
    EXPECT_EQ(program.Errors().find("XDG_RUNTIME_DIR"), std::string::npos) << program.Errors();
}

TEST_F(WithoutDisplay, WithTheDataFileOffTheStartSaysThatNothingWillBeRecorded)
{
    WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"),
                   "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                   "\"port\"=\"" + std::to_string(port) + "\"\r\n\"autostart\"=\"true\"\r\n");
    // Started from the root: its default paths are the root's, with one separator.
    ProgramRun program(TAMVIKREGSRV, "/", registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    program.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0);
    EXPECT_EQ(Count(program.Errors(), "registrations will be acknowledged but not recorded"), 1) << program.Errors();
    std::string hive = ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_NE(hive.find("\"log file\"=\"/log.txt\""), std::string::npos) << hive;
}
