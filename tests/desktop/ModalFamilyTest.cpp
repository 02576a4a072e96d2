// What the X server sees under a real window manager (openbox) when the console's
// modal window is up and the tray is clicked: the console mapped again, its modal
// window mapped and stacked above it, whatever had been minimised.
#include "tests/console/ConsoleFixture.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

xcb_connection_t* Connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t Atom(const char* name)
{
    auto cookie = xcb_intern_atom(Connection(), 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(Connection(), cookie, nullptr),
                                                                    &free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t Root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

// The client windows from bottom to top, as the window manager stacks them.
std::vector<xcb_window_t> Stacking()
{
    auto cookie = xcb_get_property(Connection(), 0, Root(), Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(Connection(), cookie, nullptr),
                                                                     &free);
    if (!reply)
        return {};
    auto* windows = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_window_t>(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
}

bool Viewable(QWidget* w)
{
    auto cookie = xcb_get_window_attributes(Connection(), static_cast<xcb_window_t>(w->winId()));
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> reply(
        xcb_get_window_attributes_reply(Connection(), cookie, nullptr), &free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Whether the X server has above mapped and stacked above below.
bool MappedAbove(QWidget* above, QWidget* below)
{
    QTest::qWait(300);  // the window manager's turn
    std::vector<xcb_window_t> stack = Stacking();
    auto at = [&](QWidget* w) { return std::find(stack.begin(), stack.end(), static_cast<xcb_window_t>(w->winId())); };
    return Viewable(above) && Viewable(below) && at(above) != stack.end() && at(below) != stack.end() &&
           at(above) > at(below);
}

class UnderAWindowManager : public Console {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no X display: DISPLAY is not set (the test command runs this under Xvfb)";
        if (::access("/usr/bin/openbox", X_OK) != 0)
            GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
        m_windowManager = fork();
        if (m_windowManager == 0) {
            execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it names itself on the root window.
        ASSERT_TRUE(QTest::qWaitFor([] {
            auto cookie = xcb_get_property(Connection(), 0, Root(), Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1);
            std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
                xcb_get_property_reply(Connection(), cookie, nullptr), &free);
            return reply && xcb_get_property_value_length(reply.get()) == 4;
        }, 5000));
        SetTrayAvailableForTesting(true);
        Console::SetUp();
    }
    void TearDown() override
    {
        Console::TearDown();
        SetTrayAvailableForTesting(std::nullopt);
        if (m_windowManager > 0) {
            kill(m_windowManager, SIGTERM);
            waitpid(m_windowManager, nullptr, 0);
        }
    }
    static void ClickTheTray(CRegSrvDlg& dlg) { emit TrayIconOf(dlg.m_hWnd, 131)->activated(QSystemTrayIcon::Trigger); }

    pid_t m_windowManager = -1;
};

} // namespace

TEST_F(UnderAWindowManager, WithABoxUpATrayClickBringsBackTheConsoleWithTheBoxAboveIt)
{
    SetModalResponder(nullptr);  // a real box, run as the program runs it
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.m_hWnd);
        bool checked = false;
        QTimer::singleShot(200, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    box = b;
            ASSERT_NE(box, nullptr);
            auto answer = qScopeGuard([box] { box->done(QMessageBox::Ok); });  // never left waiting
            ShowWindow(dlg.m_hWnd, SW_MINIMIZE);  // to the tray, under the box
            QTest::qWait(300);
            ClickTheTray(dlg);
            EXPECT_TRUE(MappedAbove(box, console));
            checked = true;
        });
        AfxMessageBox("A box over the console");
        EXPECT_TRUE(checked);
    });
}

TEST_F(UnderAWindowManager, WithTheAboutBoxMinimisedATrayClickRestoresBoth)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.m_hWnd);
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            QTest::qWait(300);
            about->showMinimized();  // as a window manager's own minimise would
            ShowWindow(dlg.m_hWnd, SW_MINIMIZE);
            QTest::qWait(300);
            ClickTheTray(dlg);
            EXPECT_TRUE(MappedAbove(about, console));
            about->close();
        }));
    });
}
