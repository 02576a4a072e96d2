#pragma once
// Icons from the program's resources, and the sizes this layer draws them at.
#include "platform/system/WinTypes.h"

constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

inline LPCSTR MAKEINTRESOURCEA(UINT id)
{
    return reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(id));
}

// An icon resource: an .ico file holding its images, by path (":/..." for one built in).
void RegisterIconResource(UINT id, const char* path);
// The icon at the size asked for; the same handle for the same icon and size.
HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
int GetSystemMetrics(int nIndex);

// For the layer's Qt side and the tests: what an icon shows.
class QIcon;
class QPixmap;
// An icon resource drawn at the size asked for; empty when there is no such icon.
QPixmap IconPixmap(UINT id, int size);
// What an icon handle from LoadImageA shows.
QIcon IconOfHandle(HICON hIcon);
