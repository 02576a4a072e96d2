#include "platform/system/Module.h"

#include <unistd.h>

DWORD GetModuleFileNameA(HINSTANCE, LPSTR lpFilename, DWORD nSize)
{
    if (!lpFilename || nSize == 0)
        return 0;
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
