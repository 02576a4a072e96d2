#pragma once
// The operator console: the program's one window. It owns the listener, the
// settings while the program runs, the registry key, the tray icon and both files.
#include "platform/framework/CDialog.h"
#include "platform/framework/CFile.h"
#include "console/ServiceStatus.h"
#include "console/StatusPages.h"
#include "platform/system/database/RecordDatabase.h"
#include "platform/system/shell/ShellTray.h"
#include "service/CServerSocket.h"
#include "settings/CRegistryKey.h"

#include <map>
#include <memory>
#include <set>
#include <string>

// The tray icon's messages to the console.
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 10;
// Settings the hive could not answer for at start are tried again this often.
constexpr UINT_PTR SETTINGS_TIMER_ID = 2;
constexpr UINT SETTINGS_RETRY_MS = 5000;
// The most characters the log pane keeps: one old line goes per line beyond it.
constexpr int LOG_PANE_LIMIT = 5000;

class CRegSrvDlg : public CDialog {
public:
    explicit CRegSrvDlg(CWnd* pParent = nullptr);
    ~CRegSrvDlg() override;

    UINT m_nPort;
    CString m_strLogText;
    CString m_strLogPath;
    BOOL m_bLogEnable;
    CString m_strDataPath;
    BOOL m_bAutoStart;
    BOOL m_bDataEnable;
    HICON m_hIcon;
    ProxyTrust m_proxyTrust;  // before the listener, which refers to it
    CServerSocket m_listener;
    CRegistryKey m_regKey;
    NOTIFYICONDATAA m_nid;
    CFile m_logFile;
    CFile m_dataFile;
    bool m_bLogFileOpen;
    bool m_bDataFileOpen;
    // The values the hive could not answer for, and the texts the program would save
    // for what it read: a value not read is saved only once the operator changed it.
    std::set<std::string> m_unread;
    std::map<std::string, CString> m_loaded;
    ConnectionLimits m_limits;
    // For the service manager's status line.
    bool m_bLastStartFailed;  // the last start failed; whether the server runs, the process-wide flag says
    unsigned long long m_nRecordsTaken;
    unsigned long long m_nLinesFailed;  // records refused, lines and records not written
    std::string m_lastStatus;
    // The record database, when "record database" names one; refused when the setting
    // cannot be parsed, and then the server is not started.
    std::unique_ptr<RecordDatabase> m_recordDatabase;
    bool m_bDatabaseRefused;
    CString m_strInstance;  // this machine's name and the port, for the rows
    // The status listener: its address and token as read, and what it serves.
    CString m_strStatusAddress;
    bool m_bStatusAddressChosen = false;  // set in the hive, not the default
    CString m_strStatusToken;
    StatusPages m_statusPages{*this};

protected:
    const AFX_MSGMAP* GetMessageMap() const override { return &messageMap; }
    BOOL DestroyWindow() override;
    void DoDataExchange(CDataExchange* pDX) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnStartStop();
    void OnBrowseLog();
    void OnExit();
    void OnLogEnable();
    void OnAutoStart();
    void OnDataEnable();
    void OnBrowseData();
    void OnSize(UINT nType, int cx, int cy);
    void OnClear();

    void ShutDown();
    void LoadSettings();
    void SaveSettings();

    static const AFX_MSGMAP_ENTRY messageEntries[];
    static const AFX_MSGMAP messageMap;

private:
    friend class StatusPages;  // it shows the status line
    LRESULT OnServerLine(WPARAM kind, char* copy);
    // The record's parts for the record database: RECORD_REFUSED when it could not take them.
    LRESULT OnServerRecord(const RecordFields& fields);
    // A word of the record database's, as a line of the server's.
    void SayOfDatabase(const std::string& sentence);
    void TakeRecordDatabase(const CString& text);
    void TakeStatusToken(const CString& text);
    void OnTrayNotify(WPARAM uID, LPARAM mouseMessage);
    void SetTrayForm(UINT iconId, const char* tip);
    void OnSwitchOutputFile(BOOL on, CFile& file, const CString& path, bool& open, int browseId,
                            const char* valueName);
    void BrowseForPath(const char* initialName, const char* title, const char* filter, const char* defaultExtension,
                       CString& path);
    void OpenOutputFile(CFile& file, const CString& path, bool& open);
    void CloseOutputFile(CFile& file, bool& open);
    void EnsureSettingsKey();
    // Reads one value: its text, empty when absent; notes whether the hive answered.
    CString ReadSetting(const char* valueName);
    // Takes a value's text into its member, as at start.
    void TakeSetting(const std::string& name, const CString& text);
    // The text a member is saved as; empty for the values that are read only.
    CString SettingText(const std::string& name) const;
    // The values not read at start, tried again until they are; the server is then
    // started when they say so.
    void RetryUnreadSettings();
    // Without a display, says once that with the data file off nothing is recorded.
    void NoteRecordsNotKept();
    // SIGUSR1: each output file switched on is closed and opened again at its path.
    void OnReopenFiles();
    std::string StatusLine() const;
    void WriteSetting(const char* valueName, const CString& text);
};
