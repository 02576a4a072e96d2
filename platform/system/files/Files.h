#pragma once
// File-system queries of the original system.
#include "platform/system/WinTypes.h"

// The original system's longest path, terminating NUL included.
constexpr DWORD MAX_PATH = 4096;

// Copies the working directory into lpBuffer. Returns its length without the NUL;
// the size needed when nBufferLength is too small; 0 when it cannot be had.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
