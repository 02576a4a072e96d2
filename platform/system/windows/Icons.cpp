/*
 * Icon resource ids map to file paths, and every id and size asked for together gets one number as
 * its handle. A handle holds no image: IconOfHandle looks up the id and size behind it and goes to
 * the file then. The tables live inside functions, so an icon can be registered while other
 * globals are still being constructed. Nothing is ever removed from them, so a handle stays good
 * until the program ends.
 */
#include "platform/system/windows/Icons.h"

#include "platform/system/windows/CodePage.h"

#include <QIcon>
#include <QPixmap>

#include <map>
#include <string>

namespace {

std::map<UINT, std::string>& IconPaths()
{
    static std::map<UINT, std::string> paths;
    return paths;
}

struct LoadedIcon {
    UINT id;
    int size;
};

std::map<std::pair<UINT, int>, UINT_PTR>& HandlesByIcon()
{
    static std::map<std::pair<UINT, int>, UINT_PTR> handles;
    return handles;
}

std::map<UINT_PTR, LoadedIcon>& IconsByHandle()
{
    static std::map<UINT_PTR, LoadedIcon> icons;
    return icons;
}

UINT_PTR nextIconHandle = 0x2000;

} // namespace

void RegisterIconResource(UINT id, const char* path)
{
    IconPaths()[id] = path;
}

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT)
{
    // The name carries a number, as MAKEINTRESOURCEA makes it, and is never read as text.
    UINT id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    if (type != IMAGE_ICON || !IconPaths().count(id))
        return nullptr;
    // Icons are square and the width decides: 0 by 16 gives 16, 0 by 0 gives 32.
    int size = cx > 0 ? cx : cy > 0 ? cy : GetSystemMetrics(SM_CXICON);
    auto key = std::make_pair(id, size);
    auto it = HandlesByIcon().find(key);
    if (it != HandlesByIcon().end())
        return reinterpret_cast<HANDLE>(it->second);
    UINT_PTR handle = nextIconHandle++;
    HandlesByIcon()[key] = handle;
    IconsByHandle()[handle] = {id, size};
    return reinterpret_cast<HANDLE>(handle);
}

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

QPixmap IconPixmap(UINT id, int size)
{
    auto it = IconPaths().find(id);
    return it == IconPaths().end() ? QPixmap() : QIcon(FromCodePage(it->second)).pixmap(size, size);
}

QIcon IconOfHandle(HICON hIcon)
{
    auto it = IconsByHandle().find(reinterpret_cast<UINT_PTR>(hIcon));
    if (it == IconsByHandle().end())
        return QIcon();
    // Every size the resource has, the one asked for first: a tray or title bar larger
    // than that size (a scale of 2) then draws the larger image, not a blurred one.
    QIcon icon(IconPixmap(it->second.id, it->second.size));
    // A handle of size 16 adds 32; one of 48 adds both.
    for (int size : {16, 32})
        if (size != it->second.size)
            icon.addPixmap(IconPixmap(it->second.id, size));
    return icon;
}
