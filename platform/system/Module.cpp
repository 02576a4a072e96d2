/*
 * Answers Windows-style queries from the system, taking the program's path from /proc/self/exe and
 * the machine's name from gethostname.
 */
#include "platform/system/Module.h"

#include <unistd.h>

#include <cstring>

DWORD GetModuleFileNameA(HINSTANCE, LPSTR lpFilename, DWORD nSize)
{
    if (!lpFilename || nSize == 0)
        return 0;
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", lpFilename, nSize - 1);
    if (n < 0)
        return 0;
    lpFilename[n] = '\0';
    return static_cast<DWORD>(n);
}

std::string ExecutablePath()
{
    char path[4096] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize)
{
    char name[256] = {};
    if (!lpBuffer || !nSize || ::gethostname(name, sizeof name - 1) != 0)
        return FALSE;
    size_t length = std::strlen(name);
    // The terminator needs room too: "host" requires 5 and reports 4.
    if (length + 1 > *nSize)
        return FALSE;
    std::memcpy(lpBuffer, name, length + 1);
    *nSize = static_cast<DWORD>(length);
    return TRUE;
}
