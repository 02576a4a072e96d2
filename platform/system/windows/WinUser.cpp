// The window functions on the dialogs and controls of the layer.
#include "platform/system/windows/WinUser.h"

#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/ModalWindows.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>

#include <cstring>

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    DialogWindow* dialog = FindDialog(hDlg);
    Control* control = dialog ? dialog->FindControl(nIDDlgItem) : nullptr;
    return control ? control->hwnd : nullptr;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (FindControl(hWnd))
        return static_cast<BOOL>(SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        dialog->widget->setWindowTitle(FromCodePage(lpString ? lpString : ""));
        return TRUE;
    }
    return FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (FindControl(hWnd))
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                             reinterpret_cast<LPARAM>(lpString)));
    if (DialogWindow* dialog = FindDialog(hWnd); dialog && nMaxCount > 0) {
        std::string title = ToCodePage(dialog->widget->windowTitle());
        size_t n = std::min(title.size(), static_cast<size_t>(nMaxCount) - 1);
        std::memcpy(lpString, title.data(), n);
        lpString[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

int GetWindowTextLengthA(HWND hWnd)
{
    if (FindControl(hWnd))
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
    if (DialogWindow* dialog = FindDialog(hWnd))
        return static_cast<int>(ToCodePage(dialog->widget->windowTitle()).size());
    return 0;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    if (Control* control = FindControl(hWnd)) {
        BOOL wasDisabled = !control->enabled;
        control->enabled = bEnable;
        control->Changed();
        return wasDisabled;
    }
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        BOOL wasDisabled = !dialog->widget->isEnabled();
        // Disabled for a modal window (a box, a file dialog, the About box): the control
        // that had the focus gets it back when it is enabled again, not the first one.
        if (!bEnable && !wasDisabled)
            dialog->focusWhileDisabled = dialog->widget->focusWidget();
        dialog->widget->setEnabled(bEnable);
        if (bEnable && wasDisabled && dialog->focusWhileDisabled && dialog->focusWhileDisabled->isEnabled())
            dialog->focusWhileDisabled->setFocus(Qt::OtherFocusReason);
        return wasDisabled;
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    if (Control* control = FindControl(hWnd))
        return control->enabled;
    if (DialogWindow* dialog = FindDialog(hWnd))
        return dialog->widget->isEnabled();
    return FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    if (Control* control = FindControl(hWnd)) {
        BOOL was = control->visible;
        control->visible = nCmdShow != SW_HIDE;
        control->Changed();
        return was;
    }
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return FALSE;
    QWidget* w = dialog->widget.get();
    BOOL was = w->isVisible();
    switch (nCmdShow) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        if (!was) {
            w->showMinimized();
            dialog->SetMinimized(true);
            break;
        }
        // The window hears of it before the window manager does. When its WM_SIZE handler
        // hides it (to the tray), nothing is left to iconify; asking anyway races the
        // iconify against the hide, and the window manager may then map the window iconic
        // when it is next shown, so that the click meant to show it seems lost.
        dialog->SetMinimized(true);
        if (w->isVisible() && !w->isMinimized())
            w->setWindowState(w->windowState() | Qt::WindowMinimized);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        w->showNormal();
        dialog->SetMinimized(false);
        break;
    default:
        w->show();
        break;
    }
    return was;
}

BOOL IsWindowVisible(HWND hWnd)
{
    if (Control* control = FindControl(hWnd))
        return control->visible && IsWindowVisible(control->dialog->hwnd);
    DialogWindow* dialog = FindDialog(hWnd);
    return dialog && dialog->widget->isVisible();
}

BOOL IsIconic(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    return dialog && dialog->minimized;
}

HWND SetFocus(HWND hWnd)
{
    HWND previous = GetFocus();
    if (QWidget* widget = WidgetOfWindow(hWnd))
        widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

HWND GetFocus()
{
    return WindowOfWidget(QApplication::focusWidget());
}

BOOL SetForegroundWindow(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return FALSE;
    dialog->widget->raise();
    dialog->widget->activateWindow();
    // With its modal window on top, back from wherever it was.
    BringUpModalWindows(dialog->widget.get());
    return TRUE;
}

BOOL DestroyWindow(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return FALSE;
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        if (dialog->modalLoop)
            dialog->modalLoop->quit();
        for (auto& c : dialog->controls) {
            Controls().erase(c->hwnd);
            DestroyWindowHandle(c->hwnd);
        }
        Dialogs().erase(hWnd);
        dialog->widget->hide();
        delete dialog;
    }
    DestroyWindowHandle(hWnd);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return nullptr;
    if (bRevert) {
        dialog->appendedMenu.clear();
        return nullptr;
    }
    return reinterpret_cast<HMENU>(hWnd);
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    DialogWindow* dialog = FindDialog(reinterpret_cast<HWND>(hMenu));
    if (!dialog)
        return FALSE;
    dialog->appendedMenu.push_back({uFlags, uIDNewItem, (uFlags & MF_SEPARATOR) || !lpNewItem ? "" : lpNewItem});
    return TRUE;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog || !dialog->painter || !lpPaint)
        return nullptr;
    lpPaint->hdc = reinterpret_cast<HDC>(dialog->painter);
    lpPaint->fErase = FALSE;
    GetClientRect(hWnd, &lpPaint->rcPaint);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT*)
{
    return FindDialog(hWnd) != nullptr;
}

BOOL GetClientRect(HWND hWnd, RECT* lpRect)
{
    QWidget* widget = WidgetOfWindow(hWnd);
    if (!widget || !lpRect)
        return FALSE;
    *lpRect = {0, 0, widget->width(), widget->height()};
    return TRUE;
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon)
{
    auto* painter = reinterpret_cast<QPainter*>(hDC);
    QIcon icon = IconOfHandle(hIcon);
    if (!painter || icon.isNull())
        return FALSE;
    QSize size = icon.availableSizes().value(0, QSize(32, 32));
    painter->drawPixmap(x, y, icon.pixmap(size));
    return TRUE;
}

LRESULT DefWindowProcA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return 0;
    switch (message) {
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            break;
        }
        return 0;
    case WM_CLOSE:
        // A dialog's close is its Cancel.
        dialog->Command(IDCANCEL, 0, nullptr);
        return 0;
    case WM_SETICON:
        if (wParam == ICON_BIG) {
            QIcon icon = IconOfHandle(reinterpret_cast<HICON>(lParam));
            dialog->widget->setWindowIcon(icon);
            // The first window's icon is the program's: the windows that have none of
            // their own (boxes, file dialogs, the About box, the help viewer) show it,
            // where a window manager would otherwise draw a stranger's.
            if (QApplication::windowIcon().isNull())
                QApplication::setWindowIcon(icon);
        }
        return 0;
    default:
        return 0;
    }
}
