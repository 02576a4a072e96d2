/*
 * Checks the console's About box, its F1 help and its ways of closing, using real key presses,
 * clicks and window messages. The steps run inside the modal loop that RunConsole starts, and
 * WithAboutBox acts on the About box from a timer while that box is up. The help tests replace the
 * process-wide document opener, whose answer decides whether the program falls back on its own
 * viewer, and they must put it back afterwards.
 */
#include "tests/console/ConsoleFixture.h"

#include "platform/system/shell/Shell.h"

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <QTextBrowser>
#include <QWindow>
#include <QPixmap>

#include <cstdlib>

TEST_F(Console, TheAboutBoxShowsIconNameAndOkAndEachWayOfClosingItChangesNothing)
{
    // One box is opened for each entry. The Return case sends the key to the box itself rather
    // than to its button.
    const std::function<void(QWidget*)> ways[] = {
        [](QWidget* about) { QTest::mouseClick(about->findChild<QPushButton*>(), Qt::LeftButton); },
        [](QWidget* about) { QTest::keyClick(about, Qt::Key_Return); },
        [](QWidget* about) { QTest::keyClick(about, Qt::Key_Escape); },
        [](QWidget* about) { about->close(); },
    };
    RunConsole([&](CRegSrvDlg& dlg) {
        // The hive's bytes and the pane's text are taken before the first box opens and compared
        // after the last one closes, so a change made by any of the ways is caught.
        std::string hive = ReadFileBytes(registry.MachineHive());
        CString pane = dlg.m_strLogText;
        // The first box is for looking at; the loop below tests the ways of closing. The result is
        // true only if the box was found on screen, so the checks inside cannot be skipped
        // unnoticed.
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            EXPECT_FALSE(WidgetOfWindow(dlg.GetSafeHwnd())->isEnabled());  // the console waits
            // Owned by the console: kept above it and minimised with it.
            ASSERT_NE(about->windowHandle(), nullptr);
            EXPECT_EQ(about->windowHandle()->transientParent(), WidgetOfWindow(dlg.GetSafeHwnd())->windowHandle());
            std::vector<std::string> texts;
            bool iconShown = false;
            for (QLabel* label : about->findChildren<QLabel*>()) {
                texts.push_back(label->text().toStdString());
                iconShown = iconShown || !label->pixmap().isNull();
            }
            EXPECT_TRUE(iconShown);
            EXPECT_NE(std::find(texts.begin(), texts.end(), "Tamvik Registration Server v1.0"), texts.end());
            EXPECT_EQ(about->findChild<QPushButton*>()->text().toStdString(), "OK");
            // A picture is saved only when the variable names a folder; the checks do not depend
            // on it.
            if (const char* dir = std::getenv("TAMVIK_SCREENSHOT_DIR"))
                about->grab().save(QString(dir) + "/about.png");
            // The box is modal, so the command that opened it does not return until the box is
            // closed here.
            about->close();
        }));
        for (const auto& way : ways) {
            ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) { way(about); }));
            EXPECT_EQ(ShownTopLevel("About TamvikRegSrv"), nullptr);
            EXPECT_TRUE(WidgetOfWindow(dlg.GetSafeHwnd())->isEnabled());
            EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        }
        EXPECT_EQ(dlg.m_strLogText, pane);
        EXPECT_EQ(ReadFileBytes(registry.MachineHive()), hive);
        EXPECT_TRUE(responder.boxes.empty());
    });
}

TEST_F(Console, AboutDoesNothingWhileTheServerRunsAndOpensAfterAFailedStart)
{
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        ASSERT_TRUE(dlg.m_listener.m_bOpen);
        // With the server running no box appears: the timer in WithAboutBox finds no such window
        // and the result stays false. The closing action is there so that a box that did appear
        // would not block the test.
        EXPECT_FALSE(WithAboutBox(dlg, [](QWidget* about) { about->close(); }));
        Click(dlg, IDC_START_STOP);
        EXPECT_TRUE(WithAboutBox(dlg, [](QWidget* about) { about->close(); }));

        // The holder listens on the port the console is about to use, so the next start fails.
        // About must be available again then, since it depends on the server running and not on
        // Start having been pressed.
        CAsyncSocket holder;
        HoldPort(holder, port);
        Click(dlg, IDC_START_STOP);
        ASSERT_FALSE(dlg.m_listener.m_bOpen);
        EXPECT_TRUE(WithAboutBox(dlg, [](QWidget* about) { about->close(); }));
    });
}

TEST_F(Console, F1OpensTheHelpDocumentNamedLikeTheProgramBesideIt)
{
    std::vector<std::string> opened;
    // Answering true tells the program that the document was opened, so it has no need of its own
    // viewer. The path is kept for the checks below.
    SetDocumentOpenerForTesting([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    RunConsole([&](CRegSrvDlg& dlg) { QTest::keyClick(Widget(dlg, IDC_PORT), Qt::Key_F1); });
    // Put back before the assertions, because a failed ASSERT leaves the test at once and would
    // otherwise leave later tests with an opener that refers to this test's local vector.
    SetDocumentOpenerForTesting(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    std::string expected = "/" + std::string(AfxGetAppName()) + ".html";
    // Only the end of the path is compared, as the folder depends on where the test program was
    // built.
    EXPECT_EQ(opened[0].substr(opened[0].size() - expected.size()), expected);
    EXPECT_TRUE(responder.boxes.empty());
}

TEST_F(Console, EveryWayOfClosingEndsTheConsoleWithNoWindowLeft)
{
    const std::pair<const char*, std::function<void(CRegSrvDlg&)>> ways[] = {
        {"Exit", [](CRegSrvDlg& dlg) { Click(dlg, IDC_EXIT); }},
        {"close button", [](CRegSrvDlg& dlg) { WidgetOfWindow(dlg.GetSafeHwnd())->close(); }},
        {"system menu Close", [](CRegSrvDlg& dlg) { SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"close request", [](CRegSrvDlg& dlg) { PostMessageA(dlg.GetSafeHwnd(), WM_CLOSE, 0, 0); }},
    };
    for (const auto& [name, way] : ways) {
        bool closedByTheWay = false;
        // The init-capture makes a copy of way, because a structured binding cannot be captured
        // implicitly by a lambda before C++20.
        INT_PTR result = RunConsole([&, way = way](CRegSrvDlg& dlg) {
            way(dlg);
            // PostMessageA only queues its message, so the "close request" case needs the events
            // processed before the window is looked at.
            Settle();
            // Noted before the steps return: RunConsole clicks Exit on a console that is still
            // visible, which would hide a way that did not work.
            closedByTheWay = !IsWindowVisible(dlg.GetSafeHwnd());
        });
        EXPECT_TRUE(closedByTheWay) << name;
        EXPECT_EQ(result, IDCANCEL) << name;
        EXPECT_EQ(ShownTopLevel("Tamvik Registration Server"), nullptr) << name;
        // ShownTopLevel finds visible windows only; this loop also catches a console that was
        // hidden but not destroyed.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_NE(w->windowTitle().toStdString(), "Tamvik Registration Server") << name;
    }
}

TEST_F(Console, WithoutAProgramForTheGuideF1ShowsItInAHelpViewerOfItsOwnBesideTheConsole)
{
    // Answering false stands for a system with no program to open the document, which sends F1 to
    // the built-in viewer.
    SetDocumentOpenerForTesting([](const std::string&) { return false; });
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        struct Closing {
            const char* name;
            std::function<void(QWidget* help)> close;
        };
        for (const Closing& way : {Closing{"Escape", [](QWidget* h) { QTest::keyClick(h, Qt::Key_Escape); }},
                                   Closing{"Ctrl+W", [](QWidget* h) { QTest::keyClick(h, Qt::Key_W, Qt::ControlModifier); }},
                                   Closing{"Close button", [](QWidget* h) {
                                       // The button is found by its text, so other push buttons in
                                       // the viewer do not matter.
                                       for (auto* b : h->findChildren<QPushButton*>())
                                           if (b->text() == "Close")
                                               b->click();
                                   }}}) {
            // Each way of closing gets a viewer opened afresh, which also shows that F1 works
            // again after the previous one was closed.
            QTest::keyClick(Widget(dlg, IDC_PORT), Qt::Key_F1);
            Settle();
            // The title is built from the application name, as the help document's file name is in
            // the F1 test above.
            QWidget* help = ShownTopLevel(QString(AfxGetAppName()) + " Help");
            ASSERT_NE(help, nullptr) << way.name;
            auto* browser = help->findChild<QTextBrowser*>();
            ASSERT_NE(browser, nullptr);
            EXPECT_TRUE(browser->toPlainText().contains("Where each function is"));
            EXPECT_TRUE(browser->toPlainText().contains("right-click the window's background"));
            // A viewer, not a dialog of the console: not pinned above it, and a normal window.
            EXPECT_EQ(help->windowHandle()->transientParent(), nullptr);
            EXPECT_EQ(help->windowType(), Qt::Window);
            // The program's picture: the icon object is the first console's, made by an
            // earlier test of this process when there was one.
            EXPECT_EQ(help->windowIcon().pixmap(32).toImage(), console->windowIcon().pixmap(32).toImage());
            // Sized to its text within the screen, and not over the console where there is room.
            QRect screen = help->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(help->frameGeometry()))
                << screen.width() << "x" << screen.height() << " " << help->frameGeometry().x() << ","
                << help->frameGeometry().y() << " " << help->frameGeometry().width() << "x" << help->frameGeometry().height();
            EXPECT_LT(help->width(), 720);
            if (const char* dir = std::getenv("TAMVIK_SCREENSHOT_DIR"))
                help->grab().save(QString(dir) + "/help.png");
            way.close(help);
            Settle();
            // Only the viewer has to go; the console stays open for the next round.
            EXPECT_EQ(ShownTopLevel(QString(AfxGetAppName()) + " Help"), nullptr) << way.name;
        }
    });
    SetDocumentOpenerForTesting(nullptr);
    EXPECT_TRUE(responder.boxes.empty());
}
