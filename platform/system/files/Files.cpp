/*
 * Fetches the working directory into a local buffer first, so a too-small caller's buffer stays
 * untouched.
 */
#include "platform/system/files/Files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    char path[PATH_MAX];
    if (!::getcwd(path, sizeof path))
        return 0;
    DWORD length = static_cast<DWORD>(std::strlen(path));
    // For /tmp, a size of 4 returns 5, while 5 copies and returns 4.
    if (!lpBuffer || nBufferLength <= length)
        return length + 1;
    std::memcpy(lpBuffer, path, length + 1);
    return length;
}
