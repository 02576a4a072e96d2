// What the X server sees under a real window manager (openbox) when the console's
// modal window is up and the tray is clicked: the console mapped again, its modal
// window mapped and stacked above it, whatever had been minimised.
#include "tests/desktop/WindowManagerFixture.h"

#include <QMessageBox>
#include <QScopeGuard>

using namespace desktop;

TEST_F(UnderAWindowManager, WithABoxUpATrayClickBringsBackTheConsoleWithTheBoxAboveIt)
{
    SetModalResponder(nullptr);  // a real box, run as the program runs it
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        bool checked = false;
        QTimer::singleShot(200, [&] {
            QMessageBox* box = ShownMessageBox();
            ASSERT_NE(box, nullptr);
            auto answer = qScopeGuard([box] { box->done(QMessageBox::Ok); });  // never left waiting
            ShowWindow(dlg.GetSafeHwnd(), SW_MINIMIZE);  // to the tray, under the box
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
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            QTest::qWait(300);
            about->showMinimized();  // as a window manager's own minimise would
            ShowWindow(dlg.GetSafeHwnd(), SW_MINIMIZE);
            QTest::qWait(300);
            ClickTheTray(dlg);
            EXPECT_TRUE(MappedAbove(about, console));
            about->close();
        }));
    });
}
