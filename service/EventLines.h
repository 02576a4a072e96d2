#pragma once
// The wording of every event line. Each operation takes its timestamp once, at its
// own start, and passes it to the builder of its line.
#include "platform/framework/CString.h"
#include "platform/framework/CTime.h"

// "%H:%M:%S %m/%d/%Y" in local time, e.g. "14:03:07 05/31/2000".
CString EventTimestamp(const CTime& time);

CString StartLine(const CString& timestamp, UINT port);
CString FailureLine(const CString& timestamp);
CString StopLine(const CString& timestamp);
CString ClosingLine(const CString& timestamp);
// A sentence of the server's own, as "[timestamp SRV] sentence".
CString ServerLine(const CString& timestamp, const char* sentence);
// After SIGUSR1 (a log rotation) the first line of the new log.
CString ReopenedLine(const CString& timestamp);
// Addresses in the lines below are followed by ":port"; an IPv6 one goes in brackets.
CString ConnectLine(const CString& timestamp, int number, const CString& address, UINT port);
// A client a trusted proxy names: "Connect from client:port via proxy:port".
CString ProxiedConnectLine(const CString& timestamp, int number, const CString& client, UINT clientPort,
                           const CString& proxy, UINT proxyPort);
// A connection from a trusted proxy without a good PROXY header, reset.
CString RefusedLine(const CString& timestamp, int number, const CString& address, UINT port, const char* why);
// A connection reset although it was served or read (its message cut, not valid, or
// not whole in time): "Connection from address:port reset: why.", before its Disconnect line.
CString ResetLine(const CString& timestamp, int number, const CString& address, UINT port, const char* why);
// The connections reset at the limits since the last such line, at most one a second.
// Connections whose record was not stable in time (a hung disk, a database that does
// not commit), reset so that their clients send again.
CString NotStableResetsLine(const CString& timestamp, unsigned long count, UINT timeoutS);
CString LimitResetsLine(const CString& timestamp, unsigned long overClient, UINT perClient, UINT ipv6Prefix,
                        unsigned long toMakeRoom,
                        UINT openAtMost);
// An address as a record holds it: an IPv6 one in brackets, so that the text before it
// stays apart from it ("cafe[::1]"); an IPv4 one as it is.
CString RecordAddress(const CString& address);
CString MessageLine(const CString& timestamp, int number, const CString& text);
CString DisconnectLine(const CString& timestamp, int number, const CString& address, UINT port);
