/*
 * Maps the shell's tray calls onto Qt tray icons, kept in one table by window and icon number.
 * Shell_NotifyIconA adds, changes or removes an entry; a click comes back through Qt's activated
 * signal, is translated to a mouse message and sent to the window. Whether there is a tray is
 * asked through TrayIsThere, so a test's override reaches the result of NIM_ADD and
 * IsTrayIconShown alike.
 */
#include "platform/system/shell/ShellTray.h"

#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/WinMessages.h"
#include "platform/system/windows/Window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace {

struct TrayIcon {
    std::unique_ptr<QSystemTrayIcon> icon;
    UINT callbackMessage = 0;
};

std::map<std::pair<HWND, UINT>, TrayIcon>& Icons()
{
    static std::map<std::pair<HWND, UINT>, TrayIcon> icons;
    return icons;
}

std::optional<bool> trayOverride;

UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONDOWN;
    // Reasons without a button of their own, such as Unknown, count as a move over the icon.
    default:
        return WM_MOUSEMOVE;
    }
}

bool TrayIsThere()
{
    return trayOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

// An icon shown before there is a tray goes into the tray that comes later, as a panel
// started after the program: on X, Qt puts it there (and back into one that goes and
// comes again); elsewhere it is shown once a tray is there, looked for now and then.
void ShowWhenThereIsATray(QSystemTrayIcon* icon)
{
    constexpr int LookAgainMs = 5000;
    if (QGuiApplication::platformName() == "xcb" || TrayIsThere()) {
        icon->show();
        return;
    }
    // The timer belongs to the icon, so a NIM_DELETE during the wait ends it too and the lambda
    // never meets a deleted icon.
    auto* lookAgain = new QTimer(icon);
    QObject::connect(lookAgain, &QTimer::timeout, icon, [icon, lookAgain] {
        if (TrayIsThere()) {
            icon->show();
            lookAgain->deleteLater();
        }
    });
    lookAgain->start(LookAgainMs);
}

// Fields without their flag keep their former value, so a NIM_MODIFY can change the tip alone.
void Apply(TrayIcon& tray, const NOTIFYICONDATAA& data)
{
    if (data.uFlags & NIF_ICON)
        tray.icon->setIcon(IconOfHandle(data.hIcon));
    // A tip that fills all 64 bytes has no NUL, so the length is bounded by the array.
    if (data.uFlags & NIF_TIP)
        tray.icon->setToolTip(FromCodePage(std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip))));
    if (data.uFlags & NIF_MESSAGE)
        tray.callbackMessage = data.uCallbackMessage;
}

} // namespace

void SetTrayAvailableForTesting(std::optional<bool> available)
{
    trayOverride = available;
}

QSystemTrayIcon* TrayIconOf(HWND hWnd, UINT uID)
{
    auto it = Icons().find({hWnd, uID});
    return it == Icons().end() ? nullptr : it->second.icon.get();
}

BOOL Shell_NotifyIconA(DWORD dwMessage, NOTIFYICONDATAA* lpData)
{
    if (!lpData)
        return FALSE;
    auto key = std::make_pair(lpData->hWnd, lpData->uID);
    auto it = Icons().find(key);
    switch (dwMessage) {
    case NIM_ADD: {
        if (it != Icons().end() || !IsWindow(lpData->hWnd))
            return FALSE;
        TrayIcon& tray = Icons()[key];
        tray.icon = std::make_unique<QSystemTrayIcon>();
        Apply(tray, *lpData);
        HWND hWnd = lpData->hWnd;
        UINT uID = lpData->uID;
        QObject::connect(tray.icon.get(), &QSystemTrayIcon::activated,
                         [hWnd, uID](QSystemTrayIcon::ActivationReason reason) {
                             // The entry is looked up at the click, not captured, so the handler
                             // holds no reference into the table. A message of 0, as when
                             // NIF_MESSAGE was never given, sends nothing.
                             auto found = Icons().find({hWnd, uID});
                             if (found != Icons().end() && found->second.callbackMessage)
                                 SendMessageA(hWnd, found->second.callbackMessage, uID,
                                              static_cast<LPARAM>(MouseMessageOf(reason)));
                         });
        ShowWhenThereIsATray(tray.icon.get());
        // After a FALSE here the entry exists all the same: a second NIM_ADD for the key fails,
        // while NIM_MODIFY and NIM_DELETE work.
        return TrayIsThere() ? TRUE : FALSE;
    }
    case NIM_MODIFY:
        if (it == Icons().end())
            return FALSE;
        Apply(it->second, *lpData);
        return TRUE;
    case NIM_DELETE:
        if (it == Icons().end())
            return FALSE;
        Icons().erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL IsTrayIconShown(HWND hWnd, UINT uID)
{
    QSystemTrayIcon* icon = TrayIconOf(hWnd, uID);
    return icon && icon->isVisible() && TrayIsThere();
}
