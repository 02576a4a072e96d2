#pragma once
// The window message that carries lines from the sockets to their owner window.
// lParam is a calloc'ed, NUL-terminated copy that the receiver releases with free.
#include "platform/framework/CString.h"
#include "platform/system/sockets/Sockets.h"
#include "platform/system/windows/WinMessages.h"

#include <cstdlib>
#include <cstring>

constexpr UINT WM_SERVER_LINE = WM_USER + 100;
constexpr WPARAM LINE_EVENT = 1;  // an event line, for the log file and the log pane
constexpr WPARAM LINE_DATA = 2;   // a data record, for the user data file
// The owner's answer when it has taken the line: written, or its file switched off by
// the operator. Any other answer (a failed write) means the line is not recorded.
constexpr LRESULT LINE_TAKEN = 1;

// The line as the message carries it; null when there is no memory for it.
inline char* LineCopy(const CString& line)
{
    size_t length = static_cast<size_t>(line.GetLength());
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (copy)
        std::memcpy(copy, line.GetString(), length);
    return copy;
}

// Sent to the owner just before a data record: the record's parts, for a store that
// keeps them apart (the record database). lParam points to a RecordFields, valid while
// the message is handled. RECORD_REFUSED is the answer when such a store could not take
// them; any other (a window that keeps no such store) lets the record go on.
constexpr UINT WM_SERVER_RECORD = WM_USER + 101;
constexpr LRESULT RECORD_REFUSED = 2;

struct RecordFields {
    CString message;   // the text as the record holds it, without the address
    CString client;    // the client (the one a trusted proxy named), empty when not known
    UINT clientPort;
    long long receivedMicroseconds;  // when the message ended, since 1970 UTC
    int connection;    // its number in the event lines
    CString via;       // the trusted proxy, empty when the client came directly
    SOCKET socket;     // the connection's, for a store that refuses this record alone
};
