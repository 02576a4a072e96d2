#pragma once
// Opening documents with the desktop's program for them.
#include "platform/system/WinTypes.h"

#include <functional>
#include <string>

// Opens the file for lpOperation "open"; a result above 32 means it was handed on.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        int nShowCmd);

// Shows an HTML document in a window of the program's own, above the owner; for a
// desktop that has no program for it. FALSE when the document cannot be read.
BOOL ShowHelpWindow(HWND owner, LPCSTR lpFile, LPCSTR lpTitle);

// Tests watch what would be opened instead of starting a program; null undoes it.
void SetDocumentOpenerForTesting(std::function<bool(const std::string& path)> opener);
