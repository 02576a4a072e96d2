/*
 * Decides from the command line whether the process answers one request and ends, or opens the
 * console. The application object at the end registers the resources as it is constructed.
 * AnswerCommandLine parses the whole line before acting on it, so a bad argument near the end
 * still stops the request. When no arguments are given it returns FALSE, and InitInstance then
 * keeps control until the console closes.
 */
#include "app/CRegSrvApp.h"

#include "app/SettingsCommands.h"

#include "console/CRegSrvDlg.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/registry/Registry.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "settings/Settings.h"

#include <cstdio>
#include <string>
#include <vector>

const AFX_MSGMAP_ENTRY CRegSrvApp::messageEntries[] = {
    afx::OnCommand(ID_HELP, &CWinApp::OnHelp),
    afx::EndOfMap(),
};
// The first member links to the base class's map, where a command not found in messageEntries is
// looked up next.
const AFX_MSGMAP CRegSrvApp::messageMap = {&CWinApp::messageMap, CRegSrvApp::messageEntries};

namespace {

// Without a display nobody sees the console: say where its settings are and how
// to set it going from the hive alone.
void PrintHeadlessNote()
{
    // The setting names come from the same constants as the settings table, so the advice matches
    // what --set accepts.
    std::fprintf(stderr,
                 "%s: running without a display. The settings are the values of [HKEY_LOCAL_MACHINE\\%s] in %s.\n"
                 "%s: to start the server at start-up set \"%s\"=\"true\"; to record to files set \"%s\"=\"true\" "
                 "and \"%s\"=\"true\" (the files are \"%s\" and \"%s\", the port \"%s\"). SIGTERM closes it.\n",
                 AfxGetAppName(), SETTINGS_KEY_PATH, RegistryHivePath(HKEY_LOCAL_MACHINE).c_str(), AfxGetAppName(),
                 VALUE_AUTOSTART, VALUE_ENABLE_LOG, VALUE_ENABLE_DATA, VALUE_LOG_FILE, VALUE_DATA_FILE, VALUE_PORT);
    std::fflush(stderr);
}

// What the command line asks: the usage, the version, settings to set or show, or to
// run (no arguments).
class CommandLine : public CCommandLineInfo {
public:
    enum class Asks { Run, Help, Version, Set, Get, Settings } asks = Asks::Run;
    std::vector<std::string> operands;  // after --set or --get
    std::string refused;  // why the command line is not understood

    // Called for each argument, with bFlag set when a leading dash was taken off: --set arrives as
    // "-set" and -h as "h". The first refusal stays and later arguments are ignored. In "--get
    // port autostart" the second operand is refused, as --get takes one; --set takes as many as
    // follow.
    void ParseParam(const char* pszParam, BOOL bFlag, BOOL) override
    {
        std::string param = pszParam;
        // Run doubles as the mark of an unrecognised flag, which the first test on bFlag below
        // depends on.
        Asks flag = !bFlag                                     ? Asks::Run
                    : param == "-help" || param == "h"         ? Asks::Help
                    : param == "-version"                      ? Asks::Version
                    : param == "-set"                          ? Asks::Set
                    : param == "-get"                          ? Asks::Get
                    : param == "-settings"                     ? Asks::Settings
                                                               : Asks::Run;
        if (!refused.empty())
            return;
        if (bFlag && flag == Asks::Run)
            refused = "unknown argument: -" + param;
        else if (bFlag && asks != Asks::Run)
            refused = "one of --help, --version, --set, --get and --settings at a time";
        else if (bFlag)
            asks = flag;
        else if (asks == Asks::Set || (asks == Asks::Get && operands.empty()))
            operands.push_back(param);
        else
            refused = "unknown argument: " + param;
    }
};

// The caller picks the stream: standard output for --help, standard error after a refusal, which
// keeps the usage out of piped output.
void PrintUsage(std::FILE* out)
{
    // The first four arguments are the program's name, one for each line that shows a command; a
    // line added there needs another. The ranges are plain text, so they must be edited along with
    // the limits the settings commands check.
    std::fprintf(out,
                 "Usage: %s [--help | --version]\n"
                 "       %s --set NAME=VALUE...   write settings (at the next start they take effect);\n"
                 "                                  NAME=- reads the value from standard input, unseen\n"
                 "       %s --get NAME            print a setting's value in effect\n"
                 "       %s --settings            print every setting's value in effect, and where they are kept\n"
                 "A registration server with an operator console: clients connect over TCP and each sends one\n"
                 "registration message, which is recorded in a data file and shown in the console and a log.\n"
                 "Without arguments it runs. Its settings are the values of [HKEY_LOCAL_MACHINE\\%s] in\n"
                 "  %s\n"
                 "Settings: port (1 to 10000), autostart, enable log, enable data file (true or false),\n"
                 "  log file, data file (paths), proxy from (addresses and prefixes), message timeout\n"
                 "  (seconds, 1 to 3600), connections per client (1 to 100000), ipv6 client prefix (1 to\n"
                 "  128), durability timeout (seconds, 1 to 3600), record database (a libpq connection\n"
                 "  string), status address (HOST:PORT of the metrics, health and status page; empty: off),\n"
                 "  status token (required off loopback).\n"
                 "Environment:\n"
                 "  TAMVIKREGSRV_REGISTRY_DIR  the folder of the settings hive\n"
                 "  DISPLAY, WAYLAND_DISPLAY   without either, the console runs unseen and echoes its lines\n"
                 "Signals:\n"
                 "  SIGTERM, SIGINT, SIGHUP    close the program as its Exit button does\n"
                 "  SIGUSR1                    close and reopen the log and data files (after a rotation)\n"
                 "See TamvikRegSrv(1).\n",
                 AfxGetAppName(), AfxGetAppName(), AfxGetAppName(), AfxGetAppName(), SETTINGS_KEY_PATH,
                 RegistryHivePath(HKEY_LOCAL_MACHINE).c_str());
}

} // namespace

// Done on construction, ahead of InitInstance, which may already have to show a message by its
// resource ID.
CRegSrvApp::CRegSrvApp()
{
    RegisterProgramResources();
}

// Returns TRUE when the request is dealt with and *pExitCode holds the status; FALSE leaves
// *pExitCode untouched and means run.
BOOL CRegSrvApp::AnswerCommandLine(int* pExitCode)
{
    CommandLine arguments;
    ParseCommandLine(arguments);
    // Only the end of the line shows that no operand came. This also makes operands[0] valid for
    // --get below.
    if (arguments.refused.empty() && (arguments.asks == CommandLine::Asks::Set || arguments.asks == CommandLine::Asks::Get) &&
        arguments.operands.empty())
        arguments.refused = "--set and --get want the setting";
    if (!arguments.refused.empty()) {
        std::fprintf(stderr, "%s: %s\n", AfxGetAppName(), arguments.refused.c_str());
        PrintUsage(stderr);
        *pExitCode = 2;
        return TRUE;
    }
    // The settings commands, unlike the program, may act for a service's own user.
    if (arguments.asks != CommandLine::Asks::Run)
        ActForAServicesUser();
    switch (arguments.asks) {
    case CommandLine::Asks::Run:
        return FALSE;
    case CommandLine::Asks::Help:
        PrintUsage(stdout);
        *pExitCode = 0;
        break;
    case CommandLine::Asks::Version: {
        const unsigned* v = ProgramVersion().productVersion;
        std::printf("%s %u.%u.%u.%u\n", AfxGetAppName(), v[0], v[1], v[2], v[3]);
        *pExitCode = 0;
        break;
    }
    case CommandLine::Asks::Set: *pExitCode = SetSettings(arguments.operands); break;
    case CommandLine::Asks::Get: *pExitCode = PrintSetting(arguments.operands[0]); break;
    case CommandLine::Asks::Settings: *pExitCode = PrintSettings(); break;
    }
    std::fflush(stdout);
    return TRUE;
}

// The modal dialog is the program's whole life, so every path returns FALSE: the framework then
// skips its own message loop and goes to ExitInstance, which gives m_nExitCode, 1 after a socket
// failure and 0 otherwise.
BOOL CRegSrvApp::InitInstance()
{
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        m_nExitCode = 1;
        return FALSE;
    }
    Enable3dControlsStatic();

    CRegSrvDlg dlg;
    m_pMainWnd = &dlg;
    // Printed first because DoModal does not return until the console closes.
    if (!HasDisplay())
        PrintHeadlessNote();
    dlg.DoModal();  // -1, a console that could not be made, ends the program as a close does
    // dlg is a local: the pointer is cleared before it would dangle.
    m_pMainWnd = nullptr;
    return FALSE;
}

CRegSrvApp theApp;
