#pragma once
// One hive as this process knows it: parsed once and kept while its file is unchanged;
// changes are made here at once and held, then written when a key is closed or
// flushed, made again under the lock on whatever the file then holds, so that another
// process's writes are kept and only the lines of what changed are written anew.
#include "platform/system/registry/HiveFiles.h"
#include "platform/system/registry/RegistryHive.h"
#include "platform/system/WinTypes.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using LSTATUS = LONG;

class HiveStore {
public:
    // actForFoldersOwner: see HivePlace::Find.
    HiveStore(std::string rootName, std::string path, bool actForFoldersOwner);

    // Runs use on the current content; a failure status when it cannot be had.
    LSTATUS Read(const std::function<LSTATUS(RegistryHive&)>& use,
                 const char* consequence = "settings in it were not read");

    using HiveChange = std::function<LSTATUS(RegistryHive&, bool& changed)>;
    // Makes a change here and holds it for the next flush. A change that changes
    // nothing (a value set to what it was) is not held.
    LSTATUS Change(const HiveChange& change, bool* changedAnything = nullptr);
    LSTATUS Flush();

    const std::string& Path() const { return m_path; }

private:
    // Changes held by the process this one was forked from are not this one's to write.
    void ForgetChangesOfAnotherProcess();
    // Brings the parsed hive up to the file, with our held changes on top.
    LSTATUS Refresh();
    // Finds the hive's place and waits a bounded time for its lock; false when either
    // cannot be had (said). After one wait has run out, later calls do not wait again
    // until the lock is had once more: start-up stays quick.
    bool Lock(int kind, const char* consequence);
    void Unlock();
    // Said once for each text.
    void Warn(const std::string& text);
    void WarnNotUsed(const std::string& why);
    void WarnNotSaved(const std::string& why);
    void Say(const std::string& text);

    std::string m_rootName;
    std::string m_path;
    bool m_actForFoldersOwner;
    RegistryHive m_hive;
    bool m_parsed = false;
    FileIdentity m_seen;
    FileIdentity m_unreadable;  // the file as it was when it could not be parsed
    std::vector<HiveChange> m_pending;
    pid_t m_pendingBy = 0;  // the process that made the held changes: a forked child writes none of its parent's
    std::optional<HivePlace> m_place;  // found for the operation under way
    HiveLock m_lock;
    std::set<std::string> m_warned;  // each said once
    // The consequences said since a wait for the lock last ran out; empty once it is had.
    std::set<std::string> m_busySaid;
};
