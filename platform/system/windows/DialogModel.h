#pragma once
// The dialogs and controls of the layer, as the layer keeps them: each control keeps
// its state (text, check, enabled, visible) here and answers from it at once; the
// widgets are brought up to date when the loop is idle, and not at all while nobody
// can see the window, so a refresh per event line costs almost nothing. The window
// layer's files use it, and the entry point, which turns drawing off where there is no
// display; the program's classes see the functions of WinUser.h.
#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogWidget.h"
#include "platform/system/windows/WinUser.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Whether windows are drawn at all (not where nobody can see them).
bool WindowsAreRendered();

enum class ControlKind { Edit, MultiLineEdit, PushButton, CheckBox, GroupBox, Label, Icon };

class Control final : public WindowReceiver {
public:
    HWND hwnd = nullptr;
    DialogWindow* dialog = nullptr;
    int id = 0;
    ControlKind kind = ControlKind::Label;
    DWORD style = 0;
    std::string text;
    int check = 0;
    bool enabled = true;
    bool visible = true;
    QPointer<QWidget> widget;
    bool dirty = false;

    LRESULT ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Changed();
    void Flush();
};

struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::string text;
};

class DialogWindow {
public:
    HWND hwnd = nullptr;
    bool minimizeBox = false;
    std::vector<MenuItem> appendedMenu;
    QPainter* painter = nullptr;  // while WM_PAINT is being handled
    std::unique_ptr<DialogWidget> widget;
    std::vector<std::unique_ptr<Control>> controls;
    bool flushScheduled = false;
    QElapsedTimer lastFlush;
    bool minimized = false;  // as the window's last WM_SIZE said
    QEventLoop* modalLoop = nullptr;
    QPointer<QWidget> focusWhileDisabled;  // the control to focus again when it is enabled
    int modalResult = 0;

    // At most one refresh per RefreshIntervalMs: faster than anyone reads, and
    // never what limits how many lines a second the window takes.
    static constexpr qint64 RefreshIntervalMs = 40;

    bool Seen() const { return WindowsAreRendered() && widget->isVisible() && !minimized; }

    void SetMinimized(bool now)
    {
        if (now == minimized)
            return;
        minimized = now;
        QSize size = now ? QSize(0, 0) : widget->size();
        SendMessageA(hwnd, WM_SIZE, now ? SIZE_MINIMIZED : SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(size.width()), static_cast<WORD>(size.height())));
        if (!now)
            Flush();
    }

    void ScheduleFlush()
    {
        if (flushScheduled || !Seen())
            return;  // a window nobody sees is brought up to date when it is shown
        flushScheduled = true;
        qint64 wait = lastFlush.isValid() ? std::max<qint64>(0, RefreshIntervalMs - lastFlush.elapsed()) : 0;
        QTimer::singleShot(static_cast<int>(wait), widget.get(), [this] { Flush(); });
    }
    void Flush()
    {
        flushScheduled = false;
        if (!Seen())
            return;
        lastFlush.start();
        for (auto& c : controls)
            if (c->dirty)
                c->Flush();
    }
    Control* FindControl(int id) const
    {
        for (auto& c : controls)
            if (c->id == id)
                return c.get();
        return nullptr;
    }
    void Command(int id, WORD code, HWND control)
    {
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
    }
};

// Every dialog and control by its handle.
std::unordered_map<HWND, DialogWindow*>& Dialogs();
std::unordered_map<HWND, Control*>& Controls();
DialogWindow* FindDialog(HWND hWnd);
Control* FindControl(HWND hWnd);
// The text of a control as shown: "&x" shows x underlined, "&&" one ampersand.
QString ShownText(const std::string& text, bool prefix);
// The widget that shows the window or control; null for a window without one.
QWidget* WidgetOfWindow(HWND hWnd);
// The handle of the control or dialog a widget shows; null when none.
HWND WindowOfWidget(const QWidget* widget);
// The program runs where nobody can see a window: the layer keeps every window's
// state but never refreshes or renders a widget. Tests on the offscreen platform
// leave it off, since they look at the widgets.
void StopRenderingWindows();
