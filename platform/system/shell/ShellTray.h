#pragma once
// Icons in the desktop's notification area (the tray).
#include "platform/system/WinTypes.h"

#include <optional>

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The record of one tray icon, with the fields of the shell's first version.
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];
};

// Pressing a mouse button on the icon sends uCallbackMessage to hWnd with uID and
// the mouse message (WM_LBUTTONDOWN, WM_RBUTTONDOWN, ...). Where the desktop has no
// tray yet NIM_ADD says FALSE, yet keeps the icon, and shows it once a tray is there.
BOOL Shell_NotifyIconA(DWORD dwMessage, NOTIFYICONDATAA* lpData);
// Whether the window's icon is in a tray now.
BOOL IsTrayIconShown(HWND hWnd, UINT uID);

// For the layer's Qt side and the tests.
class QSystemTrayIcon;
// The tray icon a window added; null when it has none.
QSystemTrayIcon* TrayIconOf(HWND hWnd, UINT uID);
// Tells the layer whether the desktop has a tray; nullopt asks the desktop.
void SetTrayAvailableForTesting(std::optional<bool> available);
