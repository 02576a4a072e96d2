#pragma once
// What the status listener serves, in the console's words: metrics for Prometheus,
// liveness and readiness for a balancer, and a page for a browser with the status line,
// the stores, the counts, a plot of the last quarter of an hour and the last event
// lines, which it fetches again every second.
#include "platform/framework/CString.h"
#include "platform/system/status/StatusListener.h"

#include <array>
#include <memory>
#include <string>

class CRegSrvDlg;

class StatusPages {
public:
    explicit StatusPages(const CRegSrvDlg& console) : m_console(console) {}

    // Listens as the settings say (an empty address: off); a refusal or a failure is
    // said in one box, or line without a display, and the rest runs on without it. On
    // the default address (chosen false), which another program may hold, a failure is
    // only noted on standard error: the operator asked for nothing.
    void Start(const CString& address, const CString& token, bool chosen);
    // An event line as the log pane shows it (its line end left out); the last hundred are kept.
    void NoteEventLine(const char* line, size_t length);

    // The store that cannot take records now, in a line; empty when the server listens
    // and every store switched on can.
    std::string NotReady() const;

    static constexpr size_t LinesKept = 100;

private:
    StatusAnswer Answer(const std::string& path) const;
    std::string StatusJson() const;

    const CRegSrvDlg& m_console;
    std::unique_ptr<StatusListener> m_listener;
    // The last lines, in a ring whose strings keep their room: taking a line on every
    // event costs a copy, no allocation once the ring has gone round.
    std::array<std::string, LinesKept> m_lines;
    size_t m_linesTaken = 0;
};
