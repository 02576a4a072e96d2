#include "platform/system/windows/DialogWidget.h"

#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/ModalWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

bool DialogWidget::HandleDialogKey(QKeyEvent* event)
{
    // A held key's repeats never come here: the key state tracker drops them.
    switch (event->key()) {
    case Qt::Key_Escape:
        m_window->Command(IDCANCEL, 0, nullptr);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter clicks the focused push button; otherwise it is the dialog's OK.
        HWND focused = WindowOfWidget(QApplication::focusWidget());
        Control* control = FindControl(focused);
        if (control && control->dialog == m_window && control->kind == ControlKind::PushButton)
            static_cast<QPushButton*>(control->widget.data())->click();
        else
            m_window->Command(IDOK, 0, nullptr);
        return true;
    }
    case Qt::Key_F1:
        SendMessageA(m_window->hwnd, WM_HELP, 0, 0);
        return true;
    default:
        return false;
    }
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && HandleDialogKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    if (!HandleDialogKey(event))
        QWidget::keyPressEvent(event);
}

void DialogWidget::closeEvent(QCloseEvent* event)
{
    // The caption's close button and Alt+F4 are the system menu's Close.
    event->ignore();
    SendMessageA(m_window->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The window's own popup: on Wayland a menu without a parent is a window of its own,
    // which the compositor places where it likes, not at the pointer.
    QMenu menu(this);
    std::vector<std::pair<QAction*, UINT_PTR>> commands;
    if (m_window->minimizeBox)
        commands.emplace_back(menu.addAction("Minimize"), SC_MINIMIZE);
    commands.emplace_back(menu.addAction("Close"), SC_CLOSE);
    for (const MenuItem& item : m_window->appendedMenu) {
        if (item.flags & MF_SEPARATOR)
            menu.addSeparator();
        else
            commands.emplace_back(menu.addAction(ShownText(item.text, true)), item.id);
    }
    QAction* chosen = menu.exec(event->globalPos());
    HWND hwnd = m_window->hwnd;
    for (auto& [action, id] : commands)
        if (action == chosen)
            SendMessageA(hwnd, WM_SYSCOMMAND, id, 0);
}

void DialogWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    m_window->painter = &painter;
    SendMessageA(m_window->hwnd, WM_PAINT, 0, 0);
    m_window->painter = nullptr;
}

void DialogWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Activating a window whose modal window is up activates that one instead: focus
    // and keys go where the user must answer.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && ModalWindowOf(this))
        QTimer::singleShot(0, this, [this] { BringUpModalWindows(this); });
    // A hidden window's state is the program's: a window manager letting go of a
    // withdrawn window reports it as normal, which it is not.
    if (event->type() == QEvent::WindowStateChange && isVisible())
        m_window->SetMinimized(isMinimized());
}

void DialogWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_window->Flush();
}

