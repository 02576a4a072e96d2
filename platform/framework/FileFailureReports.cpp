/*
 * Keeps one count per failing file. The first failure is reported and opens an entry, later ones
 * only raise its count, and a successful write or the program's close prints the sum and drops the
 * entry.
 */
#include "platform/framework/FileFailureReports.h"

#include "platform/framework/AfxMessages.h"
#include "platform/system/windows/MessageBoxes.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

// Files whose failure was reported, with the failures counted since.
std::map<std::string, unsigned long>& Failing()
{
    static std::map<std::string, unsigned long> failing;
    return failing;
}

void Summarise(const std::string& path, unsigned long further, const char* outcome)
{
    std::fprintf(stderr, "%s: %lu further failure%s writing %s; %s\n", AfxGetAppName(), further,
                 further == 1 ? "" : "s", path.c_str(), outcome);
    std::fflush(stderr);
}

} // namespace

bool NoteFileFailure(const CFileException& failure)
{
    if (MessageBoxesAreShown())
        return true;
    // An existing count is left alone: the first failure stores 0 and returns true, the third
    // leaves 2 and returns false.
    auto [entry, first] = Failing().try_emplace(failure.m_strFileName.GetString(), 0);
    if (!first)
        ++entry->second;
    return first;
}

void NoteFileWriteRecovered(const char* lpszFileName)
{
    auto entry = Failing().find(lpszFileName);
    if (entry == Failing().end())
        return;
    // Before the erase, since the path passed on is the entry's own key.
    Summarise(entry->first, entry->second, "writing to it works again.");
    Failing().erase(entry);
}

void CountFileFailure(const char* lpszFileName)
{
    auto entry = Failing().find(lpszFileName);
    if (entry != Failing().end())
        ++entry->second;
}

void ReportOutstandingFileFailures()
{
    // A count of 0 was already reported in full.
    for (const auto& [path, further] : Failing())
        if (further > 0)
            Summarise(path, further, "the program closed while it was still failing.");
    Failing().clear();
}
