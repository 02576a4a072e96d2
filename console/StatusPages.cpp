/*
 * Answers the status listener's requests from the console's current state. Start gives the
 * listener a callback into Answer, which picks the reply by path. NotReady decides both /readyz
 * and the "ready" field of /status.json, so the two follow the same checks. NoteEventLine fills a
 * ring of lines that StatusJson reads out oldest first. The JSON is joined by hand, so free text
 * has to pass through Json.
 */
#include "console/StatusPages.h"

#include "console/CRegSrvDlg.h"
#include "console/StatusPageHtml.h"
#include "platform/framework/AfxMessages.h"
#include "platform/system/Utf8.h"
#include "platform/system/status/Metrics.h"
#include "res/Resources.h"

#include <algorithm>
#include <cstdio>

namespace {

// A JSON string: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 (a client may send any) each as U+FFFD.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and fall into
    // the control character branch.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t k = 0; k < text.size();) {
        unsigned char c = bytes[k];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            size_t n = Utf8SequenceLength(bytes + k, text.size() - k);
            // Only the one byte is replaced, and the scan goes on at the next, so good text after
            // a bad byte is kept.
            if (n == 0) {
                out += "\\ufffd";
                ++k;
                continue;
            }
            out.append(text, k, n);
            k += n;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++k;
    }
    return out + "\"";
}

// The product version of the program's version record, dotted: "1.0.0.1".
std::string VersionText()
{
    const unsigned* v = ProgramVersion().productVersion;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

template <typename Numbers>
std::string JsonArray(const Numbers& numbers)
{
    std::string out = "[";
    for (size_t k = 0; k < numbers.size(); ++k)
        out += (k ? "," : "") + std::to_string(numbers[k]);
    return out + "]";
}

// The detail is escaped like any other text: a path C:\logs goes out as C:\\logs.
std::string Store(const char* name, bool on, bool up, const std::string& detail)
{
    return std::string("{\"name\":") + Json(name) + ",\"on\":" + (on ? "true" : "false") +
           ",\"up\":" + (up ? "true" : "false") + ",\"detail\":" + Json(detail) + "}";
}

} // namespace

void StatusPages::Start(const CString& address, const CString& token, bool chosen)
{
    // The former listener goes first, so an empty address or a failed start leaves the pointer
    // null, which NoteEventLine tests.
    m_listener.reset();
    if (address.IsEmpty())
        return;
    // The callback holds this object's address, so the object must stay in place for as long as
    // the listener may call it.
    Result<std::unique_ptr<StatusListener>> started =
        StatusListener::Start(address.GetString(), token.GetString(),
                              [this](const std::string& path) { return Answer(path); });
    if (!started) {
        CString said = CString("The status listener is not started: ") + started.Error().words.c_str() + ".";
        if (chosen)
            AfxMessageBox(said, MB_ICONEXCLAMATION);
        else
            std::fprintf(stderr, "%s: %s\n", AfxGetAppName(), said.GetString());
        return;
    }
    m_listener = std::move(*started);
}

void StatusPages::NoteEventLine(const char* line, size_t length)
{
    if (!m_listener)
        return;  // nobody can ask for them
    m_lines[m_linesTaken++ % LinesKept].assign(line, length);
}

// The checks run in order and the first that fails gives the answer. A store that is switched off
// is passed over, and the log file does not count here: its state shows only among the stores in
// /status.json.
std::string StatusPages::NotReady() const
{
    const CRegSrvDlg& c = m_console;
    if (!c.m_listener.m_bOpen)
        return "The server is not listening.";
    if (c.m_bDataEnable && !c.m_bDataFileOpen)
        return "The data file is not open.";
    if (c.m_bDataEnable && !LastDataFileSyncGood())
        return "The data file's last sync failed.";
    if (c.m_recordDatabase && !c.m_recordDatabase->Up())
        return "The record database is not connected.";
    return {};
}

StatusAnswer StatusPages::Answer(const std::string& path) const
{
    if (path == "/livez")
        return {200, "text/plain; charset=utf-8", "live\n"};
    if (path == "/readyz") {
        std::string notReady = NotReady();
        return notReady.empty() ? StatusAnswer{200, "text/plain; charset=utf-8", "ready\n"}
                                : StatusAnswer{503, "text/plain; charset=utf-8", notReady + "\n"};
    }
    if (path == "/metrics") {
        // Noted just before the text is built, so that the metrics tell the state at this request.
        // With no record database, nothing is noted for it.
        NoteListening(m_console.m_listener.m_bOpen);
        if (m_console.m_recordDatabase)
            NoteRecordDatabaseUp(m_console.m_recordDatabase->Up());
        return {200, "text/plain; version=0.0.4; charset=utf-8", MetricsText(VersionText())};
    }
    if (path == "/status.json")
        return {200, "application/json", StatusJson()};
    if (path == "/")
        return {200, "text/html; charset=utf-8", STATUS_PAGE_HTML};
    return {404, "text/plain; charset=utf-8", "Not found: /, /metrics, /livez, /readyz, /status.json.\n"};
}

std::string StatusPages::StatusJson() const
{
    const CRegSrvDlg& c = m_console;
    MetricsSnapshot m = TakeMetricsSnapshot();
    // The data file counts as up only when it is open and its last sync was good. The database's
    // detail is left empty: its setting can hold a password, which would go out with the answer.
    std::string stores = "[" +
                         Store("data file", c.m_bDataEnable, c.m_bDataFileOpen && LastDataFileSyncGood(),
                               c.m_strDataPath.GetString()) +
                         "," + Store("log file", c.m_bLogEnable, c.m_bLogFileOpen, c.m_strLogPath.GetString()) + "," +
                         Store("record database", c.m_recordDatabase != nullptr,
                               c.m_recordDatabase && c.m_recordDatabase->Up(), "") +
                         "]";
    std::string lines = "[";
    size_t kept = std::min(m_linesTaken, LinesKept);
    // k is a line's running number, not its slot: after 250 lines it goes from 150 to 249,
    // starting at slot 50; after 30, from 0 to 29.
    for (size_t k = m_linesTaken - kept; k < m_linesTaken; ++k)
        lines += (k > m_linesTaken - kept ? "," : "") + Json(m_lines[k % LinesKept]);
    lines += "]";
    // "ready" holds the reason for not being ready, not a true or false: the page takes an empty
    // text as ready.
    return "{\"status\":" + Json(c.StatusLine()) + ",\"port\":" + std::to_string(c.m_nPort) +
           ",\"listening\":" + (c.m_listener.m_bOpen ? "true" : "false") + ",\"ready\":" + Json(NotReady()) +
           ",\"stores\":" + stores + ",\"acknowledged\":" + std::to_string(m.acknowledged) +
           ",\"reset\":" + std::to_string(m.reset) + ",\"accepted\":" + std::to_string(m.accepted) +
           ",\"open\":" + std::to_string(m.open) + ",\"acknowledgedPerSecond\":" +
           JsonArray(m.acknowledgedPerSecond) + ",\"resetPerSecond\":" + JsonArray(m.resetPerSecond) +
           ",\"lines\":" + lines + "}";
}
