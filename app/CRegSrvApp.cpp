#include "app/CRegSrvApp.h"

#include "console/CRegSrvDlg.h"
#include "platform/system/ModalSeam.h"
#include "platform/system/Registry.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "settings/Settings.h"

#include <cstdio>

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

} // namespace

CRegSrvApp::CRegSrvApp()
{
    RegisterProgramResources();
}

BOOL CRegSrvApp::InitInstance()
{
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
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
