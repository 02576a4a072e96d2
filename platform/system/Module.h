#pragma once
// The running program's own file, and the machine it runs on.
#include "platform/system/WinTypes.h"

#include <string>

// The executable's full path; its length, 0 when it cannot be had.
DWORD GetModuleFileNameA(HINSTANCE hModule, LPSTR lpFilename, DWORD nSize);
// The same, as text: empty when it cannot be had.
std::string ExecutablePath();

// The machine's name; FALSE when it cannot be had. *nSize: the buffer's size on entry,
// the name's length on success.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
