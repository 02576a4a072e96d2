/*
 * Checks how the console looks once it is laid out: where controls stand, whether their texts fit,
 * whether neighbouring texts are level and how bytes become characters. Positions come from the
 * widgets' geometry and are held against the dialog template, while the level of texts is measured
 * in a grabbed picture of the window. Text gives the bytes a control holds and Shown what its
 * widget displays, and the two may differ.
 */
#include "tests/console/ConsoleFixture.h"

#include "platform/system/windows/DialogTemplate.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStyle>

#include <cstdlib>

namespace {

// Saves a picture of the widget when TAMVIK_SCREENSHOT_DIR names a directory.
void SaveScreenshot(QWidget* widget, const char* name)
{
    // Without the variable nothing is drawn or saved, so an ordinary run leaves no files behind.
    if (const char* dir = std::getenv("TAMVIK_SCREENSHOT_DIR"))
        widget->grab().save(QString(dir) + "/" + name);
}

// The first row of rect in which a pixel is dark: where the text drawn there begins.
int FirstInkRow(const QImage& picture, const QRect& rect)
{
    // Rows are the outer loop, so the first hit is the topmost one. qGray runs from 0 for black to
    // 255 for white, and a pixel below 96 counts as ink.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(picture.pixel(x, y)) < 96)
                return y;
    // Not a valid row: callers must rule it out before comparing.
    return -1;
}

} // namespace

TEST_F(Console, ControlsStandWhereTheTemplateDrawsThemInDialogUnits)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* window = WidgetOfWindow(dlg.GetSafeHwnd());
        const DialogTemplate* layout = FindDialogTemplate(IDD_REGSRV_DIALOG);
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(window->windowTitle().toStdString(), "Tamvik Registration Server");
        EXPECT_FALSE(window->windowIcon().isNull());  // the program icon, large
        // One horizontal and one vertical scale maps every control from dialog units.
        double sx = window->width() / 231.0, sy = window->height() / 228.0;
        for (const DialogItemTemplate& item : layout->items) {
            // An item with id -1 cannot be looked up by its id, so its place is not checked.
            if (item.id == -1)
                continue;
            QRect r = Widget(dlg, item.id)->geometry();
            // The tolerance takes up rounding to whole pixels. In a window 462 wide sx is 2, so an
            // item at x = 10 must stand within 1.5 of pixel 20.
            EXPECT_NEAR(r.x(), item.x * sx, 1.5) << item.id;
            EXPECT_NEAR(r.y(), item.y * sy, 1.5) << item.id;
            EXPECT_NEAR(r.width(), item.cx * sx, 1.5) << item.id;
            EXPECT_NEAR(r.height(), item.cy * sy, 1.5) << item.id;
        }
        EXPECT_EQ(Shown(dlg, IDC_START_STOP), "Start Server");
        // The ampersand that marks the shortcut letter is part of the button's text.
        EXPECT_EQ(Shown(dlg, IDC_EXIT), "E&xit");
        EXPECT_EQ(Shown(dlg, IDC_PORT), "1800");
        EXPECT_FALSE(qobject_cast<QLineEdit*>(Widget(dlg, IDC_LOG_PATH))->hasFrame());
        EXPECT_TRUE(qobject_cast<QLineEdit*>(Widget(dlg, IDC_LOG_PATH))->isReadOnly());
        auto* pane = qobject_cast<QPlainTextEdit*>(Widget(dlg, IDC_LOG_VIEW));
        EXPECT_TRUE(pane->isReadOnly());
        EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
        Post(dlg, "[14:03:07 05/31/2000 SRV] Server started. Listening on port 1800.\r\n");
        Post(dlg, "[14:03:09 05/31/2000 C0] Connect from 10.0.0.7:1043\r\n");
        Settle();
        SaveScreenshot(window, "console.png");
    });
}

TEST_F(Console, EveryLabelAndCheckBoxTextFitsItsControl)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* window = WidgetOfWindow(dlg.GetSafeHwnd());
        int checked = 0;
        // The search goes through children at every depth, so labels and check boxes inside other
        // widgets are measured too.
        for (QWidget* control : window->findChildren<QWidget*>()) {
            QString text;
            int extra = 0;
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                text = box->text();
                // A check box shares its width with the indicator and the gap beside it: a text 90
                // wide with an indicator of 13 and a gap of 6 needs 109.
                extra = box->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                        box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
            } else if (auto* label = qobject_cast<QLabel*>(control); label && label->pixmap().isNull()) {
                text = label->text();
            } else {
                continue;
            }
            if (text.isEmpty())
                continue;
            // Counted so that the test cannot pass by finding nothing to measure.
            ++checked;
            EXPECT_LE(control->fontMetrics().horizontalAdvance(text) + extra, control->width()) << text.toStdString();
        }
        EXPECT_GE(checked, 4);  // the port label and the three check boxes at least
    });
}

TEST_F(Console, PathTextsStandLevelWithTheirCheckBoxTexts)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        // The same words in the path box and its check box: level, their ink starts on the same row.
        std::string words = Shown(dlg, IDC_LOG_ENABLE);
        SetWindowTextA(::GetDlgItem(dlg.GetSafeHwnd(), IDC_LOG_PATH), words.c_str());
        // The new text has to be painted before the window is grabbed, or the picture would still
        // show the old path.
        AwaitRefresh();
        QWidget* window = WidgetOfWindow(dlg.GetSafeHwnd());
        QImage picture = window->grab().toImage();
        QWidget* box = Widget(dlg, IDC_LOG_ENABLE);
        // The left edge moves past the indicator, whose dark outline would otherwise be taken for
        // the first row of ink.
        QRect label = box->geometry().adjusted(box->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                                                   box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
                                               0, 0, 0);
        int labelInk = FirstInkRow(picture, label);
        int pathInk = FirstInkRow(picture, Widget(dlg, IDC_LOG_PATH)->geometry());
        // Two areas without ink would both give -1 and look level, so the label must have some
        // first.
        ASSERT_GE(labelInk, 0);
        EXPECT_NEAR(pathInk, labelInk, 1);
    });
}

TEST_F(Console, ControlsKeepTheBytesWrittenAndShowThemAsUtf8)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        // The text holds a two-byte and a three-byte UTF-8 sequence, then a lone \xe9 that starts
        // a sequence nothing completes.
        const std::string bytes = "/srv/caf\xc3\xa9/\xe2\x82\xac.log \xe9";  // the last byte is not UTF-8
        SetWindowTextA(::GetDlgItem(dlg.GetSafeHwnd(), IDC_LOG_PATH), bytes.c_str());
        EXPECT_EQ(Text(dlg, IDC_LOG_PATH), bytes);
        // The valid sequences are shown unchanged and the lone byte becomes the replacement
        // character, \xef\xbf\xbd in UTF-8. Reading the path back from the display would therefore
        // lose that byte.
        EXPECT_EQ(Shown(dlg, IDC_LOG_PATH), "/srv/caf\xc3\xa9/\xe2\x82\xac.log \xef\xbf\xbd");
        EXPECT_EQ(Text(dlg, IDC_LOG_PATH), bytes);  // showing changed nothing
    });
}
