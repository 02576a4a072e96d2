#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

namespace {

// Starts the program where no IPv4 socket can be made.
std::string RunWithoutSockets(const std::string& executable, const TempDir& work, const TempDir& registry,
                              const TempDir& runtime, int* status)
{
    ProgramRun program(executable, work.Path(), registry.Path(),
                       {std::string("LD_PRELOAD=") + NO_INET_SOCKETS, "XDG_RUNTIME_DIR=" + runtime.Path(),
                        "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"});
    *status = program.WaitForExit(15000);
    EXPECT_EQ(program.Output(), "");  // no event line, no console
    return program.Errors();
}

std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().rfind(".run", 0) != 0)
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(StartUp, WithoutSocketsOnlyTheMessageIsShownAndNothingIsReadOrOpened)
{
    TempDir work, registry, runtime;
    int status = -1;
    std::string errors = RunWithoutSockets(TAMVIKREGSRV, work, registry, runtime, &status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(errors, "TamvikRegSrv: Windows sockets initialization failed.\n");
    EXPECT_TRUE(Entries(registry.Path()).empty());  // the registry was never touched
    EXPECT_TRUE(Entries(work.Path()).empty());      // no file opened
}

TEST(StartUp, ACopyUnderAnotherNameCaptionsItsMessagesWithThatName)
{
    TempDir work, registry, runtime, place;
    std::string copy = place.File("RenamedServer.bin");
    std::filesystem::copy_file(TAMVIKREGSRV, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    int status = -1;
    std::string errors = RunWithoutSockets(copy, work, registry, runtime, &status);
    EXPECT_EQ(errors, "RenamedServer: Windows sockets initialization failed.\n");
}

TEST(StartUp, HelpAndVersionAnswerAndAnyOtherArgumentIsRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;  // a fragment of standard output
        std::string errors;  // of standard error
    };
    for (const Case& c : {Case{{"--help"}, 0, "Usage: TamvikRegSrv [--help | --version]", ""},
                          Case{{"-h"}, 0, "SIGUSR1", ""},
                          Case{{"--version"}, 0, "TamvikRegSrv 1.0.0.1\n", ""},
                          Case{{"--port", "2000"}, 2, "", "TamvikRegSrv: unknown argument: --port\nUsage:"},
                          Case{{"extra"}, 2, "", "unknown argument: extra"}}) {
        TempDir work, registry, runtime;
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {"XDG_RUNTIME_DIR=" + runtime.Path()},
                           ProgramRun::Stdout::ToFile, c.arguments);
        int status = program.WaitForExit(15000);
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments[0];
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments[0];
        if (!c.output.empty()) {
            EXPECT_NE(program.Output().find(c.output), std::string::npos) << program.Output();
        }
        if (!c.errors.empty()) {
            EXPECT_NE(program.Errors().find(c.errors), std::string::npos) << program.Errors();
        }
        EXPECT_TRUE(Entries(registry.Path()).empty()) << "nothing started: " << c.arguments[0];
        EXPECT_TRUE(Entries(work.Path()).empty()) << c.arguments[0];
    }
}
