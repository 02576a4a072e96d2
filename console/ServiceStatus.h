#pragma once
// What the console tells the service manager when it runs as a service: the status
// line, kept current at most once a second, e.g.
// "Listening on port 1800; 12,345 registrations recorded; 0 failed; 0 timed out;
// 0 reset at the limits".
#include "platform/system/WinTypes.h"

#include <string>

// SettingsUnread: stopped while the settings hive could not be read yet.
enum class ServerState { Stopped, Listening, FailedToStart, SettingsUnread };

std::string ServiceStatusLine(ServerState state, UINT port, unsigned long long recorded, unsigned long long failed,
                              unsigned long long timedOut, unsigned long long resetAtLimits);
// A count with its thousands separated by commas.
std::string WithThousands(unsigned long long n);
