#pragma once
// Where the platform's windows meet Qt: for the platform itself and for tests that
// drive the windows as a person would. The system's classes never include it.
#include "platform/system/WinTypes.h"

#include <QString>
#include <string>

class QWidget;

// The widget that shows the window or control; null for a window without one.
QWidget* WidgetOfWindow(HWND hWnd);
// The handle of the control or dialog a widget shows; null when none.
HWND WindowOfWidget(const QWidget* widget);
// Makes window owned by owner: kept above it and minimised with it. It becomes a
// dialog-type window, the kind Qt tells the window manager the owner of, with no
// minimise of its own.
void SetOwner(QWidget* window, QWidget* owner);
class QDialog;
// Runs a box or file dialog until it is answered, its result: owned by owner and
// modal for it alone, which the caller disables (the tray and every other window still
// answer); with no owner, modal for the application.
int ExecModalFor(QDialog* dialog, QWidget* owner);
// The modal window up over owner (a box, a dialog, or any owned window while the owner
// is disabled), or null.
QWidget* ModalWindowOf(QWidget* owner);
// Shows, raises and activates the owner's modal window, and that one's, on top.
void BringUpModalWindows(QWidget* owner);

// The program's text and Qt's: the single-byte code page is UTF-8. A byte that is not
// valid UTF-8 shows as a replacement character; the bytes themselves stay where they
// are kept (a control keeps what was written to it).
inline QString FromCodePage(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ToCodePage(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The program runs where nobody can see a window: the layer keeps every window's
// state but never refreshes or renders a widget. Tests on the offscreen platform
// leave it off, since they look at the widgets.
void StopRenderingWindows();

// The key tracker behind GetKeyState; the layer installs it with its first window.
void EnsureKeyStateTracking();

class QIcon;
class QPixmap;
// An icon resource drawn at the size asked for; empty when there is no such icon.
QPixmap IconPixmap(UINT id, int size);
// What an icon handle from LoadImageA shows.
QIcon IconOfHandle(HICON hIcon);

#include <optional>
class QSystemTrayIcon;
// The tray icon a window added; null when it has none.
QSystemTrayIcon* TrayIconOf(HWND hWnd, UINT uID);
// Tells the layer whether the desktop has a tray; nullopt asks the desktop.
void SetTrayAvailableForTesting(std::optional<bool> available);
