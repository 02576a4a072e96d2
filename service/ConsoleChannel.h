#pragma once
// The window message that carries lines from the sockets to their owner window.
// lParam is a calloc'ed, NUL-terminated copy that the receiver releases with free.
#include "platform/system/windows/WinMessages.h"

constexpr UINT WM_SERVER_LINE = WM_USER + 100;
constexpr WPARAM LINE_EVENT = 1;  // an event line, for the log file and the log pane
constexpr WPARAM LINE_DATA = 2;   // a data record, for the user data file
// The owner's answer when it has taken the line: written, or its file switched off by
// the operator. Any other answer (a failed write) means the line is not recorded.
constexpr LRESULT LINE_TAKEN = 1;
