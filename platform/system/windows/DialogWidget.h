#pragma once
// The Qt widget that shows a dialog: its keys (Escape, Enter, F1 as the dialog manager
// takes them), its close button, its background's system menu, its painting, and its
// minimising told to the program as WM_SIZE.
#include <QWidget>

class DialogWindow;
class QKeyEvent;

class DialogWidget : public QWidget {
public:
    explicit DialogWidget(DialogWindow* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool HandleDialogKey(QKeyEvent* event);
    DialogWindow* m_window;
};
