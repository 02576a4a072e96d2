#pragma once
// A hive's files on disk: the hive itself, its lock and our temporary files beside it.
// They are used only where nobody but this user (and root) can write: a folder or hive
// that others can write, a symlink planted as the lock, a FIFO or a device as the hive
// are refused with the reason, as strict-mode daemons do. New files take the umask.
#include <sys/types.h>

#include <optional>
#include <string>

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
FileIdentity IdentityOf(const std::string& path);

// Why the hive at this path must not be used, or nothing when it may.
std::optional<std::string> UnsafeHive(const std::string& hivePath);

// The hive's lock, taken with flock on a file of our own beside it: created without
// following a symlink, readable by its owner alone, and checked after each locking to
// still be the file at its path.
class HiveLock {
public:
    explicit HiveLock(std::string hivePath);
    ~HiveLock();
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    enum class Outcome { Locked, Busy, Unusable };
    // One try, without waiting; LOCK_SH or LOCK_EX. Unusable: why in *reason.
    Outcome TryLock(int kind, std::string* reason);
    void Unlock();

private:
    std::string m_path;
    int m_fd = -1;
    pid_t m_owner = 0;  // a forked child does not share our lock
};

// The hive's bytes; false when it cannot be read (errno, or EINVAL when it is not a
// regular file). Never waits on a FIFO.
bool ReadHiveFile(const std::string& hivePath, std::string& bytes);
// Replaces the hive in one step, through a symlink to its target: a reader sees the old
// file or the new one, never a torn one. False with errno.
bool StoreHiveFile(const std::string& hivePath, const std::string& bytes);
// Temporary files of a writer that was killed before its rename: only names of our
// own making; to be called under the exclusive lock, when no writer can be busy.
void RemoveStaleTemporaries(const std::string& hivePath);
// Whether the user could write the hive, or create it (its folder, or the first folder
// that exists above it, is writable). Creates nothing.
bool MayWriteHive(const std::string& hivePath);
bool MayReadHive(const std::string& hivePath);
