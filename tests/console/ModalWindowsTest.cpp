// Modal windows never strand the console: modal for their owner only, without a
// minimise of their own, brought back with it, handed the activation its owner gets,
// and a held key clicks once.
#include "tests/console/ConsoleFixture.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

class ModalWindows : public ConsoleWithTray {};

} // namespace

TEST_F(ModalWindows, ABoxIsModalForItsOwnerAloneAndOffersNoMinimise)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        QMessageBox box(QMessageBox::Warning, "caption", "text", QMessageBox::Ok, console);
        bool checked = false;
        QTimer::singleShot(0, [&] {
            // No window of the application is blocked by Qt (the tray's neither); the
            // box is owned by the console and offers no minimise.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_TRUE(box.isVisible());
            EXPECT_EQ(box.windowHandle()->transientParent(), console->windowHandle());
            EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
            EXPECT_EQ(ModalWindowOf(console), nullptr);  // the owner is enabled: the seam disables it
            checked = true;
            box.done(QMessageBox::Ok);
        });
        EXPECT_EQ(ExecModalFor(&box, console), QMessageBox::Ok);
        EXPECT_TRUE(checked);
        // The About box the same; the console keeps its own.
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
            EXPECT_TRUE(about->windowFlags() & Qt::WindowCloseButtonHint);
            about->close();
        }));
        EXPECT_TRUE(console->windowFlags() & Qt::WindowMinimizeButtonHint);
    });
}

TEST_F(ModalWindows, ActivatingTheConsoleUnderItsAboutBoxActivatesTheBox)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(about));
            console->activateWindow();  // a click on the greyed console
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == about; }, 2000));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // the keys go to the box
            Settle();
            EXPECT_FALSE(about->isVisible()) << "Escape did not reach the About box";
            about->close();
        }));
    });
}

TEST_F(ModalWindows, ATrayClickBringsBackTheConsoleWithItsModalWindowOnTopWhateverWasMinimised)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            about->showMinimized();
            ShowWindow(dlg.GetSafeHwnd(), SW_MINIMIZE);  // to the tray
            Settle();
            EXPECT_FALSE(console->isVisible());
            emit TrayIconOf(dlg.GetSafeHwnd(), 131)->activated(QSystemTrayIcon::Trigger);
            Settle();
            EXPECT_TRUE(console->isVisible());
            EXPECT_FALSE(console->isMinimized());
            EXPECT_TRUE(about->isVisible());
            EXPECT_FALSE(about->isMinimized());
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == about; }, 2000));
            about->close();
        }));
    });
}

TEST_F(ModalWindows, AHeldKeyClicksOnceItsRepeatsDoNothing)
{
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        QWidget* button = Widget(dlg, IDC_START_STOP);
        button->setFocus();
        auto press = [&](bool repeat) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), repeat);
            QApplication::sendEvent(button, &event);
        };
        press(false);
        EXPECT_TRUE(dlg.m_listener.m_bOpen);  // the first press starts the server
        for (int k = 0; k < 8; ++k)
            press(true);  // held: nothing more
        EXPECT_TRUE(dlg.m_listener.m_bOpen);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(button, &release);
        Click(dlg, IDC_START_STOP);  // the next run starts from a stopped server
    });
}
