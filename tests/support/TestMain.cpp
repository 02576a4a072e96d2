// Every test program runs its tests inside a Qt application, so the thread has the
// message loop that the platform layer runs on: on the offscreen platform, or for
// the tests of what an X server or a Wayland compositor sees, on the display when
// there is one.
#include <gtest/gtest.h>

#include "platform/system/ProcessState.h"

#include <QApplication>

#include <cstdlib>
#include <ctime>
#include <optional>

int main(int argc, char** argv)
{
#if defined(TAMVIK_TESTS_ON_DISPLAY)
    setenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen", 0);
#elif defined(TAMVIK_TESTS_ON_WAYLAND)
    setenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") ? "wayland;offscreen" : "offscreen", 0);
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    setenv("TZ", "UTC", 1);
    tzset();
    // Made before the Qt application and gone after it, also at an exit(), as in the
    // program, whose global application object owns it; a test program with an
    // application object has one already.
    static std::optional<ProcessState> processState;
    if (!ProcessState::Current())
        processState.emplace();
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
