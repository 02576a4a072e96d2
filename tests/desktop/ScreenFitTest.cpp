// Dialogs whole within the screen at any scale: the test command runs this program on an
// 800-pixel-high Xvfb screen at scale 1 and again at scale 2 (QT_SCALE_FACTOR=2), where
// the file dialog once wanted 1248 x 824 pixels and its Cancel button was cut off.
#include "tests/desktop/WindowManagerFixture.h"

#include <QScreen>

using namespace desktop;

TEST_F(UnderAWindowManager, TheFileDialogIsWholeWithinTheScreen)
{
    SetModalResponder(nullptr);  // the real dialog, as the program shows it
    RunConsole([&](CRegSrvDlg& dlg) {
        bool seen = false;
        QTimer::singleShot(500, [&] {
            QFileDialog* dialog = ShownFileDialog();
            if (!dialog)
                return;
            seen = true;
            QTest::qWait(300);  // the window manager's frame
            QRect area = dialog->screen()->availableGeometry();
            EXPECT_TRUE(area.contains(dialog->frameGeometry()))
                << "the dialog's frame " << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height()
                << "+" << dialog->frameGeometry().x() << "+" << dialog->frameGeometry().y() << " leaves the screen's "
                << area.width() << "x" << area.height() << " at scale " << dialog->devicePixelRatio();
            dialog->reject();
        });
        Click(dlg, IDC_LOG_BROWSE);
        EXPECT_TRUE(seen);
    });
}
