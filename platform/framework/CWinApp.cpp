/*
 * Holds the one current application object and what the rest of the framework asks of it: its main
 * window, command line, icons and help document. The constructor publishes the object through
 * theApp, and AfxGetApp and AfxGetMainWnd read it from there. The virtual methods have neutral
 * defaults that let a program go on to InitInstance and end with status 0. SetCommandLine must
 * come before ParseCommandLine, which otherwise finds no parameters.
 */
#include "platform/framework/CWinApp.h"

#include <unistd.h>

#include "platform/framework/CWnd.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/Module.h"
#include "platform/system/shell/Shell.h"

namespace {

CWinApp* theApp = nullptr;

} // namespace

CWinApp::CWinApp(const char* lpszAppName)
{
    theApp = this;
    // The main window is looked up at each call of the function, so m_pMainWnd may be set long
    // after construction.
    AfxRegisterApplication(lpszAppName, [] {
        CWnd* main = AfxGetMainWnd();
        return main ? main->GetSafeHwnd() : nullptr;
    });
    m_strAppName = AfxGetAppName();
    // Points into m_strAppName's own buffer, so that string must not change while the name is in
    // use.
    m_pszAppName = m_strAppName;
}

CWinApp::~CWinApp()
{
    // An application constructed later has taken over theApp, and its registration must stay.
    if (theApp != this)
        return;
    theApp = nullptr;
    AfxRegisterApplication(nullptr, nullptr);
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

BOOL CWinApp::AnswerCommandLine(int*)
{
    return FALSE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

void CWinApp::SetCommandLine(int argc, char** argv)
{
    // Only the pointer is kept, so argv must stay valid until the command line has been parsed.
    m_argc = argc;
    m_argv = argv;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo)
{
    // Starts at 1 to pass over the program's name. One dash is removed, so "--x" arrives as the
    // flag "-x" and a lone "-" as an empty flag.
    for (int k = 1; k < m_argc; ++k) {
        const char* param = m_argv[k];
        bool flag = param[0] == '-';
        rCmdInfo.ParseParam(flag ? param + 1 : param, flag, k + 1 == m_argc);
    }
}

void CCommandLineInfo::ParseParam(const char*, BOOL, BOOL) {}

CString HelpDocumentFor(const char* executablePath, const char* appName)
{
    // Beside the executable in a build tree; in the data folder of an installation.
    CString executable = executablePath;
    // For "/opt/bin/tool" the last slash is at 8, so Left(9) keeps "/opt/bin/". Without a slash,
    // -1 + 1 gives an empty directory and the paths are relative.
    CString directory = executable.Left(executable.ReverseFind('/') + 1);
    CString name = CString(appName) + ".html";
    CString installed = directory + "../share/tamvikregsrv/" + name;
    // The installed document is chosen only when it exists and none lies beside the executable; if
    // neither exists, the path beside the executable is returned.
    return ::access(directory + name, F_OK) != 0 && ::access(installed, F_OK) == 0 ? installed : directory + name;
}

CString CWinApp::HelpDocumentPath() const
{
    return HelpDocumentFor(ExecutablePath().c_str(), m_pszAppName);
}

void CWinApp::OnHelp()
{
    CString document = HelpDocumentPath();
    CWnd* main = AfxGetMainWnd();
    HWND owner = main ? main->GetSafeHwnd() : nullptr;
    // ShellExecute reports success with a value above 32; anything else leads to the program's own
    // help window, and to a message box if that fails too.
    auto result = reinterpret_cast<UINT_PTR>(ShellExecuteA(owner, "open", document, nullptr, nullptr, SW_SHOW));
    // No program on this desktop opens it: the program shows it itself.
    if (result <= 32 && !ShowHelpWindow(owner, document, CString(m_pszAppName) + " Help"))
        AfxMessageBox("The help document " + document + " cannot be opened.", MB_OK | MB_ICONSTOP);
}

HICON CWinApp::LoadIcon(UINT nIDResource) const
{
    return static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(nIDResource), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
}

CWinApp* AfxGetApp()
{
    return theApp;
}

// Null without an application, and also while its main window has not been set.
CWnd* AfxGetMainWnd()
{
    return theApp ? theApp->m_pMainWnd : nullptr;
}
