// The focus as the desktop keeps it, on the X server under a window manager: given back
// to the control that had it when a file dialog or the About box closes (not left to
// the first control of the re-enabled console), and a caret the keyboard moves in the
// read-only log pane.
#include "tests/desktop/WindowManagerFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace desktop;

TEST_F(UnderAWindowManager, TheFocusGoesBackToTheControlThatHadItWhenAFileDialogOrTheAboutBoxCloses)
{
    SetModalResponder(nullptr);  // real dialogs, as the program shows them
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* browse = Widget(dlg, IDC_DATA_BROWSE);
        browse->setFocus();
        Settle();
        bool dialogSeen = false;
        QTimer::singleShot(300, [&] {
            if (QFileDialog* dialog = ShownFileDialog()) {
                dialogSeen = true;
                dialog->reject();
            }
        });
        Click(dlg, IDC_DATA_BROWSE);
        Settle();
        ASSERT_TRUE(dialogSeen);
        EXPECT_EQ(QApplication::focusWidget(), browse) << "after the file dialog";

        QWidget* clear = Widget(dlg, IDC_CLEAR);
        clear->setFocus();
        Settle();
        ASSERT_TRUE(WithAboutBox(dlg, [](QWidget* about) {
            for (QPushButton* button : about->findChildren<QPushButton*>())
                if (button->text() == "OK")
                    button->click();
        }));
        Settle();
        EXPECT_EQ(QApplication::focusWidget(), clear) << "after the About box";
    });
}

TEST_F(UnderAWindowManager, TheReadOnlyLogPaneHasACaretThatTheKeyboardMoves)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        auto* log = qobject_cast<QPlainTextEdit*>(Widget(dlg, IDC_LOG_VIEW));
        ASSERT_NE(log, nullptr);
        log->setPlainText("first line\nsecond line");
        log->setFocus();
        Settle();
        QTextCursor start = log->textCursor();
        start.movePosition(QTextCursor::Start);
        log->setTextCursor(start);
        QTest::keyClick(log, Qt::Key_Down);
        EXPECT_EQ(log->textCursor().blockNumber(), 1) << "the caret did not move: a read-only pane without one";
        EXPECT_TRUE(log->isReadOnly());
        EXPECT_EQ(log->toPlainText().toStdString(), "first line\nsecond line");
    });
}
