#include "settings/Settings.h"

#include "platform/system/files/Files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

UINT PortFromText(const CString& text)
{
    // atoi's reading (blanks, a sign, digits up to the first other character), with
    // a number beyond 32 bits held at the nearest end rather than left undefined.
    long value = std::strtol(text.IsEmpty() ? DEFAULT_PORT_TEXT : text.GetString(), nullptr, 10);
    value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
    // The signed number's 32 bits: -5 gives 4294967291.
    return static_cast<UINT>(static_cast<std::int32_t>(value));
}

bool CountFromText(const CString& text, UINT least, UINT most, UINT& value)
{
    const char* p = text.GetString();
    while (*p == ' ' || *p == '\t')
        ++p;
    unsigned long long n = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && n <= most)
        n = n * 10 + static_cast<unsigned>(*p++ - '0');
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p == digits || *p != '\0' || n < least || n > most)
        return false;
    value = static_cast<UINT>(n);
    return true;
}

CString PortText(UINT port)
{
    CString text;
    text.Format("%d", static_cast<int>(port));
    return text;
}

BOOL SwitchFromText(const CString& text)
{
    return text.CompareNoCase("true") == 0;
}

const char* SwitchText(BOOL on)
{
    return on ? "true" : "false";
}

CString PathFromText(const CString& text, const CString& directory, const char* fileName)
{
    if (!text.IsEmpty())
        return text;
    // A folder that ends in its separator already (the root) gets no second one: a path
    // that begins with two is left to each system to read as it likes.
    bool separated = !directory.IsEmpty() && directory[directory.GetLength() - 1] == '/';
    return directory + (separated ? "" : "/") + fileName;
}

CString WorkingDirectory()
{
    char directory[MAX_PATH] = {};
    if (GetCurrentDirectoryA(MAX_PATH, directory) >= MAX_PATH)
        directory[0] = '\0';
    return directory;
}
