#pragma once
// The real console on the X server of the test command's Xvfb, under a real window
// manager (openbox), with what the tests ask the X server about its windows.
#include "tests/console/ConsoleFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

inline xcb_connection_t* Connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&free)>;

inline xcb_atom_t Atom(const char* name)
{
    auto cookie = xcb_intern_atom(Connection(), 0, static_cast<uint16_t>(std::strlen(name)), name);
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(Connection(), cookie, nullptr), &free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

inline xcb_window_t Root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

inline xcb_window_t WindowOf(QWidget* w)
{
    return static_cast<xcb_window_t>(w->winId());
}

// A property of a window as 32-bit items; empty when it has none.
inline std::vector<uint32_t> Property(xcb_window_t window, const char* name, xcb_atom_t type)
{
    auto cookie = xcb_get_property(Connection(), 0, window, Atom(name), type, 0, 1 << 20);
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(Connection(), cookie, nullptr), &free);
    if (!reply || reply->format != 32)
        return {};
    auto* items = static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

// The client windows from bottom to top, as the window manager stacks them.
inline std::vector<xcb_window_t> Stacking()
{
    return Property(Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

inline bool Viewable(xcb_window_t window)
{
    auto cookie = xcb_get_window_attributes(Connection(), window);
    Owned<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(Connection(), cookie, nullptr),
                                                   &free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

inline bool Viewable(QWidget* w)
{
    return Viewable(WindowOf(w));
}

// Whether the X server has above mapped and stacked above below.
inline bool MappedAbove(QWidget* above, QWidget* below)
{
    QTest::qWait(300);  // the window manager's turn
    std::vector<xcb_window_t> stack = Stacking();
    auto at = [&](QWidget* w) { return std::find(stack.begin(), stack.end(), WindowOf(w)); };
    return Viewable(above) && Viewable(below) && at(above) != stack.end() && at(below) != stack.end() &&
           at(above) > at(below);
}

// Starts a program of the desktop; stopped (SIGTERM) and waited for by Stop.
class Child {
public:
    bool Start(const char* path, std::vector<const char*> arguments)
    {
        arguments.insert(arguments.begin(), path);
        arguments.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            execv(path, const_cast<char* const*>(arguments.data()));
            _exit(127);
        }
        return m_pid > 0;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }
    ~Child() { Stop(); }

private:
    pid_t m_pid = -1;
};

// Whether a window manager runs: it owns the selection WM_S0 while it manages screen
// 0, and loses it when it goes.
inline bool WindowManagerRuns()
{
    auto cookie = xcb_get_selection_owner(Connection(), Atom("WM_S0"));
    Owned<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(Connection(), cookie, nullptr), &free);
    return reply && reply->owner != XCB_NONE;
}

// One window manager for the whole test program, started before its first window: a
// window manager just started may lose a window that is mapped while it starts.
inline bool StartTheWindowManager()
{
    static Child windowManager;
    if (WindowManagerRuns())
        return true;
    xcb_delete_property(Connection(), Root(), Atom("_NET_SUPPORTING_WM_CHECK"));
    if (!windowManager.Start("/usr/bin/openbox", {"--sm-disable"}))
        return false;
    // It names itself on the root window once it takes the windows mapped from then on.
    return QTest::qWaitFor([] { return Property(Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).size() == 1; },
                           5000);
}

inline QFileDialog* ShownFileDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Why a test under the window manager cannot run here, or empty when it can.
inline std::string WhyNoWindowManager()
{
    if (QGuiApplication::platformName() != "xcb")
        return "no X display: DISPLAY is not set (the test command runs this under Xvfb)";
    if (::access("/usr/bin/openbox", X_OK) != 0)
        return "openbox is not installed (scripts/setup installs it)";
    return {};
}

class UnderAWindowManager : public Console {
protected:
    void SetUp() override
    {
        if (std::string why = WhyNoWindowManager(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(StartTheWindowManager());
        SetTrayAvailableForTesting(TrayForTheTest());
        Console::SetUp();
    }
    void TearDown() override
    {
        Console::TearDown();
        SetTrayAvailableForTesting(std::nullopt);
    }
    // Most tests click a tray icon that no tray panel shows; one asks the desktop.
    virtual std::optional<bool> TrayForTheTest() const { return true; }

    static void ClickTheTray(CRegSrvDlg& dlg) { emit TrayIconOf(dlg.GetSafeHwnd(), 131)->activated(QSystemTrayIcon::Trigger); }
};

} // namespace desktop
