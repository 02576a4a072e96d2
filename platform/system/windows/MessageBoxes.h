#pragma once
// The one seam for message boxes and file dialogs: real Qt dialogs in the program,
// scripted answers in tests, and standard error with the default answer when the
// program runs without a display.
#include "platform/system/WinTypes.h"

#include <string>
#include <utility>
#include <vector>

struct MessageBoxQuestion {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;  // MB_ buttons and icon
};

struct FileDialogQuestion {
    HWND owner;
    bool save;
    std::string initialName;
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
    int filterIndex;                                          // 1 for the first filter
    std::string defaultExtension;
    DWORD flags;                                              // OFN_ flags
};

struct FileDialogAnswer {
    bool accepted;
    std::string path;
};

class ModalResponder {
public:
    virtual int AnswerMessageBox(const MessageBoxQuestion& question) = 0;
    virtual FileDialogAnswer AnswerFileDialog(const FileDialogQuestion& question) = 0;

protected:
    ~ModalResponder() = default;
};

// A message box: asked of the seam, owned by hWnd and modal for it; the button chosen.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Null puts the default back: Qt dialogs, or standard error without a display.
void SetModalResponder(ModalResponder* responder);
// Whether a person can see the program's windows.
bool HasDisplay();
// Whether message boxes are put before someone (a person, or a test's responder)
// rather than written to standard error.
bool MessageBoxesAreShown();

int AskMessageBox(const MessageBoxQuestion& question);
FileDialogAnswer AskFileDialog(const FileDialogQuestion& question);

// The answer a message box gives when nobody is there to press a button.
int DefaultMessageBoxAnswer(UINT type);

// The program was told to stop (a signal: a logout, a service manager): every box, file
// dialog and modal dialog up, but the main window, closes with its default answer, and
// every one asked from now on is answered so at once, its text on standard error, so
// that the closing never waits for a person who may not be there.
void AnswerEveryBoxUnseen(HWND mainWindow);
