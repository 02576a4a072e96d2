#pragma once
// The running program's own file.
#include "platform/system/WinTypes.h"

#include <string>

// The executable's full path; its length, 0 when it cannot be had.
DWORD GetModuleFileNameA(HINSTANCE hModule, LPSTR lpFilename, DWORD nSize);
// The same, as text: empty when it cannot be had.
std::string ExecutablePath();
