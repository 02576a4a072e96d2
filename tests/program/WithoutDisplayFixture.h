#pragma once
// A machine prepared through its hive alone, for runs of the real executable
// without a display.
#include "tests/support/LoopbackClient.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline int Count(const std::string& text, const std::string& fragment)
{
    int n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

// True once done() holds, looking every 10 ms for at most timeoutMs.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True once the file holds the text, within timeoutMs.
inline bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs = 10000)
{
    return WaitUntil([&] { return ReadFileBytes(path).find(text) != std::string::npos; }, timeoutMs);
}

// What the lines about resets at the limits count, summed: over a client's share, and
// to make room.
inline std::pair<int, int> LimitResetsSaid(const std::string& log)
{
    std::pair<int, int> sum;
    for (const std::string& line : Lines(log)) {
        size_t at = line.find("SRV] Connections reset at the limits: ");
        if (at == std::string::npos)
            continue;
        int overClient = 0, toMakeRoom = 0;
        std::sscanf(line.c_str() + at, "SRV] Connections reset at the limits: %d from clients (an IPv6 client by its /%*u) that held "
                    "%*u already, %d",
                    &overClient, &toMakeRoom);
        sum.first += overClient;
        sum.second += toMakeRoom;
    }
    return sum;
}

// For a program with a library preloaded: ASan would otherwise refuse it (it must come
// first), and leaks are still looked for.
inline const std::string AsanLinkOrder = "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0";

class WithoutDisplay : public testing::Test {
protected:
    void SetUp() override { port = FreeOperatorPort(); }

    // extraValues: more "name"="value" lines for the key, each ending in CR LF.
    void WriteHive(bool autostart, const std::string& extraValues = "")
    {
        WriteFileBytes(registry.File("HKEY_LOCAL_MACHINE.reg"),
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                       "\"port\"=\"" + std::to_string(port) + "\"\r\n"
                       "\"autostart\"=\"" + (autostart ? "true" : "false") + "\"\r\n"
                       "\"enable log\"=\"true\"\r\n"
                       "\"enable data file\"=\"true\"\r\n" + extraValues);
    }

    std::string StartedLine() const { return "SRV] Server started. Listening on port " + std::to_string(port) + "."; }
    // The program said its server started and its port listens: the line comes just
    // before the listen, as the console has it, so a client that connects on the line
    // alone may be refused.
    bool Serving(const ProgramRun& program, int timeoutMs = 10000) const
    {
        return program.WaitForOutput(StartedLine(), timeoutMs) && WaitUntilListening(port);
    }

    TempDir registry;
    TempDir work;
    unsigned port = 0;
};
