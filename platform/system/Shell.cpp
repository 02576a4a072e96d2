#include "platform/system/Shell.h"

#include "platform/system/QtWindows.h"

#include <QDesktopServices>
#include <QFileInfo>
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

void SetDocumentOpenerForTesting(std::function<bool(const std::string& path)> opener)
{
    Opener() = std::move(opener);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int)
{
    constexpr UINT_PTR FileNotFound = 2, NoAssociation = 31, Done = 42;
    if (!lpFile || (lpOperation && std::strcmp(lpOperation, "open") != 0))
        return Result(NoAssociation);
    if (!QFileInfo::exists(FromSingleByte(lpFile)))
        return Result(FileNotFound);
    bool opened = Opener() ? Opener()(lpFile) : QDesktopServices::openUrl(QUrl::fromLocalFile(FromSingleByte(lpFile)));
    return Result(opened ? Done : NoAssociation);
}
