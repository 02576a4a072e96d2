// The console on a Wayland compositor (weston): it shows and serves; the windows it
// owns have the layer's own title bar, with no minimise or maximise, and are kept
// above it by the compositor as its children.
#include "tests/console/ConsoleFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QWindow>

namespace {

class OnWayland : public Console {
protected:
    void SetUp() override
    {
        if (!QGuiApplication::platformName().startsWith("wayland"))
            GTEST_SKIP() << "not on Wayland: the test command runs this on weston, with Qt's Wayland plugin "
                            "(qt6-wayland); the platform here is "
                         << QGuiApplication::platformName().toStdString();
        Console::SetUp();
    }

    // Typed into the port box as a paste would: a headless compositor has no keyboard,
    // and Qt's Wayland plugin cannot take key events made up without one.
    static void SetPort(CRegSrvDlg& dlg, const std::string& text)
    {
        SetWindowTextA(::GetDlgItem(dlg.GetSafeHwnd(), IDC_PORT), text.c_str());
        Settle();
    }

    static bool Shown(QWidget* window)
    {
        return QTest::qWaitFor([window] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                               5000);
    }

    // What the owned window offers: no frame of Qt's (its decoration would have
    // minimise and maximise), a title bar whose one button closes it, the compositor
    // told it is the console's child.
    static void ExpectOwnedByTheConsole(QWidget* owned, QWidget* console)
    {
        ASSERT_TRUE(Shown(owned));
        EXPECT_EQ(owned->windowHandle()->frameMargins(), QMargins());
        EXPECT_NE(console->windowHandle()->frameMargins(), QMargins()) << "the console keeps its frame";
        QWidget* bar = owned->findChild<QWidget*>("OwnTitleBar");
        ASSERT_NE(bar, nullptr);
        QList<QAbstractButton*> buttons = bar->findChildren<QAbstractButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->objectName(), "Close");
        EXPECT_EQ(owned->windowHandle()->transientParent(), console->windowHandle());
    }
};

} // namespace

TEST_F(OnWayland, TheConsoleShowsAndServesARegistration)
{
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Shown(console));
        SetPort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        ASSERT_TRUE(dlg.m_listener.m_bOpen);
        int client = ConnectLoopback(port);
        ASSERT_GE(client, 0);
        SendBytes(client, "abc");
        EndSending(client);
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::string(dlg.m_strLogText).find("abc127.0.0.1") != std::string::npos; },
                                    5000));
        EXPECT_EQ(AwaitServerClose(client, 2000), Outcome::Acknowledged);
        CloseClient(client);
        Click(dlg, IDC_START_STOP);
    });
}

// The right-click menu is a popup of the console, which the compositor places against the
// console where the pointer was; a menu of no window is placed where the compositor likes.
TEST_F(OnWayland, TheRightClickMenuIsThePopupOfTheConsoleAtThePointer)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Shown(console));
        const QPoint at(40, 300);
        bool seen = false;
        QTimer::singleShot(300, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible()) {
                    seen = true;
                    EXPECT_EQ(menu->windowHandle()->transientParent(), console->windowHandle());
                    EXPECT_EQ(menu->windowHandle()->type(), Qt::Popup);
                    EXPECT_EQ(console->mapFromGlobal(menu->pos()), at);
                    menu->close();
                }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, console->mapToGlobal(at));
        QApplication::sendEvent(console, &event);
        EXPECT_TRUE(seen);
    });
}

TEST_F(OnWayland, TheAboutBoxHasNoMinimiseAndIsTheConsolesChild)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Shown(console));
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            ExpectOwnedByTheConsole(about, console);
            about->findChild<QWidget*>("OwnTitleBar")->findChild<QAbstractButton*>("Close")->click();
        }));
        EXPECT_EQ(ShownTopLevel("About TamvikRegSrv"), nullptr);
    });
}

TEST_F(OnWayland, AMessageBoxHasNoMinimiseAndIsTheConsolesChild)
{
    SetModalResponder(nullptr);  // a real box, as the program shows it
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Shown(console));
        bool checked = false;
        QTimer::singleShot(100, [&] {
            QMessageBox* box = ShownMessageBox();
            ASSERT_NE(box, nullptr);
            auto answer = qScopeGuard([box] { box->done(QMessageBox::Ok); });  // never left waiting
            ExpectOwnedByTheConsole(box, console);
            checked = true;
        });
        SetPort(dlg, "0");
        Click(dlg, IDC_START_STOP);  // "Please enter an integer between 1 and 10000."
        EXPECT_TRUE(checked);
        SetPort(dlg, std::to_string(FreeOperatorPort()));  // else closing asks again
    });
}
