// The console's settings: read from the hive at start, the switches written when they
// change, the port and paths at close. A value the hive could not answer for (its lock
// held past the wait, a refusal) is never saved over, unless the operator changed it in
// this run, and is read again every few seconds until it can be.
#include "console/CRegSrvDlg.h"

#include "platform/framework/AfxMessages.h"
#include "platform/system/registry/Registry.h"
#include "platform/system/windows/MessageBoxes.h"
#include "res/resource.h"
#include "settings/Settings.h"

#include <cstdio>

namespace {

// The values read at start, in the order they are read.
const char* const SettingNames[] = {VALUE_PORT,        VALUE_LOG_FILE,        VALUE_DATA_FILE,
                                    VALUE_AUTOSTART,   VALUE_ENABLE_LOG,      VALUE_ENABLE_DATA,
                                    VALUE_MESSAGE_TIMEOUT, VALUE_CONNECTIONS_PER_CLIENT, VALUE_PROXY_FROM,
                                    VALUE_DURABILITY_TIMEOUT, VALUE_IPV6_CLIENT_PREFIX, VALUE_RECORD_DATABASE,
                                    VALUE_STATUS_ADDRESS, VALUE_STATUS_TOKEN};

// A bound of the connections from its setting: a whole number from 1 to most; the
// default when the value is missing, or, said once, when it holds anything else.
UINT BoundFromSetting(const char* name, const CString& text, UINT most, UINT fallback)
{
    UINT value = fallback;
    if (!text.IsEmpty() && !CountFromText(text, 1, most, value)) {
        CString message;
        message.Format("The \"%s\" setting holds \"%s\", which is not a whole number from 1 to %u; %u is used.", name,
                       text.GetString(), most, fallback);
        AfxMessageBox(message, MB_ICONEXCLAMATION);
    }
    return value;
}

// The hive holds a secret: other users are kept from reading it, or told how to.
void KeepSecretsFromOthers()
{
    if (std::string said = KeepHiveFromOthers(HKEY_LOCAL_MACHINE); !said.empty())
        AfxMessageBox(said.c_str(), MB_ICONEXCLAMATION);
}

} // namespace

void CRegSrvDlg::EnsureSettingsKey()
{
    if (!m_regKey.VerifyKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH))
        m_regKey.CreateKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, REG_OPTION_NON_VOLATILE);
    m_regKey.CloseKey();
}

CString CRegSrvDlg::ReadSetting(const char* valueName)
{
    CString text;
    // A status address that is missing is the default; one that is empty, none.
    bool found = m_regKey.ReadString(valueName, text);
    if (std::string(valueName) == VALUE_STATUS_ADDRESS) {
        m_bStatusAddressChosen = found || !m_regKey.LastReadAnswered();
        if (!m_bStatusAddressChosen)
            text = DEFAULT_STATUS_ADDRESS;
    }
    if (m_regKey.LastReadAnswered())
        m_unread.erase(valueName);
    else
        m_unread.insert(valueName);
    return text;
}

void CRegSrvDlg::TakeSetting(const std::string& name, const CString& text)
{
    if (name == VALUE_PORT)
        m_nPort = PortFromText(text);
    else if (name == VALUE_LOG_FILE)
        m_strLogPath = PathFromText(text, WorkingDirectory(), DEFAULT_LOG_NAME);
    else if (name == VALUE_DATA_FILE)
        m_strDataPath = PathFromText(text, WorkingDirectory(), DEFAULT_DATA_NAME);
    else if (name == VALUE_AUTOSTART)
        m_bAutoStart = SwitchFromText(text);
    else if (name == VALUE_ENABLE_LOG)
        m_bLogEnable = SwitchFromText(text);
    else if (name == VALUE_ENABLE_DATA)
        m_bDataEnable = SwitchFromText(text);
    else if (name == VALUE_MESSAGE_TIMEOUT)
        m_limits.messageTimeoutMs =
            BoundFromSetting(VALUE_MESSAGE_TIMEOUT, text, MAX_MESSAGE_TIMEOUT_S, DEFAULT_MESSAGE_TIMEOUT_S) * 1000;
    else if (name == VALUE_CONNECTIONS_PER_CLIENT)
        m_limits.perClient = BoundFromSetting(VALUE_CONNECTIONS_PER_CLIENT, text, MAX_CONNECTIONS_PER_CLIENT,
                                              DEFAULT_CONNECTIONS_PER_CLIENT);
    else if (name == VALUE_IPV6_CLIENT_PREFIX)
        m_limits.ipv6ClientPrefix = BoundFromSetting(VALUE_IPV6_CLIENT_PREFIX, text, MAX_IPV6_CLIENT_PREFIX,
                                                     DEFAULT_IPV6_CLIENT_PREFIX);
    else if (name == VALUE_DURABILITY_TIMEOUT)
        m_limits.durabilityTimeoutMs =
            BoundFromSetting(VALUE_DURABILITY_TIMEOUT, text, MAX_DURABILITY_TIMEOUT_S, DEFAULT_DURABILITY_TIMEOUT_S) *
            1000;
    else if (name == VALUE_RECORD_DATABASE)
        TakeRecordDatabase(text);
    else if (name == VALUE_STATUS_ADDRESS)
        m_strStatusAddress = text;
    else if (name == VALUE_STATUS_TOKEN)
        TakeStatusToken(text);
    else if (name == VALUE_PROXY_FROM)
        for (const std::string& entry : m_proxyTrust.Set(text))
            AfxMessageBox(AfxFormatString2("The \"proxy from\" setting holds \"%1\", which is neither an address nor a "
                                           "prefix; it is left out.",
                                           entry.c_str(), ""),
                          MB_ICONEXCLAMATION);
    m_loaded[name] = SettingText(name);
}

CString CRegSrvDlg::SettingText(const std::string& name) const
{
    if (name == VALUE_PORT)
        return PortText(m_nPort);
    if (name == VALUE_LOG_FILE)
        return m_strLogPath;
    if (name == VALUE_DATA_FILE)
        return m_strDataPath;
    if (name == VALUE_AUTOSTART)
        return SwitchText(m_bAutoStart);
    if (name == VALUE_ENABLE_LOG)
        return SwitchText(m_bLogEnable);
    if (name == VALUE_ENABLE_DATA)
        return SwitchText(m_bDataEnable);
    return CString();  // read only, never written
}

void CRegSrvDlg::TakeRecordDatabase(const CString& text)
{
    m_recordDatabase.reset();
    m_bDatabaseRefused = false;
    if (text.IsEmpty())
        return;
    if (Result<> usable = RecordDatabase::Check(text.GetString()); !usable) {
        m_bDatabaseRefused = true;
        AfxMessageBox(CString("The \"record database\" setting cannot be used: ") + usable.Error().words.c_str() +
                          ". The server is not started, so that nothing is acknowledged that it would not keep.",
                      MB_ICONEXCLAMATION);
        return;
    }
    // A hive that holds the database's password is kept from other users.
    if (RecordDatabase::HoldsPassword(text.GetString()))
        KeepSecretsFromOthers();
    // Its commits wait as long as a connection may wait for its record: the durability
    // timeout, read before it.
    m_recordDatabase = std::make_unique<RecordDatabase>(
        text.GetString(), m_limits.durabilityTimeoutMs, [this](const std::string& sentence) { SayOfDatabase(sentence); });
}

void CRegSrvDlg::TakeStatusToken(const CString& text)
{
    m_strStatusToken = text;
    // A hive that holds the token is kept from other users, as one with a password.
    if (!text.IsEmpty())
        KeepSecretsFromOthers();
}

void CRegSrvDlg::LoadSettings()
{
    EnsureSettingsKey();
    m_regKey.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
    for (const char* name : SettingNames)
        TakeSetting(name, ReadSetting(name));
    m_regKey.CloseKey();
    m_listener.SetLimits(m_limits);

    GetDlgItem(IDC_LOG_BROWSE)->EnableWindow(!m_bLogEnable);
    GetDlgItem(IDC_DATA_BROWSE)->EnableWindow(!m_bDataEnable);
    UpdateData(FALSE);
    if (!m_unread.empty())
        SetTimer(m_hWnd, SETTINGS_TIMER_ID, SETTINGS_RETRY_MS, nullptr);
}

void CRegSrvDlg::RetryUnreadSettings()
{
    EnsureSettingsKey();
    m_regKey.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
    bool logWas = m_bLogEnable, dataWas = m_bDataEnable;
    bool dataSwitchUnread = m_unread.count(VALUE_ENABLE_DATA) > 0;
    for (const char* name : SettingNames) {
        if (!m_unread.count(name))
            continue;
        CString text = ReadSetting(name);
        // What the operator changed in this run meanwhile is theirs, and stays.
        if (!m_unread.count(name) && SettingText(name) == m_loaded[name])
            TakeSetting(name, text);
    }
    m_regKey.CloseKey();
    if (!m_unread.empty())
        return;
    KillTimer(m_hWnd, SETTINGS_TIMER_ID);
    std::fprintf(stderr, "%s: the settings were read from the registry hive at a later try; the program runs on them.\n",
                 AfxGetAppName());
    std::fflush(stderr);
    m_listener.SetLimits(m_limits);
    UpdateData(FALSE);
    if (m_bLogEnable != logWas)
        OnSwitchOutputFile(m_bLogEnable, m_logFile, m_strLogPath, m_bLogFileOpen, IDC_LOG_BROWSE, VALUE_ENABLE_LOG);
    if (m_bDataEnable != dataWas)
        OnSwitchOutputFile(m_bDataEnable, m_dataFile, m_strDataPath, m_bDataFileOpen, IDC_DATA_BROWSE,
                           VALUE_ENABLE_DATA);
    if (dataSwitchUnread)
        NoteRecordsNotKept();
    if (m_bAutoStart && !m_listener.m_bOpen)
        OnStartStop();
}

void CRegSrvDlg::NoteRecordsNotKept()
{
    // A normal close means recorded; with the data file off it means only received:
    // nobody watches a console without a display, so it is said.
    if (HasDisplay() || m_bDataEnable || m_unread.count(VALUE_ENABLE_DATA))
        return;
    std::fprintf(stderr,
                 "%s: the data file is switched off (\"%s\"=\"false\"): registrations will be acknowledged but not "
                 "recorded.\n",
                 AfxGetAppName(), VALUE_ENABLE_DATA);
    std::fflush(stderr);
}

void CRegSrvDlg::SaveSettings()
{
    UpdateData(TRUE);  // the writes follow whatever it gave
    EnsureSettingsKey();
    m_regKey.OpenKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
    WriteSetting(VALUE_PORT, PortText(m_nPort));
    WriteSetting(VALUE_LOG_FILE, m_strLogPath);
    WriteSetting(VALUE_DATA_FILE, m_strDataPath);
    m_regKey.CloseKey();
}

void CRegSrvDlg::WriteSetting(const char* valueName, const CString& text)
{
    // A value that could not be read was not what the program ran on: it is written only
    // when the operator changed it in this run, merged onto the hive as it then is.
    if (m_unread.count(valueName) && m_loaded[valueName] == text)
        return;
    m_regKey.WriteString(valueName, text);
}
