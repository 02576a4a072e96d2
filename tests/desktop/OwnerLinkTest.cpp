// What the X server is told about the console's owned windows: a window manager keeps
// a window above its owner and minimises it with it only when WM_TRANSIENT_FOR names it.
#include "tests/desktop/WindowManagerFixture.h"

#include "platform/system/shell/Shell.h"

using namespace desktop;

namespace {

class OnTheXServer : public Console {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no X display: DISPLAY is not set (the test command runs this under Xvfb when "
                            "xvfb-run is installed)";
        Console::SetUp();
    }

    // The window that the X server has as the owner of window, or 0.
    static xcb_window_t TransientFor(QWidget* window)
    {
        std::vector<uint32_t> owner = Property(WindowOf(window), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        return owner.size() == 1 ? owner[0] : 0;
    }
};

} // namespace

TEST_F(OnTheXServer, TheAboutBoxNamesTheConsoleAsItsOwnerAndTheHelpViewerNone)
{
    SetDocumentOpenerForTesting([](const std::string&) { return false; });  // no desktop handler: the own window
    RunConsole([&](CRegSrvDlg& dlg) {
        auto console = static_cast<xcb_window_t>(WidgetOfWindow(dlg.GetSafeHwnd())->winId());
        xcb_window_t aboutOwner = 0;
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            aboutOwner = TransientFor(about);
            about->close();
        }));
        EXPECT_EQ(aboutOwner, console);

        QTest::keyClick(Widget(dlg, IDC_PORT), Qt::Key_F1);
        Settle();
        QWidget* help = ShownTopLevel(QString(AfxGetAppName()) + " Help");
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(TransientFor(help), 0u);  // a viewer of its own, free to go behind the console
        help->close();
    });
    SetDocumentOpenerForTesting(nullptr);
}
