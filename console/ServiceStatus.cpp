/*
 * Builds one line of text from a server state and four counts, keeping nothing between calls: the
 * state picks the opening words, then the counts follow in a fixed order, grouped by
 * WithThousands.
 */
#include "console/ServiceStatus.h"

std::string WithThousands(unsigned long long n)
{
    std::string digits = std::to_string(n);
    // Works from the right, so a comma put in never shifts the places still to come: 1234567 gets
    // one at 4, then at 1. The index is signed because a short number starts at zero or below.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string ServiceStatusLine(ServerState state, UINT port, unsigned long long recorded, unsigned long long failed,
                              unsigned long long timedOut, unsigned long long resetAtLimits)
{
    std::string line;
    switch (state) {
    case ServerState::Listening: line = "Listening on port " + std::to_string(port); break;
    case ServerState::FailedToStart: line = "Not listening: the server failed to start on port " + std::to_string(port); break;
    case ServerState::Stopped: line = "Not listening"; break;
    case ServerState::SettingsUnread:
        line = "Not listening: the settings hive could not be read yet; trying again every 5 s";
        break;
    }
    return line + "; " + WithThousands(recorded) + " registration" + (recorded == 1 ? "" : "s") + " recorded; " +
           WithThousands(failed) + " failed; " + WithThousands(timedOut) + " timed out; " +
           WithThousands(resetAtLimits) + " reset at the limits";
}
