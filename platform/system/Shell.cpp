/*
 * Opens a document with the desktop's associated program, or shows a help page in a text browser
 * window of its own. Both check the file first and report failure by return value. An opener kept
 * in shared state replaces the desktop call while one is set.
 */
#include "platform/system/Shell.h"

#include "platform/system/ModalSeam.h"
#include "platform/system/QtWindows.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include <cstring>

namespace {
std::function<bool(const std::string&)>& Opener()
{
    static std::function<bool(const std::string&)> opener;
    return opener;
}

HINSTANCE Result(UINT_PTR code)
{
    return reinterpret_cast<HINSTANCE>(code);
}
} // namespace

// An empty function brings the desktop call back.
void SetDocumentOpenerForTesting(std::function<bool(const std::string& path)> opener)
{
    Opener() = std::move(opener);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int)
{
    // Win32 callers take a value above 32 as success, so 42 passes while 2 and 31 are errors.
    constexpr UINT_PTR FileNotFound = 2, NoAssociation = 31, Done = 42;
    if (!lpFile || (lpOperation && std::strcmp(lpOperation, "open") != 0))
        return Result(NoAssociation);
    if (!QFileInfo::exists(QFile::decodeName(lpFile)))
        return Result(FileNotFound);
    bool opened = Opener() ? Opener()(lpFile) : QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(lpFile)));
    return Result(opened ? Done : NoAssociation);
}

BOOL ShowHelpWindow(HWND owner, LPCSTR lpFile, LPCSTR lpTitle)
{
    // Closing the window deletes it, which nulls this pointer, so the next call builds a new one;
    // until then the open window is reused.
    static QPointer<QTextBrowser> window;
    QString path = QFile::decodeName(lpFile ? lpFile : "");
    // A null file becomes an empty path and fails here, leaving a page already shown untouched.
    if (!QFileInfo(path).isReadable())
        return FALSE;
    if (!window) {
        window = new QTextBrowser;
        // Owned below like a dialog, but a reader may still maximise it.
        window->setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setOpenExternalLinks(true);
        window->resize(720, 640);
    }
    window->setWindowTitle(FromCodePage(lpTitle ? lpTitle : ""));
    window->setSource(QUrl::fromLocalFile(path));
    if (QWidget* ownerWidget = WidgetOfWindow(owner)) {
        SetOwner(window, ownerWidget);
        window->setWindowIcon(ownerWidget->windowIcon());
    }
    window->show();
    if (HasDisplay()) {
        window->raise();
        window->activateWindow();
    }
    return TRUE;
}
