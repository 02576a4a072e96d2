#pragma once
// The application object: one per program, with its name, its main window and
// its message map for commands no window handled.
#include "platform/framework/AfxMessages.h"
#include "platform/framework/AfxRes.h"
#include "platform/framework/CCmdTarget.h"
#include "platform/framework/CString.h"
#include "platform/system/ProcessState.h"
#include "platform/system/windows/WinUser.h"

class CWnd;

// What the command line holds, one parameter at a time: a flag is a parameter that
// begins with '-', given without that first '-'.
class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const char* pszParam, BOOL bFlag, BOOL bLast);
};

class CWinApp : public CCmdTarget {
public:
    // Without a name, the application is named after its executable, less any extension.
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // A command line the program answers without any window (its usage, its version,
    // its settings): answered here, before the window system starts, and the program
    // then ends with *pExitCode. FALSE to go on to InitInstance.
    virtual BOOL AnswerCommandLine(int* pExitCode);
    // FALSE ends the program once it returns.
    virtual BOOL InitInstance();
    // The program's exit status, asked for once InitInstance has returned.
    virtual int ExitInstance();
    // Hands every parameter of the command line, in order, to rCmdInfo.
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);
    // The entry point's arguments, for ParseCommandLine.
    void SetCommandLine(int argc, char** argv);
    // The three-dimensional look of controls: every desktop since has it already.
    BOOL Enable3dControlsStatic() { return TRUE; }
    // The help command: opens the help document named like the executable, beside it
    // or, installed, in ../share/tamvikregsrv/ from it.
    void OnHelp();
    CString HelpDocumentPath() const;

    // An icon resource at the large icon size of this layer's desktop.
    HICON LoadIcon(UINT nIDResource) const;

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;

private:
    // Every window, timer, socket and hive of the process: made with the application
    // object and gone with it, in the order ProcessState gives.
    ProcessState m_processState;
    CString m_strAppName;
    int m_argc = 0;
    char** m_argv = nullptr;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The help document of an application: APPNAME.html beside the executable, or in
// ../share/tamvikregsrv/ from it when installed and not beside it.
CString HelpDocumentFor(const char* executablePath, const char* appName);
