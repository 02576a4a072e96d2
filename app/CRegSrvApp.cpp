#include "app/CRegSrvApp.h"

#include "console/CRegSrvDlg.h"
#include "platform/system/ModalSeam.h"
#include "platform/system/Registry.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "settings/Settings.h"

#include <cstdio>
#include <string>

const AFX_MSGMAP_ENTRY CRegSrvApp::messageEntries[] = {
    afx::OnCommand(ID_HELP, &CWinApp::OnHelp),
    afx::EndOfMap(),
};
const AFX_MSGMAP CRegSrvApp::messageMap = {&CWinApp::messageMap, CRegSrvApp::messageEntries};

namespace {

// Without a display nobody sees the console: say where its settings are and how
// to set it going from the hive alone.
void PrintHeadlessNote()
{
    std::fprintf(stderr,
                 "%s: running without a display. The settings are the values of [HKEY_LOCAL_MACHINE\\%s] in %s.\n"
                 "%s: to start the server at start-up set \"%s\"=\"true\"; to record to files set \"%s\"=\"true\" "
                 "and \"%s\"=\"true\" (the files are \"%s\" and \"%s\", the port \"%s\"). SIGTERM closes it.\n",
                 AfxGetAppName(), SETTINGS_KEY_PATH, RegistryHivePath(HKEY_LOCAL_MACHINE).c_str(), AfxGetAppName(),
                 VALUE_AUTOSTART, VALUE_ENABLE_LOG, VALUE_ENABLE_DATA, VALUE_LOG_FILE, VALUE_DATA_FILE, VALUE_PORT);
    std::fflush(stderr);
}

// The arguments a Linux user tries first; the program itself takes none.
class CommandLine : public CCommandLineInfo {
public:
    bool help = false;
    bool version = false;
    std::string refused;  // the first argument not understood

    void ParseParam(const char* pszParam, BOOL bFlag, BOOL) override
    {
        std::string param = pszParam;
        if (bFlag && (param == "-help" || param == "h"))
            help = true;
        else if (bFlag && param == "-version")
            version = true;
        else if (refused.empty())
            refused = bFlag ? "-" + param : param;
    }
};

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [--help | --version]\n"
                 "A registration server with an operator console: clients connect over TCP and each sends one\n"
                 "registration message, which is recorded in a data file and shown in the console and a log.\n"
                 "It takes no arguments; its settings are the values of [HKEY_LOCAL_MACHINE\\%s] in\n"
                 "  %s\n"
                 "Environment:\n"
                 "  TAMVIKREGSRV_REGISTRY_DIR  the folder of the settings hive\n"
                 "  DISPLAY, WAYLAND_DISPLAY   without either, the console runs unseen and echoes its lines\n"
                 "Signals:\n"
                 "  SIGTERM, SIGINT, SIGHUP    close the program as its Exit button does\n"
                 "  SIGUSR1                    close and reopen the log and data files (after a rotation)\n"
                 "See TamvikRegSrv(1).\n",
                 AfxGetAppName(), SETTINGS_KEY_PATH, RegistryHivePath(HKEY_LOCAL_MACHINE).c_str());
}

} // namespace

CRegSrvApp::CRegSrvApp()
{
    RegisterProgramResources();
}

BOOL CRegSrvApp::InitInstance()
{
    CommandLine arguments;
    ParseCommandLine(arguments);
    if (!arguments.refused.empty()) {
        std::fprintf(stderr, "%s: unknown argument: %s\n", AfxGetAppName(), arguments.refused.c_str());
        PrintUsage(stderr);
        m_nExitCode = 2;
        return FALSE;
    }
    if (arguments.help) {
        PrintUsage(stdout);
        return FALSE;
    }
    if (arguments.version) {
        const unsigned* v = ProgramVersion().productVersion;
        std::printf("%s %u.%u.%u.%u\n", AfxGetAppName(), v[0], v[1], v[2], v[3]);
        return FALSE;
    }
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        m_nExitCode = 1;
        return FALSE;
    }
    Enable3dControlsStatic();

    CRegSrvDlg dlg;
    m_pMainWnd = &dlg;
    if (!HasDisplay())
        PrintHeadlessNote();
    dlg.DoModal();  // -1, a console that could not be made, ends the program as a close does
    m_pMainWnd = nullptr;
    return FALSE;
}

CRegSrvApp theApp;
