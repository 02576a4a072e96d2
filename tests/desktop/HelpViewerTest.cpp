// The help viewer and the windows the console owns, on the X server under a window
// manager: the viewer beside the console on the side with more room and off it where
// the screen has room, the activation back to the console when it closes, the
// program's icon on every window, and no word on standard error about a launcher of
// documents that the desktop does not have.
#include "tests/desktop/WindowManagerFixture.h"

#include "platform/system/shell/Shell.h"

#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>

#include <cstdlib>

using namespace desktop;

namespace {

// The program's icon as the window manager reads it.
bool CarriesAnIcon(QWidget* window)
{
    return !Property(WindowOf(window), "_NET_WM_ICON", XCB_ATOM_CARDINAL).empty();
}

// Every message Qt gives, for the test to look through.
QStringList& QtMessages()
{
    static QStringList messages;
    return messages;
}

class HelpViewer : public UnderAWindowManager {
protected:
    void TearDown() override
    {
        SetDocumentOpenerForTesting(nullptr);
        UnderAWindowManager::TearDown();
    }
    static QWidget* OpenTheHelp(CRegSrvDlg& dlg)
    {
        QTest::keyClick(Widget(dlg, IDC_PORT), Qt::Key_F1);
        QWidget* help = nullptr;
        // Null when it never shows: the caller asserts on it.
        (void)QTest::qWaitFor([&] { return (help = ShownTopLevel(QString(AfxGetAppName()) + " Help")) != nullptr; }, 3000);
        return help;
    }
    // Once the window manager has framed it and put it where it goes.
    static bool Framed(QWidget* window)
    {
        return QTest::qWaitFor([window] { return Viewable(window) && window->frameGeometry() != window->geometry(); },
                               3000);
    }
};

} // namespace

TEST_F(HelpViewer, OpensBesideTheConsoleAndGivesTheActivationBackWhenItCloses)
{
    SetDocumentOpenerForTesting([](const std::string&) { return false; });  // the viewer of its own
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Framed(console));
        QRect screen = console->screen()->availableGeometry();
        ASSERT_GE(screen.width(), 1280) << "the test command gives Xvfb a screen of 1280 by 800";
        QWidget* help = OpenTheHelp(dlg);
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(Framed(help));
        QRect viewer = help->frameGeometry(), frame = console->frameGeometry();
        EXPECT_FALSE(viewer.intersects(frame)) << "viewer " << viewer.x() << "," << viewer.y() << " " << viewer.width()
                                               << "x" << viewer.height() << ", console " << frame.x() << "," << frame.y()
                                               << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(screen.contains(viewer));
        bool rightHasMore = screen.right() - frame.right() >= frame.left() - screen.left();
        EXPECT_EQ(viewer.left() > frame.right(), rightHasMore);
        EXPECT_TRUE(CarriesAnIcon(help));
        if (const char* dir = std::getenv("TAMVIK_SCREENSHOT_DIR"))
            console->screen()->grabWindow(0).save(QString(dir) + "/help-beside-the-console.png");

        help->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == help; }, 3000));
        QTest::keyClick(help, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == console; }, 3000));
    });
}

TEST_F(HelpViewer, EveryWindowOfTheProgramCarriesItsIcon)
{
    SetModalResponder(nullptr);  // a real box
    RunConsole([&](CRegSrvDlg& dlg) {
        EXPECT_TRUE(CarriesAnIcon(WidgetOfWindow(dlg.GetSafeHwnd())));
        bool aboutHasIcon = false;
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            aboutHasIcon = CarriesAnIcon(about);
            about->close();
        }));
        EXPECT_TRUE(aboutHasIcon);
        bool boxHasIcon = false;
        QTimer::singleShot(200, [&] {
            if (QMessageBox* box = ShownMessageBox()) {
                boxHasIcon = CarriesAnIcon(box);
                box->done(QMessageBox::Ok);
            }
        });
        AfxMessageBox("A box of the program");
        EXPECT_TRUE(boxHasIcon);
    });
}

TEST_F(HelpViewer, WithNoLauncherOfDocumentsNothingIsSaidOnStandardError)
{
    TempDir emptyPath;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto restore = qScopeGuard([&] { setenv("PATH", path.c_str(), 1); });
    setenv("PATH", emptyPath.Path().c_str(), 1);  // no xdg-open
    QtMessages().clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { QtMessages().push_back(message); });
    auto unhook = qScopeGuard([&] { qInstallMessageHandler(previous); });
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* help = OpenTheHelp(dlg);
        ASSERT_NE(help, nullptr);  // shown by the program itself
        help->close();
    });
    for (const QString& message : QtMessages())
        EXPECT_FALSE(message.contains("launcher")) << message.toStdString();
}
