/*
 * Checks, writes and prints the program's settings from the command line. One table pairs each
 * setting's name with a check for new text and a function that turns stored text into what is
 * shown as the value in effect. SetSettings passes every assignment through its check, then writes
 * them all to the hive and flushes it. The print commands read the stored texts in one go, held in
 * table order, and show them through the second function rather than raw.
 */
#include "app/SettingsCommands.h"

#include "platform/framework/AfxMessages.h"
#include "platform/framework/DataExchange.h"
#include "platform/system/database/RecordDatabase.h"
#include "platform/system/status/StatusListener.h"
#include "platform/system/shell/StandardInput.h"
#include "service/ConnectionLimits.h"
#include "service/ProxyTrust.h"
#include "settings/CRegistryKey.h"
#include "settings/Settings.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// A row holds plain function pointers, so the functions share one signature and any limits come in
// as template arguments.
struct Setting {
    const char* name;
    // Why the text is refused, in the console's words; nothing when it is taken.
    std::optional<std::string> (*refusal)(const std::string& text);
    // The value in effect for the hive's text, as the program takes it; empty text
    // where the hive holds none.
    std::string (*effective)(const std::string& text);
    // The text a missing value stands for, where that is not what an empty one means.
    const char* missing = "";
};

std::string Range(UINT least, UINT most)
{
    return AfxFormatString2(RangeUIntPrompt, std::to_string(least).c_str(), std::to_string(most).c_str()).GetString();
}

// Text that is no number and a number out of range get different messages: "abc" the first, 0 or
// 10001 the range.
std::optional<std::string> PortRefusal(const std::string& text)
{
    UINT port = 0;
    if (!ParseUnsignedText(text.c_str(), port))
        return std::string(ParseUIntPrompt);
    if (port < 1 || port > 10000)
        return Range(1, 10000);
    return std::nullopt;
}

// Case does not matter, so "TRUE" passes; "yes", "1" and empty text are refused.
std::optional<std::string> SwitchRefusal(const std::string& text)
{
    CString value = text.c_str();
    if (value.CompareNoCase("true") == 0 || value.CompareNoCase("false") == 0)
        return std::nullopt;
    return std::string("Please enter true or false.");
}

std::optional<std::string> AnyText(const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> ProxyRefusal(const std::string& text)
{
    ProxyTrust trust;
    // Set returns the entries it could not take. The loop leaves on its first pass, so only the
    // first bad entry is named; an empty list means the text is accepted.
    for (const std::string& entry : trust.Set(text.c_str()))
        return "The \"proxy from\" setting holds \"" + entry + "\", which is neither an address nor a prefix.";
    return std::nullopt;
}

std::optional<std::string> DatabaseRefusal(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    Result<> usable = RecordDatabase::Check(text);
    if (usable)
        return std::nullopt;
    return "The \"record database\" setting cannot be used: " + usable.Error().words + ".";
}

std::optional<std::string> StatusAddressRefusal(const std::string& text)
{
    if (text.empty())
        return std::nullopt;  // off
    Result<StatusAddress> address = ParseStatusAddress(text);
    if (address)
        return std::nullopt;
    return "The \"status address\" setting cannot be used: " + address.Error().words + ".";
}

// One message serves both text that is no number and numbers outside 1 to Most.
template <UINT Most>
std::optional<std::string> CountRefusal(const std::string& text)
{
    UINT value = 0;
    if (!CountFromText(text.c_str(), 1, Most, value))
        return Range(1, Most);
    return std::nullopt;
}

// Parsing and formatting again shows the number the program takes from the text rather than the
// text itself.
std::string Port(const std::string& text)
{
    return PortText(PortFromText(text.c_str())).GetString();
}

std::string Switch(const std::string& text)
{
    return SwitchText(SwitchFromText(text.c_str()));
}

std::string LogPath(const std::string& text)
{
    return PathFromText(text.c_str(), WorkingDirectory(), DEFAULT_LOG_NAME).GetString();
}

std::string DataPath(const std::string& text)
{
    return PathFromText(text.c_str(), WorkingDirectory(), DEFAULT_DATA_NAME).GetString();
}

std::string AsItIs(const std::string& text)
{
    return text;
}

std::string StatusAddressShown(const std::string& text)
{
    return text.empty() ? "(off)" : text;
}

// A connection string may hold a password: it is never printed, only whether one is set.
std::string Hidden(const std::string& text)
{
    return text.empty() ? "" : "(set; not shown, as it may hold a password)";
}

// value starts at Default, which is printed where CountFromText stores no number, so its result is
// not tested.
template <UINT Most, UINT Default>
std::string Count(const std::string& text)
{
    UINT value = Default;
    CountFromText(text.c_str(), 1, Most, value);
    return std::to_string(value);
}

// The order here is the order of printing and the index into the arrays ReadAll fills. Only the
// status address has a missing text: unset, it stands for DEFAULT_STATUS_ADDRESS, while a stored
// empty text shows as "(off)".
const Setting Settings[] = {
    {VALUE_PORT, &PortRefusal, &Port},
    {VALUE_AUTOSTART, &SwitchRefusal, &Switch},
    {VALUE_ENABLE_LOG, &SwitchRefusal, &Switch},
    {VALUE_LOG_FILE, &AnyText, &LogPath},
    {VALUE_ENABLE_DATA, &SwitchRefusal, &Switch},
    {VALUE_DATA_FILE, &AnyText, &DataPath},
    {VALUE_PROXY_FROM, &ProxyRefusal, &AsItIs},
    {VALUE_MESSAGE_TIMEOUT, &CountRefusal<MAX_MESSAGE_TIMEOUT_S>,
     &Count<MAX_MESSAGE_TIMEOUT_S, DEFAULT_MESSAGE_TIMEOUT_S>},
    {VALUE_CONNECTIONS_PER_CLIENT, &CountRefusal<MAX_CONNECTIONS_PER_CLIENT>,
     &Count<MAX_CONNECTIONS_PER_CLIENT, DEFAULT_CONNECTIONS_PER_CLIENT>},
    {VALUE_IPV6_CLIENT_PREFIX, &CountRefusal<MAX_IPV6_CLIENT_PREFIX>,
     &Count<MAX_IPV6_CLIENT_PREFIX, DEFAULT_IPV6_CLIENT_PREFIX>},
    {VALUE_DURABILITY_TIMEOUT, &CountRefusal<MAX_DURABILITY_TIMEOUT_S>,
     &Count<MAX_DURABILITY_TIMEOUT_S, DEFAULT_DURABILITY_TIMEOUT_S>},
    {VALUE_RECORD_DATABASE, &DatabaseRefusal, &Hidden},
    {VALUE_STATUS_ADDRESS, &StatusAddressRefusal, &StatusAddressShown, DEFAULT_STATUS_ADDRESS},
    {VALUE_STATUS_TOKEN, &AnyText, &Hidden},
};

// Matches names without regard to case. The result points into Settings, which PrintSetting relies
// on to compute an index; null means no such name.
const Setting* Find(const std::string& name)
{
    for (const Setting& setting : Settings)
        if (CString(setting.name).CompareNoCase(name.c_str()) == 0)
            return &setting;
    return nullptr;
}

// Returns the exit status, so a caller can refuse and return in one statement.
int RefuseName(const std::string& name)
{
    std::string names;
    for (const Setting& setting : Settings)
        names += std::string(names.empty() ? "" : ", ") + "\"" + setting.name + "\"";
    std::fprintf(stderr, "%s: there is no setting \"%s\"; the settings are %s.\n", AfxGetAppName(), name.c_str(),
                 names.c_str());
    return 2;
}

// The hive's text for each setting, or nothing where it holds none; false when the
// hive could not answer (refused, unreadable): that is not a hive without the key.
bool ReadAll(std::optional<std::string> (&texts)[std::size(Settings)])
{
    CRegistryKey key(nullptr);
    LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, &key.m_hKey);
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;  // no key yet: every default
    if (opened != ERROR_SUCCESS)
        return false;
    for (size_t k = 0; k < std::size(Settings); ++k) {
        CString text;
        // ReadString fails both for an absent value and for a failed read. The first leaves
        // texts[k] without a value, for the default to fill; the second gives up on them all, so
        // that no default is shown in place of a value that could not be read.
        if (key.ReadString(Settings[k].name, text))
            texts[k] = text.GetString();
        else if (!key.LastReadAnswered())
            return false;
    }
    return true;
}

int CannotRead()
{
    std::fprintf(stderr, "%s: the settings hive %s could not be read (why is said above).\n", AfxGetAppName(),
                 RegistryHivePath(HKEY_LOCAL_MACHINE).c_str());
    return 1;
}

} // namespace

// Works in two passes: a bad assignment returns 2 before the hive is opened. With a name given
// twice, both values are written in order.
int SetSettings(const std::vector<std::string>& assignments)
{
    std::vector<std::pair<const Setting*, std::string>> values;
    for (const std::string& assignment : assignments) {
        // Split at the first '=', so a value may contain more: "record database=host=a dbname=b"
        // gives the text "host=a dbname=b".
        size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "%s: \"%s\" is not NAME=VALUE.\n", AfxGetAppName(), assignment.c_str());
            return 2;
        }
        std::string name = assignment.substr(0, equals), text = assignment.substr(equals + 1);
        const Setting* setting = Find(name);
        if (!setting)
            return RefuseName(name);
        // "-": the value is on standard input, never on a command line others can read.
        if (text == "-") {
            // Each "-" takes a line of its own, in the order of the arguments, and that line is
            // then checked like any other value.
            Result<std::string> line = ReadLineUnseen();
            if (!line) {
                std::fprintf(stderr, "%s: \"%s\" was to be read from standard input, but %s.\n", AfxGetAppName(),
                             setting->name, line.Error().words.c_str());
                return 2;
            }
            text = *line;
        }
        if (auto why = setting->refusal(text)) {
            std::fprintf(stderr, "%s: \"%s\" is refused for \"%s\": %s\n", AfxGetAppName(), text.c_str(),
                         setting->name, why->c_str());
            return 2;
        }
        // Switches as the program writes them.
        if (setting->refusal == &SwitchRefusal)
            text = SwitchText(SwitchFromText(text.c_str()));
        values.push_back({setting, text});
    }
    CRegistryKey key(nullptr);
    // The key is created only if VerifyKey fails, as when the hive does not hold it yet.
    bool ok = key.VerifyKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH) ||
              key.CreateKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, REG_OPTION_NON_VOLATILE);
    // After a failed step ok stays false, and the && skips the remaining writes and the flush.
    for (const auto& [setting, text] : values)
        ok = ok && key.WriteString(setting->name, text.c_str());
    // Written when the key is flushed: whether it was, is the answer.
    ok = ok && RegFlushKey(key.m_hKey) == ERROR_SUCCESS;
    key.CloseKey();
    if (!ok) {
        std::fprintf(stderr, "%s: the settings hive %s could not be written; nothing was changed.\n",
                     AfxGetAppName(), RegistryHivePath(HKEY_LOCAL_MACHINE).c_str());
        return 1;
    }
    return 0;
}

int PrintSetting(const std::string& name)
{
    const Setting* setting = Find(name);
    if (!setting)
        return RefuseName(name);
    std::optional<std::string> texts[std::size(Settings)];
    if (!ReadAll(texts))
        return CannotRead();
    // Find returned an element of Settings, so the distance from its start is the index of its
    // text.
    const auto& text = texts[static_cast<size_t>(setting - Settings)];
    std::printf("%s\n", setting->effective(text.value_or(setting->missing)).c_str());
    return 0;
}

int PrintSettings()
{
    std::optional<std::string> texts[std::size(Settings)];
    if (!ReadAll(texts))
        return CannotRead();
    std::printf("[HKEY_LOCAL_MACHINE\\%s] in %s\n", SETTINGS_KEY_PATH, RegistryHivePath(HKEY_LOCAL_MACHINE).c_str());
    for (size_t k = 0; k < std::size(Settings); ++k) {
        // An empty stored text counts as the default unless the row has a missing text: an empty
        // port is marked (default), while an empty status address means off and is not.
        bool set = texts[k] && (!texts[k]->empty() || *Settings[k].missing);
        std::printf("%-24s %s%s\n", Settings[k].name, Settings[k].effective(texts[k].value_or(Settings[k].missing)).c_str(),
                    set ? "" : "  (default)");
    }
    return 0;
}
