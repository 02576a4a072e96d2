#pragma once
// The program's resources: dialog templates, icons, strings and the version record.
#include <string>
#include <vector>

// Makes the resources known to the platform; once, at start.
void RegisterProgramResources();

struct VersionRecord {
    unsigned fileVersion[4];
    unsigned productVersion[4];
    const char* fileType;
    const char* operatingSystem;
    unsigned flags;
    unsigned language;  // 0x0409, English (United States)
    unsigned codePage;  // 1200, Unicode
    std::vector<std::pair<std::string, std::string>> strings;
};

const VersionRecord& ProgramVersion();
