// A stop asked by a signal (a logout, a service manager) ends the real program on the X
// server under a window manager whatever box is up: nobody may be there to press its
// button, and the closing must still write its line and save the settings.
#include "tests/desktop/WindowManagerFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <string>

using namespace desktop;

namespace {

std::string TextProperty(xcb_window_t window, const char* name)
{
    auto cookie = xcb_get_property(Connection(), 0, window, Atom(name), Atom("UTF8_STRING"), 0, 1 << 16);
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(Connection(), cookie, nullptr), &free);
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// Whether the window manager shows a window of the process with that title.
bool ShowsWindowOf(pid_t pid, const std::string& title)
{
    for (xcb_window_t window : Property(Root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        std::vector<uint32_t> owner = Property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid) && Viewable(window) &&
            TextProperty(window, "_NET_WM_NAME") == title)
            return true;
    }
    return false;
}

class StopBySignal : public testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = WhyNoWindowManager(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(StartTheWindowManager());
    }

    TempDir registry;
    TempDir work;
};

} // namespace

TEST_F(StopBySignal, WithABoxUpTheProgramEndsWithinSecondsWithItsClosingLineAndItsSettingsSaved)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A stored port out of range: starting the server at start-up puts a box up, and
        // so would saving the settings at the close.
        WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"),
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                       "\"port\"=\"20000\"\r\n\"autostart\"=\"true\"\r\n\"enable log\"=\"true\"\r\n");
        ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path(), {std::string("DISPLAY=") + std::getenv("DISPLAY")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return ShowsWindowOf(program.Pid(), "TamvikRegSrv"); }, 10000))
            << "no box came up; standard error: " << program.Errors();
        program.Signal(signal);
        auto asked = std::chrono::steady_clock::now();
        int status = program.WaitForExit(5000);
        ASSERT_NE(status, -1) << "still running 5 s after signal " << signal << " with a box up";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signal;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_NE(ReadFileBytes(work.File("log.txt")).find("SRV] Server Application Closed.\r\n"), std::string::npos)
            << "signal " << signal;
        // Saved: the settings the program ran on, the log file's among them, are in the hive now.
        EXPECT_NE(ReadFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg")).find("\"log file\"="), std::string::npos)
            << "signal " << signal;
        // The box the closing asked was answered unseen, where an operator reads it.
        EXPECT_NE(program.Errors().find("TamvikRegSrv: "), std::string::npos) << "signal " << signal;
    }
}
