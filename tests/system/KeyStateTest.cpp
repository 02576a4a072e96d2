/*
 * Sends made-up Qt key and activation events to a bare widget and checks what GetKeyState then
 * says of Escape. EnsureKeyStateTracking has to run before the first event, or nothing would
 * record it. Each case is a list of steps that Deliver turns into events in order. The recorded
 * state outlives a single case, so every test first activates its window to clear the key.
 */
#include "platform/system/windows/Keyboard.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/WinUser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of what the X server reports, as Qt delivers it.
enum class Step { Press, RepeatPress, RepeatRelease, Release, Activate, Deactivate, LeaveApplication };

// sendEvent handles the event before it returns, so events can live on the stack and the state is
// up to date after each step.
void Deliver(QWidget& window, Step step)
{
    auto key = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, Qt::Key_Escape, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(&window, &event);
    };
    switch (step) {
    case Step::Press: key(QEvent::KeyPress, false); break;
    case Step::RepeatPress: key(QEvent::KeyPress, true); break;
    case Step::RepeatRelease: key(QEvent::KeyRelease, true); break;
    case Step::Release: key(QEvent::KeyRelease, false); break;
    case Step::Activate: {
        QEvent event(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &event);
        break;
    }
    case Step::Deactivate: {
        QEvent event(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&window, &event);
        break;
    }
    case Step::LeaveApplication: {
        QEvent event(QEvent::ApplicationDeactivate);
        // Leaving the application is reported to the application object, not to a window.
        QCoreApplication::sendEvent(qApp, &event);
        break;
    }
    }
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    bool down;  // Escape's state after them
};

class KeyState : public testing::TestWithParam<Sequence> {};

} // namespace

TEST_P(KeyState, FollowsWhatTheServerSaysOfTheKey)
{
    EnsureKeyStateTracking();
    QWidget window;
    // Every case starts from a key that is up.
    Deliver(window, Step::Activate);
    for (Step step : GetParam().steps)
        Deliver(window, step);
    // A key that is down sets the top bit of the 16-bit result, which makes it negative. The low
    // bit is the toggle state and must not count, so a test against zero would be wrong.
    EXPECT_EQ(GetKeyState(VK_ESCAPE) < 0, GetParam().down);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyState,
    testing::Values(
        Sequence{"PressedHere", {Step::Press}, true},
        Sequence{"Released", {Step::Press, Step::Release}, false},
        // The first press went to another window; its repeats arrive here.
        Sequence{"OnlyRepeatsSeen", {Step::RepeatPress, Step::RepeatPress}, true},
        Sequence{"RepeatReleaseKeepsItDown", {Step::Press, Step::RepeatRelease, Step::RepeatPress}, true},
        Sequence{"RepeatsThenRealRelease", {Step::RepeatPress, Step::RepeatRelease, Step::RepeatPress, Step::Release},
                 false},
        // Escape closed a file dialog on its press; its release went elsewhere.
        Sequence{"ReleaseMissedThenActivated", {Step::Press, Step::Deactivate, Step::Activate}, false},
        Sequence{"ApplicationLeft", {Step::Press, Step::LeaveApplication}, false},
        Sequence{"PressedAfterActivation", {Step::Activate, Step::Press}, true}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });
