#pragma once
// A hive's files on disk: the hive itself, its lock and our temporary files beside it.
// They are reached along a way that nobody but this user (and root) can change: the
// hive's folder, then every folder and link from there to the file the hive's name
// leads to, walked one name at a time, each link checked before it is followed; the
// file is then read and written through the folder so found, never through its name
// again. A folder others can write (sticky or not), a link of another user's, a symlink
// planted as the lock, a FIFO or a device as the hive are refused with the reason, as
// strict-mode daemons do. The program's own folders and files are made for its user
// alone (0700 and 0600), whatever the umask: a hive may hold a password.
#include "platform/system/Result.h"
#include "platform/system/files/UniqueFd.h"

#include <sys/types.h>

#include <cerrno>

#include <optional>
#include <string>

// A hive larger than this is refused, not read: no registry editor makes one.
constexpr off_t MaxHiveBytes = 64 << 20;

// What a hive was read from: while it is unchanged, so is the hive. The change time
// is part of it, so that a copy that keeps size and modification time is noticed.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Where a hive is: its own folder, where its lock lives, and the folder and name of the
// file its name leads to, each reached safely.
class HivePlace {
public:
    // Walks from the hive's folder to its file; with create, the hive's folder is made
    // when missing. A failure when something on the way could be changed by another
    // user (or could not be made); nothing when there is nothing to read: the folder, or
    // a folder a link leads through, is not there.
    // actForFoldersOwner: as root, the hive may be in the folder of one other user, a
    // service's, for whom root acts (its settings commands); what is made there is
    // given to that user. Never for a program that runs on what the hive says.
    static Result<std::optional<HivePlace>> Find(const std::string& hivePath, bool create,
                                                 bool actForFoldersOwner = false);

    int HiveFolder() const { return m_hiveFolder.Get(); }
    FileIdentity Identity() const;
    // The hive's bytes; a failure's code is EINVAL when it is not a regular file, EFBIG
    // when it is larger than MaxHiveBytes. Never waits on a FIFO.
    Result<std::string> Read() const;
    // Replaces the file in one step: a reader sees the old file or the new one, never a
    // torn one. An existing hive keeps its mode.
    Result<> Store(const std::string& bytes) const;
    // Temporary files of a writer that was killed before its rename: only names of our
    // own making; to be called under the exclusive lock, when no writer can be busy.
    void RemoveStaleTemporaries() const;
    // Whether users other than its owner may read the file.
    bool OthersMayRead() const;
    // Takes read and write from everyone but the owner, when the file is this user's.
    Result<> KeepFromOthers() const;

private:
    HivePlace() = default;

    UniqueFd m_hiveFolder;
    UniqueFd m_fileFolder;  // where the file the hive's name leads to is
    std::string m_fileName;
};

// The hive's lock, taken with flock on a file of our own in the hive's folder: created
// without following a symlink, readable by its owner alone, and checked after each
// locking to still be the file at its name.
class HiveLock {
public:
    explicit HiveLock(const std::string& hivePath);
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    enum class Outcome {
        Locked,
        Busy,  // another process holds it
    };
    // One try, without waiting; LOCK_SH or LOCK_EX. A failure when something stands at
    // its name that is not our lock, or with the code NoLockHere when no lock can be had
    // here (a folder nobody may write, a file system without locks): reading goes on
    // without one.
    Result<Outcome> TryLock(const HivePlace& place, int kind);
    static constexpr int NoLockHere = ENOLCK;
    void Unlock();

private:
    std::string m_name;   // in the hive's folder
    std::string m_shown;  // its path, for what is said
    UniqueFd m_fd;
    pid_t m_owner = 0;  // a forked child does not share our lock
};

// Whether the user could write the hive, or create it (its folder, or the first folder
// that exists above it, is writable). Creates nothing.
bool MayWriteHive(const std::string& hivePath);
bool MayReadHive(const std::string& hivePath);
