/*
 * Runs the server's window: it turns clicks, timers and socket messages into starting and stopping
 * the listener, writing the log and data files, and showing state in the tray. OnInitDialog loads
 * the settings, opens the files that are switched on and only then may start the server. Lines and
 * records reach DefWindowProc as window messages, and the value returned there tells the sender
 * whether each was taken. Counters kept along the way feed StatusLine, which goes to the service
 * manager when it changes. Both ways of closing run ShutDown before the dialog ends.
 */
#include "console/CRegSrvDlg.h"

#include "console/ScreenReaderNames.h"

#include "app/CAboutDlg.h"
#include "platform/framework/CFileDialog.h"
#include "platform/framework/CPaintDC.h"
#include "platform/framework/CWinApp.h"
#include "platform/framework/DataExchange.h"
#include "platform/framework/ExceptionReports.h"
#include "platform/framework/FileFailureReports.h"
#include "platform/system/Module.h"
#include "platform/system/windows/DialogTemplate.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/Keyboard.h"
#include "platform/system/shell/ServiceManager.h"
#include "platform/system/windows/Timers.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/sockets/Sockets.h"
#include "platform/system/shell/StandardOutputEcho.h"
#include "res/resource.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"
#include "settings/Settings.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Whether the server runs: false at program start, read and written by OnStartStop alone.
bool serverRunning = false;

constexpr UINT TRAY_ICON_ID = 131;
constexpr const char* TIP_INITIAL = "Tamvik Registration Server";
constexpr const char* TIP_ACTIVE = "Tamvik Registration Server: Active";
constexpr const char* TIP_INACTIVE = "Tamvik Registration Server: Inactive";

// The service manager's status line is looked at once a second, and sent when it changed.
constexpr UINT_PTR STATUS_TIMER_ID = 1;
constexpr UINT STATUS_INTERVAL_MS = 1000;

} // namespace

// The entry from EndOfMap ends the table, so new handlers go above it. The server's own messages
// are not listed: DefWindowProc picks them out, because their results have to go back to the
// sender.
const AFX_MSGMAP_ENTRY CRegSrvDlg::messageEntries[] = {
    afx::OnWmSysCommand(&CRegSrvDlg::OnSysCommand),
    afx::OnWmPaint(&CRegSrvDlg::OnPaint),
    afx::OnWmQueryDragIcon(&CRegSrvDlg::OnQueryDragIcon),
    afx::OnBnClicked(IDC_START_STOP, &CRegSrvDlg::OnStartStop),
    afx::OnBnClicked(IDC_LOG_BROWSE, &CRegSrvDlg::OnBrowseLog),
    afx::OnBnClicked(IDC_EXIT, &CRegSrvDlg::OnExit),
    afx::OnBnClicked(IDC_LOG_ENABLE, &CRegSrvDlg::OnLogEnable),
    afx::OnBnClicked(IDC_AUTOSTART, &CRegSrvDlg::OnAutoStart),
    afx::OnBnClicked(IDC_DATA_ENABLE, &CRegSrvDlg::OnDataEnable),
    afx::OnBnClicked(IDC_DATA_BROWSE, &CRegSrvDlg::OnBrowseData),
    afx::OnWmSize(&CRegSrvDlg::OnSize),
    afx::OnBnClicked(IDC_CLEAR, &CRegSrvDlg::OnClear),
    afx::EndOfMap(),
};
// Names CDialog's map as the next to search, so a message without an entry above still finds the
// base class's handler.
const AFX_MSGMAP CRegSrvDlg::messageMap = {&CDialog::messageMap, CRegSrvDlg::messageEntries};

// These are only starting values; the settings replace them in OnInitDialog. The icon stays null
// when there is no application object to load it from.
CRegSrvDlg::CRegSrvDlg(CWnd* pParent)
    : CDialog(IDD_REGSRV_DIALOG, pParent),
      m_nPort(0),
      m_bLogEnable(FALSE),
      m_bAutoStart(FALSE),
      m_bDataEnable(FALSE),
      m_hIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr),
      m_regKey(HKEY_CURRENT_USER),
      m_nid{},
      m_bLogFileOpen(false),
      m_bDataFileOpen(false),
      m_bLastStartFailed(false),
      m_nRecordsTaken(0),
      m_nLinesFailed(0),
      m_bDatabaseRefused(false)
{
}

CRegSrvDlg::~CRegSrvDlg() = default;

// Serves both directions: UpdateData(TRUE) copies the controls into the members, UpdateData(FALSE)
// the members into the controls. A handler that changes a member must therefore call
// UpdateData(FALSE) for the change to be seen.
void CRegSrvDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PORT, m_nPort);
    // The range check directly follows the transfer of the field it checks. A port of 0 or 10001
    // makes UpdateData(TRUE) fail here, before the paths and switches below are read, so those
    // members keep their earlier values.
    DDV_MinMaxUInt(pDX, m_nPort, 1, 10000);
    DDX_Text(pDX, IDC_LOG_VIEW, m_strLogText);
    DDX_Text(pDX, IDC_LOG_PATH, m_strLogPath);
    DDX_Check(pDX, IDC_LOG_ENABLE, m_bLogEnable);
    DDX_Text(pDX, IDC_DATA_PATH, m_strDataPath);
    DDX_Check(pDX, IDC_AUTOSTART, m_bAutoStart);
    DDX_Check(pDX, IDC_DATA_ENABLE, m_bDataEnable);
}

BOOL CRegSrvDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // FALSE asks for this window's own copy of the system menu, which may be changed. The buffer
    // starts zeroed, so if the text cannot be loaded neither the separator nor the item is added.
    // Choosing the item arrives in OnSysCommand.
    if (HMENU sysMenu = GetSystemMenu(m_hWnd, FALSE)) {
        char aboutText[256] = {};
        LoadStringA(IDS_ABOUTBOX, aboutText, sizeof aboutText);
        if (aboutText[0]) {
            AppendMenuA(sysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(sysMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    NameConsoleControlsForScreenReaders(m_hWnd);

    m_nid.cbSize = 88;
    m_nid.hWnd = m_hWnd;
    m_nid.uID = TRAY_ICON_ID;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = WM_TRAY_NOTIFY;
    // Fills in the icon and tip, which must be in the structure before NIM_ADD. The structure is
    // kept as a member because later changes and the removal identify the icon by the same window
    // and ID.
    SetTrayForm(IDI_SERVER_STOPPED, TIP_INITIAL);
    Shell_NotifyIconA(NIM_ADD, &m_nid);

    m_bDataFileOpen = false;
    m_bLogFileOpen = false;
    LoadSettings();
    // Needs the address and token that LoadSettings has just read.
    m_statusPages.Start(m_strStatusAddress, m_strStatusToken, m_bStatusAddressChosen);
    // Runs the switch handlers as if the operator had clicked them, so the files that are on get
    // opened. This has to come before the automatic start: with the data switch on and its file
    // not open, OnServerLine refuses records.
    OnLogEnable();
    OnDataEnable();
    NoteRecordsNotKept();
    GetDlgItem(IDC_START_STOP)->SetFocus();
    // Not on settings only partly read: a data switch that could not be read is not
    // known to be off, and a server started now could acknowledge what it does not record.
    if (m_bAutoStart && m_unread.empty())
        OnStartStop();
    // Sent after the start attempt, so the first status already tells whether it succeeded; a
    // failed start is still reported as ready, with that state in the line.
    NotifyServiceReady(StatusLine().c_str());
    if (ServiceManagerListens())
        SetTimer(m_hWnd, STATUS_TIMER_ID, STATUS_INTERVAL_MS, nullptr);
    // FALSE keeps the focus set on the start button above; TRUE would let the dialog manager
    // choose the control.
    return FALSE;
}

// --- Lines from the sockets ------------------------------------------------------

LRESULT CRegSrvDlg::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SERVER_LINE) {
        // A write that fails raises, and the sender then sees no LINE_TAKEN.
        LRESULT taken = OnServerLine(wParam, reinterpret_cast<char*>(lParam));
        // The base class still sees the message, but its result is dropped: the sender needs the
        // answer from OnServerLine.
        CDialog::DefWindowProc(message, wParam, lParam);
        return taken;
    }
    if (message == WM_SERVER_RECORD) {
        // The record is only borrowed from the sender for the duration of the call, unlike a
        // line's text, which OnServerLine frees.
        LRESULT taken = OnServerRecord(*reinterpret_cast<const RecordFields*>(lParam));
        CDialog::DefWindowProc(message, wParam, lParam);
        return taken;
    }
    if (message == WM_TRAY_NOTIFY)
        OnTrayNotify(wParam, lParam);
    if (message == WM_REOPENFILES)
        OnReopenFiles();
    if (message == WM_TIMER && wParam == SETTINGS_TIMER_ID)
        RetryUnreadSettings();
    if (message == WM_TIMER && wParam == STATUS_TIMER_ID) {
        std::string status = StatusLine();
        if (status != m_lastStatus)
            NotifyServiceStatus(status.c_str());
        m_lastStatus = status;
    }
    return CDialog::DefWindowProc(message, wParam, lParam);
}

LRESULT CRegSrvDlg::OnServerLine(WPARAM kind, char* copy)
{
    // An unknown kind is turned away before ownership is taken, so its text is not freed here.
    if (kind != LINE_EVENT && kind != LINE_DATA)
        return 0;
    // The copy is ours, and freed on every path, a failed write included.
    std::unique_ptr<char, decltype(&std::free)> line(copy, &std::free);
    UINT length = static_cast<UINT>(std::strlen(copy));
    if (kind == LINE_DATA) {
        // Taken means written, or not wanted: a record for a data file that is switched
        // on but could not be opened is refused, and its client reset to send again.
        if (!m_bDataEnable)
            return LINE_TAKEN;
        if (!m_bDataFileOpen) {
            CountFileFailure(m_strDataPath);
            ++m_nLinesFailed;
            return 0;
        }
        m_dataFile.Write(copy, length);
        // Reached only when Write returned without raising. Writes found lost later are subtracted
        // in StatusLine, not here.
        ++m_nRecordsTaken;
        return LINE_TAKEN;
    }

    // Without a display the pane is unseen: every line goes to standard output too,
    // also one whose log write is about to fail.
    if (!HasDisplay())
        EchoLine(copy, length >= 2 ? length - 2 : 0);
    // The length passed leaves out the closing CR LF: a line of 5 characters, "abc" and its
    // ending, is passed as 3. Text shorter than 2 gives 0 instead of wrapping round below zero.
    m_statusPages.NoteEventLine(copy, length >= 2 ? length - 2 : 0);
    if (m_bLogFileOpen)
        m_logFile.Write(copy, length);
    else if (m_bLogEnable) {
        // A log that is switched on but not open only counts a failure. The line still goes to the
        // pane and is taken, whereas a record in the same position is refused.
        CountFileFailure(m_strLogPath);
        ++m_nLinesFailed;
    }
    m_strLogText += copy;
    if (m_strLogText.GetLength() > LOG_PANE_LIMIT) {
        // Removes the oldest line with its ending: for "ab", CR LF, "cd" the position found is 2,
        // so 4 characters go and "cd" stays.
        int end = m_strLogText.Find("\r\n");
        if (end >= 0)
            m_strLogText.Delete(0, end + 2);
    }
    line.reset();
    UpdateData(FALSE);
    return LINE_TAKEN;
}

LRESULT CRegSrvDlg::OnServerRecord(const RecordFields& fields)
{
    if (!m_recordDatabase)
        return LINE_TAKEN;
    // The instance text comes from the latest successful start, so a row names the machine and
    // port that were listening.
    RecordRow row{fields.message.GetString(), fields.client.GetString(), fields.clientPort,
                  fields.receivedMicroseconds,  m_strInstance.GetString(), fields.connection,
                  fields.via.GetString(), static_cast<int>(fields.socket)};
    // While no database answers, the client is reset at once, to send again later.
    if (m_recordDatabase->Hold(std::move(row)))
        return LINE_TAKEN;
    ++m_nLinesFailed;
    return RECORD_REFUSED;
}

void CRegSrvDlg::SayOfDatabase(const std::string& sentence)
{
    // Takes the same path as a line from the sockets, so it reaches the log, the pane and the
    // status pages. OnServerLine frees the copy; if no copy could be made, the sentence is
    // dropped.
    if (char* copy = LineCopy(ServerLine(EventTimestamp(CTime::GetCurrentTime()), sentence.c_str())))
        OnServerLine(LINE_EVENT, copy);
}

// --- Status ----------------------------------------------------------------------

std::string CRegSrvDlg::StatusLine() const
{
    unsigned long long lost = m_dataFile.LostWrites();
    // Whether it runs is the process-wide flag's to say; the rest is what became of the last start.
    ServerState state = serverRunning          ? ServerState::Listening
                        : !m_unread.empty()    ? ServerState::SettingsUnread
                        : m_bLastStartFailed   ? ServerState::FailedToStart
                                               : ServerState::Stopped;
    std::string database = !m_recordDatabase       ? ""
                           : m_recordDatabase->Up() ? "; record database up"
                                                    : "; record database down";
    // Lost writes move from the recorded count to the failed one: 10 taken with 2 lost shows 8
    // recorded. The comparison guards the unsigned subtraction, so 3 taken with 5 lost shows 0 and
    // not a huge number.
    return ServiceStatusLine(state, m_nPort, m_nRecordsTaken > lost ? m_nRecordsTaken - lost : 0,
                             m_nLinesFailed + lost + m_logFile.LostWrites(), m_listener.ConnectionsTimedOut(),
                             m_listener.ConnectionsResetAtLimits()) +
           database;
}

// --- Handlers ----------------------------------------------------------------------

void CRegSrvDlg::OnStartStop()
{
    // A port outside the range ends the handler here, for a stop as well as for a start.
    if (!UpdateData(TRUE))
        return;
    if (!serverRunning) {
        // The owner and the proxy settings are set before the listener starts or posts a line.
        m_listener.SetOwner(this);
        m_listener.SetProxyTrust(&m_proxyTrust);
        // A record database that cannot be had: nothing is acknowledged that it would not keep.
        if (m_bDatabaseRefused) {
            m_listener.PostLine(FailureLine(EventTimestamp(CTime::GetCurrentTime())), false);
            m_bLastStartFailed = true;
            return;
        }
        if (!m_listener.StartServer(m_nPort)) {
            m_bLastStartFailed = true;
            return;
        }
        if (ListenAndNotify(m_listener.m_hSocket, 5) != 0) {
            // Never claim to listen on a socket whose clients would not be served.
            m_listener.StopServer();
            m_bLastStartFailed = true;
            return;
        }
        m_bLastStartFailed = false;
        char host[256] = {};
        DWORD size = sizeof host;
        // On a machine named REG1 with port 4000 this gives "REG1:4000"; if the name cannot be
        // had, ":4000".
        m_strInstance.Format("%s:%u", GetComputerNameA(host, &size) ? host : "", m_nPort);
        GetDlgItem(IDC_START_STOP)->SetWindowText("Stop Server");
        // Set only once the socket listens; each failure above returns with the flag still false,
        // so the next click tries a start again.
        serverRunning = true;
        SetTrayForm(IDR_MAINFRAME, TIP_ACTIVE);
        Shell_NotifyIconA(NIM_MODIFY, &m_nid);
    } else {
        m_listener.StopServer();
        GetDlgItem(IDC_START_STOP)->SetWindowText("Start Server");
        serverRunning = false;
        SetTrayForm(IDI_SERVER_STOPPED, TIP_INACTIVE);
        Shell_NotifyIconA(NIM_MODIFY, &m_nid);
    }
}

void CRegSrvDlg::OnLogEnable()
{
    UpdateData(TRUE);  // a failure leaves the switch as it was, and the handler acts on that
    OnSwitchOutputFile(m_bLogEnable, m_logFile, m_strLogPath, m_bLogFileOpen, IDC_LOG_BROWSE, VALUE_ENABLE_LOG);
}

void CRegSrvDlg::OnDataEnable()
{
    UpdateData(TRUE);
    OnSwitchOutputFile(m_bDataEnable, m_dataFile, m_strDataPath, m_bDataFileOpen, IDC_DATA_BROWSE, VALUE_ENABLE_DATA);
}

void CRegSrvDlg::OnSwitchOutputFile(BOOL on, CFile& file, const CString& path, bool& open, int browseId,
                                    const char* valueName)
{
    // The key is open just for the write below. WriteSetting relies on that, so it has to stay
    // between OpenKey and CloseKey.
    m_regKey.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
    if (on) {
        OpenOutputFile(file, path, open);
        // The path cannot be browsed for while the switch is on. This follows the switch, not the
        // result of opening: after a failed open the button stays disabled until the switch is
        // turned off.
        GetDlgItem(browseId)->EnableWindow(FALSE);
    } else {
        CloseOutputFile(file, open);
        GetDlgItem(browseId)->EnableWindow(TRUE);
    }
    WriteSetting(valueName, SwitchText(on));
    m_regKey.CloseKey();
}

void CRegSrvDlg::OnAutoStart()
{
    if (!UpdateData(TRUE))
        return;
    m_regKey.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
    WriteSetting(VALUE_AUTOSTART, SwitchText(m_bAutoStart));
    m_regKey.CloseKey();
}

void CRegSrvDlg::OnBrowseLog()
{
    BrowseForPath("tamviksrv.log", "Save Log File As...",
                  "Log File (*.log)\0*.log\0Text File (*.txt)\0*.txt\0Other (*.*)\0*.*\0", "log", m_strLogPath);
}

void CRegSrvDlg::OnBrowseData()
{
    BrowseForPath("tamvikusers.txt", "Save Data File As...", "Text File (*.txt)\0*.txt\0Other (*.*)\0*.*\0", "txt",
                  m_strDataPath);
}

void CRegSrvDlg::BrowseForPath(const char* initialName, const char* title, const char* filter,
                               const char* defaultExtension, CString& path)
{
    // FALSE makes this a save dialog. The filters are pairs of text and pattern, each ended by a
    // NUL, and the list ends with an empty string, for which the literal's own terminator serves.
    CFileDialog dialog(FALSE, nullptr, initialName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr);
    dialog.m_ofn.nFilterIndex = 1;
    dialog.m_ofn.lpstrTitle = title;
    dialog.m_ofn.lpstrFilter = filter;
    dialog.m_ofn.lpstrDefExt = defaultExtension;
    if (dialog.DoModal() == IDCANCEL)
        return;
    // Only the member and its control change here; the file is opened at the new path when its
    // switch is next turned on.
    path = dialog.GetPathName();
    UpdateData(FALSE);
}

void CRegSrvDlg::OnClear()
{
    m_strLogText.Empty();
    UpdateData(FALSE);
}

void CRegSrvDlg::OnExit()
{
    OnCancel();
}

void CRegSrvDlg::OnOK()
{
    // A negative value means the key is down. Enter in a dialog triggers OK, so without this check
    // pressing it in a field would close the program.
    if (GetKeyState(VK_RETURN) < 0)
        return;
    ShutDown();
    CDialog::OnOK();
}

void CRegSrvDlg::OnCancel()
{
    // Escape triggers Cancel in the same way and is ignored for the same reason. OnExit also comes
    // through here.
    if (GetKeyState(VK_ESCAPE) < 0)
        return;
    ShutDown();
    CDialog::OnCancel();
}

// --- Closing ---------------------------------------------------------------------

void CRegSrvDlg::ShutDown()
{
    NotifyServiceStopping();
    // The timers stop first, so no status or settings retry is handled once the service manager
    // has been told of the stop.
    KillTimer(m_hWnd, STATUS_TIMER_ID);
    KillTimer(m_hWnd, SETTINGS_TIMER_ID);
    // Composed before the steps below, which can take time, so its timestamp tells when closing
    // began.
    CString closingLine = ClosingLine(EventTimestamp(CTime::GetCurrentTime()));
    if (m_listener.m_bOpen)
        m_listener.Disconnect();
    // What the record database was handed is committed, or known not to be, before
    // the lines and files close.
    if (m_recordDatabase)
        m_recordDatabase->Finish(10000);
    if (m_bLogFileOpen) {
        // A failing write is reported, and the closing goes on: otherwise a full
        // disk would keep the program from ever closing.
        try {
            m_logFile.Write(closingLine, static_cast<UINT>(closingLine.GetLength()));
        } catch (CFileException* e) {
            // The exception is caught as a pointer, so it must be released with Delete once
            // reported.
            AfxReportException(e);
            e->Delete();
        }
        CloseOutputFile(m_logFile, m_bLogFileOpen);
    }
    CloseOutputFile(m_dataFile, m_bDataFileOpen);
    SaveSettings();
    // DestroyWindow removes the icon as well; after this call it finds none left to remove.
    Shell_NotifyIconA(NIM_DELETE, &m_nid);
}

// --- Tray icon and visibility ----------------------------------------------------------

void CRegSrvDlg::SetTrayForm(UINT iconId, const char* tip)
{
    m_nid.hIcon = static_cast<HICON>(
        LoadImageA(nullptr, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    // strncpy writes no terminator when the tip fills the buffer, hence the line below. This
    // method only fills the structure: the caller must pass it to Shell_NotifyIconA for anything
    // to change on screen.
    std::strncpy(m_nid.szTip, tip, sizeof m_nid.szTip);
    m_nid.szTip[sizeof m_nid.szTip - 1] = '\0';
}

void CRegSrvDlg::OnTrayNotify(WPARAM, LPARAM mouseMessage)
{
    if (mouseMessage != WM_LBUTTONDOWN && mouseMessage != WM_RBUTTONDOWN)
        return;
    // OnSize may have hidden the window while it was minimized, so it takes both steps: showing
    // it, then restoring it if it is still an icon.
    ShowWindow(SW_SHOW);
    if (IsIconic())
        ShowWindow(SW_RESTORE);
    SetForegroundWindow();
}

void CRegSrvDlg::OnSize(UINT nType, int cx, int cy)
{
    CDialog::OnSize(nType, cx, cy);
    // Hidden only while a tray icon can bring it back: many desktops have no tray.
    if (nType == SIZE_MINIMIZED && IsTrayIconShown(m_hWnd, m_nid.uID))
        ShowWindow(SW_HIDE);
}

void CRegSrvDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cxIcon = GetSystemMetrics(SM_CXICON);
    int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    // Centres the icon, rounding an odd gap up: a client width of 37 with a 32 pixel icon gives (5
    // + 1) / 2 = 3.
    int x = (rect.right - rect.left - cxIcon + 1) / 2;
    int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CRegSrvDlg::OnQueryDragIcon()
{
    return m_hIcon;
}

void CRegSrvDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // Windows uses the low four bits of a system command for itself, so they are masked off before
    // comparing; the ID must have those bits clear to match.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        // While the listener is open the command is swallowed: no box appears and the base class
        // is not called.
        if (m_listener.m_bOpen)
            return;
        CAboutDlg aboutBox;
        aboutBox.DoModal();
        return;
    }
    CDialog::OnSysCommand(nID, lParam);
}

BOOL CRegSrvDlg::DestroyWindow()
{
    // Sets again the fields that identify the icon, and removes it while the window handle is
    // still valid. This covers a window destroyed without ShutDown having run.
    m_nid.cbSize = 88;
    m_nid.hWnd = m_hWnd;
    m_nid.uID = TRAY_ICON_ID;
    Shell_NotifyIconA(NIM_DELETE, &m_nid);
    return CDialog::DestroyWindow();
}
