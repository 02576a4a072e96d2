#pragma once
// The running program's own file.
#include "platform/system/WinTypes.h"

// The executable's full path; its length, 0 when it cannot be had.
DWORD GetModuleFileNameA(HINSTANCE hModule, LPSTR lpFilename, DWORD nSize);
