/*
 * Follows the console's tray icon through a run: its tooltip and picture as the server starts and
 * stops, and the window being hidden and brought back through it. Minimising is sent as a system
 * command and a press on the icon as its activated signal; the window's state is read once Settle
 * has run. IsWindowVisible and IsIconic are separate answers: a window in the tray is hidden and
 * iconic at once, while one minimised without a tray is iconic but still visible.
 */
#include "tests/console/ConsoleFixture.h"

#include <QIcon>
#include <QImage>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

class Tray : public ConsoleWithTray {
protected:
    // Null when the window has no icon, as after closing, so Tip and Shows may be called only
    // while there is one.
    static QSystemTrayIcon* Icon(CRegSrvDlg& dlg) { return TrayIconOf(dlg.GetSafeHwnd(), 131); }
    static std::string Tip(CRegSrvDlg& dlg) { return Icon(dlg)->toolTip().toStdString(); }
    // Whether the tray shows icon resource id.
    static bool Shows(CRegSrvDlg& dlg, UINT id)
    {
        // Compares the pixels at 16 by 16, since the icon itself does not tell which resource it
        // was made from.
        return Icon(dlg)->icon().pixmap(16, 16).toImage() == IconPixmap(id, 16).toImage();
    }
};

} // namespace

TEST_F(Tray, TooltipAndIconFollowTheServerAndAFailedStartChangesNeither)
{
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        ASSERT_NE(Icon(dlg), nullptr);
        EXPECT_EQ(Tip(dlg), "Tamvik Registration Server");
        EXPECT_TRUE(Shows(dlg, IDI_SERVER_STOPPED));
        EXPECT_FALSE(Shows(dlg, IDR_MAINFRAME));

        CAsyncSocket holder;
        HoldPort(holder, port);
        TypePort(dlg, std::to_string(port));
        // The port is held by another socket, so this start fails and the tooltip must gain
        // neither Active nor Inactive.
        Click(dlg, IDC_START_STOP);
        EXPECT_EQ(Tip(dlg), "Tamvik Registration Server");
        // With the port free again, the same click now starts the server.
        holder.Close();

        Click(dlg, IDC_START_STOP);
        EXPECT_EQ(Tip(dlg), "Tamvik Registration Server: Active");
        EXPECT_TRUE(Shows(dlg, IDR_MAINFRAME));
        Click(dlg, IDC_START_STOP);
        // A server that has been stopped reads Inactive, whereas before the first start the
        // tooltip has no suffix.
        EXPECT_EQ(Tip(dlg), "Tamvik Registration Server: Inactive");
        EXPECT_TRUE(Shows(dlg, IDI_SERVER_STOPPED));
    });
}

TEST_F(Tray, MinimisingHidesTheWindowAndAPressOnTheIconBringsItBack)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* window = WidgetOfWindow(dlg.GetSafeHwnd());
        // Taken before the first minimise, so both rounds are compared with the same original
        // place and size.
        QPoint place = window->pos();
        QSize size = window->size();
        for (auto press : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
            SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
            Settle();
            EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd())) << press;
            emit Icon(dlg)->activated(QSystemTrayIcon::DoubleClick);  // not a press: ignored
            EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd())) << press;
            emit Icon(dlg)->activated(press);
            Settle();
            EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd())) << press;
            EXPECT_FALSE(IsIconic(dlg.GetSafeHwnd())) << press;
            EXPECT_EQ(window->pos(), place);
            EXPECT_EQ(window->size(), size);
        }
        // While shown, a press only brings it to the front.
        emit Icon(dlg)->activated(QSystemTrayIcon::Trigger);
        Settle();
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        EXPECT_FALSE(IsIconic(dlg.GetSafeHwnd()));
    });
}

TEST_F(Tray, MinimisingToTheTrayLeavesNothingForTheWindowManagerToIconify)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* window = WidgetOfWindow(dlg.GetSafeHwnd());
        SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);  // the background menu's Minimize
        Settle();
        EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd()));
        // Hidden, yet still counted as minimised: the two answers must not be derived from each
        // other.
        EXPECT_TRUE(IsIconic(dlg.GetSafeHwnd()));
        // Hidden by its WM_SIZE before the window manager was asked: it is never told to
        // iconify, so nothing can map the window iconic on its next show.
        EXPECT_FALSE(window->windowHandle()->windowStates() & Qt::WindowMinimized);
        // A window manager letting go of the withdrawn window reports it normal: still minimised.
        window->setWindowState(Qt::WindowNoState);
        Settle();
        EXPECT_TRUE(IsIconic(dlg.GetSafeHwnd()));
        emit Icon(dlg)->activated(QSystemTrayIcon::Trigger);
        Settle();
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        EXPECT_FALSE(IsIconic(dlg.GetSafeHwnd()));
        EXPECT_FALSE(window->isMinimized());
    });
}

// As at login, when the program starts before the panel that holds the tray.
TEST_F(Tray, WithoutATrayMinimisingDoesNotHideTheWindowAndATrayThatComesLaterGetsTheIcon)
{
    // Set before the run, so the window is created while there is no tray.
    SetTrayAvailableForTesting(false);
    RunConsole([&](CRegSrvDlg& dlg) {
        // The icon object exists from the start; only its showing waits for a tray.
        ASSERT_NE(Icon(dlg), nullptr);
        EXPECT_FALSE(IsTrayIconShown(dlg.GetSafeHwnd(), 131));
        SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Settle();
        EXPECT_TRUE(IsIconic(dlg.GetSafeHwnd()));
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        // Back to normal first, so the second minimise is a fresh change of state, this time with
        // a tray.
        ShowWindow(dlg.GetSafeHwnd(), SW_RESTORE);

        SetTrayAvailableForTesting(true);
        // The icon may appear some time after the tray does, hence a wait of up to 7000
        // milliseconds instead of a direct check.
        EXPECT_TRUE(QTest::qWaitFor([&] { return IsTrayIconShown(dlg.GetSafeHwnd(), 131) != FALSE; }, 7000));
        SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Settle();
        EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd()));  // to the tray now
        emit Icon(dlg)->activated(QSystemTrayIcon::Trigger);
        Settle();
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
    });
}

TEST_F(Tray, NoTrayIconIsLeftAfterTheProgramHasClosed)
{
    HWND console = nullptr;
    RunConsole([&](CRegSrvDlg& dlg) {
        // Kept because dlg is out of reach after the run; the handle then serves only as the key
        // for looking up the icon.
        console = dlg.GetSafeHwnd();
        EXPECT_NE(Icon(dlg), nullptr);
    });
    EXPECT_EQ(TrayIconOf(console, 131), nullptr);
}
