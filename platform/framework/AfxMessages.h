#pragma once
// The application's name and its message boxes. They sit below the application object
// so that any file of the framework can report a failure without knowing it: the
// application object registers its name and the owner of its boxes here.
#include "platform/framework/CString.h"
#include "platform/system/windows/WinUser.h"

// Called by the application object when it is made and, with nulls, when it goes.
// Without a name the application is named after its executable, less any extension.
// ownerOfBoxes gives the window a box is owned by (the main window), or null.
void AfxRegisterApplication(const char* appName, HWND (*ownerOfBoxes)());

// The application's name: the caption of every message box.
const char* AfxGetAppName();

// A message box captioned with the application name, owned by the main window; an
// OK box without an icon gets the exclamation icon.
int AfxMessageBox(const char* lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = 0);
// The pattern with %1 and %2 replaced.
CString AfxFormatString2(const char* lpszPattern, const char* lpsz1, const char* lpsz2);
