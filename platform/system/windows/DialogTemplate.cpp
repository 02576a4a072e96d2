/*
 * Keeps dialog templates and strings in two process-wide tables by number, where registering a
 * number again replaces its entry and a lookup finds only what was registered before.
 */
#include "platform/system/windows/DialogTemplate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {
std::map<UINT, const DialogTemplate*>& Templates()
{
    // Made on first use, so a registration during static initialization finds the table ready
    // whatever the order of the source files.
    static std::map<UINT, const DialogTemplate*> templates;
    return templates;
}

std::map<UINT, std::string>& Strings()
{
    static std::map<UINT, std::string> strings;
    return strings;
}
} // namespace

void RegisterDialogTemplate(const DialogTemplate& dialogTemplate)
{
    // Only the address is kept, so the template must outlive its lookups; RegisterString copies
    // its text.
    Templates()[dialogTemplate.id] = &dialogTemplate;
}

const DialogTemplate* FindDialogTemplate(UINT id)
{
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}

void RegisterString(UINT id, const char* text)
{
    Strings()[id] = text;
}

int LoadStringA(UINT id, char* lpBuffer, int cchBufferMax)
{
    auto it = Strings().find(id);
    if (it == Strings().end() || cchBufferMax <= 0) {
        if (lpBuffer && cchBufferMax > 0)
            lpBuffer[0] = '\0';
        return 0;
    }
    // One byte is left for the null: a 10-byte string in a buffer of 8 gives 7 bytes and returns
    // 7.
    int length = std::min(static_cast<int>(it->second.size()), cchBufferMax - 1);
    std::memcpy(lpBuffer, it->second.data(), static_cast<size_t>(length));
    lpBuffer[length] = '\0';
    return length;
}
