// A tray that comes after the program, as a panel started after it at login, and one
// that goes and comes back: the icon goes into it each time, and minimising hides
// the console to the tray only while there is one.
#include "tests/desktop/WindowManagerFixture.h"

#include <xcb/xtest.h>

using namespace desktop;

namespace {

constexpr const char* Trayer = "/usr/bin/trayer";

class TrayComesLater : public UnderAWindowManager {
protected:
    void SetUp() override
    {
        if (::access(Trayer, X_OK) != 0)
            GTEST_SKIP() << "trayer is not installed (scripts/setup installs it)";
        UnderAWindowManager::SetUp();
    }
    std::optional<bool> TrayForTheTest() const override { return std::nullopt; }  // the desktop's own

    // The window Qt put the icon in on this X server, if any.
    static QWidget* IconWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QSystemTrayIconSys"))
                return w;
        return nullptr;
    }
    // Whether the tray holds the icon: its window taken into the tray's and shown there.
    static bool InTheTray()
    {
        QWidget* icon = IconWindow();
        if (!icon)
            return false;
        auto cookie = xcb_query_tree(Connection(), WindowOf(icon));
        Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(Connection(), cookie, nullptr), &free);
        return tree && tree->parent != Root() && Viewable(WindowOf(icon));
    }
    static bool StartTray(Child& tray)
    {
        return tray.Start(Trayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                                   "--transparent", "false"}) &&
               QTest::qWaitFor(InTheTray, 10000);
    }

    // A minimise as the window manager's button gives it.
    static void Minimise(CRegSrvDlg& dlg)
    {
        SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        QTest::qWait(300);
    }

    // A press of the first button on the icon, through the X server as a person's.
    static void ClickOnTheIcon()
    {
        QPoint at = IconWindow()->mapToGlobal(IconWindow()->rect().center());
        xcb_test_fake_input(Connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, Root(), static_cast<int16_t>(at.x()),
                            static_cast<int16_t>(at.y()), 0);
        xcb_test_fake_input(Connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(Connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(Connection());
        QTest::qWait(300);
    }
};

} // namespace

TEST_F(TrayComesLater, TheIconGoesIntoATrayThatComesAfterTheProgramAndIntoOneThatComesBack)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        EXPECT_FALSE(IsTrayIconShown(dlg.GetSafeHwnd(), 131));
        Minimise(dlg);  // no tray: to the taskbar, as the window manager minimises
        EXPECT_TRUE(IsIconic(dlg.GetSafeHwnd()));
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        ShowWindow(dlg.GetSafeHwnd(), SW_RESTORE);

        for (const char* round : {"a tray after the program", "the tray back again"}) {
            SCOPED_TRACE(round);
            Child tray;
            ASSERT_TRUE(StartTray(tray));
            EXPECT_TRUE(IsTrayIconShown(dlg.GetSafeHwnd(), 131));
            Minimise(dlg);
            EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd()));  // hidden to the tray
            EXPECT_FALSE(Viewable(console));
            ClickOnTheIcon();
            EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(console); }, 3000));
            EXPECT_FALSE(IsIconic(dlg.GetSafeHwnd()));
            tray.Stop();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !IsTrayIconShown(dlg.GetSafeHwnd(), 131); }, 3000));
        }
    });
}
