/*
 * Holds one name and one owner callback for the whole process and builds message boxes from them.
 * Registering replaces both at once. A box asked for by string id is first turned into text, then
 * takes the same path as any other: pick the icon, ask the callback for the owner, show it under
 * the application's name.
 */
#include "platform/framework/AfxMessages.h"

#include "platform/system/windows/DialogTemplate.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/Module.h"

namespace {

struct Application {
    CString name;
    HWND (*ownerOfBoxes)() = nullptr;
};

// Made at the first call, so registering works even from the constructor of a global object.
Application& Registered()
{
    static Application application;
    return application;
}

// The executable's file name without its directory and extension.
CString ExecutableName()
{
    CString name = ExecutablePath().c_str();
    name = name.Mid(name.ReverseFind('/') + 1);
    int dot = name.ReverseFind('.');
    // A dot in first place starts no extension: "server.bin" gives "server", while ".server" and
    // "server" stay whole.
    return dot > 0 ? name.Left(dot) : name;
}

} // namespace

void AfxRegisterApplication(const char* appName, HWND (*ownerOfBoxes)())
{
    Registered().name = appName ? CString(appName) : ExecutableName();
    Registered().ownerOfBoxes = ownerOfBoxes;
}

const char* AfxGetAppName()
{
    Application& application = Registered();
    if (application.name.IsEmpty())
        application.name = ExecutableName();
    // The pointer is into the registered name, so it holds only until the next registration.
    return application.name;
}

int AfxMessageBox(const char* lpszText, UINT nType, UINT)
{
    if ((nType & MB_ICONMASK) == 0 && (nType & MB_TYPEMASK) == MB_OK)
        nType |= MB_ICONEXCLAMATION;
    HWND owner = Registered().ownerOfBoxes ? Registered().ownerOfBoxes() : nullptr;
    return MessageBoxA(owner, lpszText, AfxGetAppName(), nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp)
{
    char text[1024];
    LoadStringA(nIDPrompt, text, sizeof text);
    return AfxMessageBox(text, nType, nIDHelp);
}

CString AfxFormatString2(const char* lpszPattern, const char* lpsz1, const char* lpsz2)
{
    CString text = lpszPattern;
    text.Replace("%1", lpsz1);
    text.Replace("%2", lpsz2);
    return text;
}
