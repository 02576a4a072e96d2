/*
 * Judges whether a hive's path may be used, locks it against other processes, and reads, replaces
 * and tidies its files with POSIX calls. Reading, storing and tidying neither take the lock nor
 * run the ownership checks, so both are the caller's to do first. Storing and tidying work beside
 * the target of a symlinked hive, while the lock sits beside the path as given. One helper and one
 * marker build the temporary names, so that tidying recognises what storing left behind.
 */
#include "platform/system/HiveFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

// Works on the text alone: "hive" gives ".", "/hive" gives "/" and "/a/b/hive" gives "/a/b". The
// root has its own case because cutting at position 0 would leave an empty string.
std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Hidden names of our own beside the hive, which no operator would choose.
std::string HiddenSibling(const std::string& hivePath, const char* suffix)
{
    // Without a slash, rfind returns npos and adding 1 wraps to 0, so the whole name is kept:
    // "hive" with ".lock" becomes "./.hive.lock".
    return DirectoryOf(hivePath) + "/." + hivePath.substr(hivePath.rfind('/') + 1) + suffix;
}

constexpr const char* TemporaryMarker = ".tmp-";

mode_t CurrentUmask()
{
    // The mask can be read only by setting it; the second call puts the old one back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Owned by this user or root, and writable by nobody else.
std::optional<std::string> OthersCanWrite(const std::string& path, const struct stat& status)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return path + " belongs to another user";
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return path + " can be written by other users";
    return std::nullopt;
}

// The path itself (a symlink is judged as a link, then as what it points to).
std::optional<std::string> Unsafe(const std::string& path, bool mustBeDirectory)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;  // nothing there yet
    if (S_ISLNK(status.st_mode)) {
        if (status.st_uid != ::geteuid() && status.st_uid != 0)
            return path + " is a symlink that belongs to another user";
        // From here status describes the target, so the tests below judge that and not the link. A
        // dangling link counts as nothing there.
        if (::stat(path.c_str(), &status) != 0)
            return std::nullopt;
    }
    if (mustBeDirectory && !S_ISDIR(status.st_mode))
        return path + " is not a folder";
    if (!mustBeDirectory && !S_ISREG(status.st_mode))
        return path + " is not a regular file";
    return OthersCanWrite(path, status);
}

// The file a symlinked hive points to, where writes go.
std::string WrittenPath(const std::string& hivePath)
{
    struct stat status {};
    if (::lstat(hivePath.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return hivePath;
    char target[PATH_MAX];
    // A link that cannot be resolved yields its own path, so a store then replaces the link
    // itself.
    return ::realpath(hivePath.c_str(), target) ? std::string(target) : hivePath;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        // One call may take only part: if 60 of 100 bytes go out, the next round starts at offset
        // 60 with 40 left.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FileIdentity IdentityOf(const std::string& path)
{
    struct stat status {};
    // Two failed lookups compare equal, since both leave every field at its default.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {true,
            status.st_dev,
            status.st_ino,
            status.st_size,
            status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec};
}

std::optional<std::string> UnsafeHive(const std::string& hivePath)
{
    if (auto why = Unsafe(DirectoryOf(hivePath), true))
        return why;
    if (auto why = Unsafe(hivePath, false))
        return why;
    std::string target = WrittenPath(hivePath);
    // A store creates its temporary file and renames it in the target's folder, so that folder
    // must pass too.
    if (target != hivePath)
        return Unsafe(DirectoryOf(target), true);
    return std::nullopt;
}

HiveLock::HiveLock(std::string hivePath) : m_path(HiddenSibling(hivePath, ".lock")) {}

HiveLock::~HiveLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HiveLock::Outcome HiveLock::TryLock(int kind, std::string* reason)
{
    // A flock belongs to the open file, which fork shares. Closing the child's copy leaves the
    // parent's lock in place, and the child then opens the file anew to compete for its own.
    if (m_fd >= 0 && m_owner != ::getpid()) {
        ::close(m_fd);
        m_fd = -1;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (m_fd < 0) {
            std::error_code ignored;
            std::filesystem::create_directories(DirectoryOf(m_path), ignored);
            m_owner = ::getpid();
            m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
            if (m_fd < 0 && (errno == ELOOP || errno == EMLINK)) {
                *reason = m_path + " is a symlink";
                return Outcome::Unusable;
            }
            if (m_fd < 0) {
                // Where nothing may be written there is nothing to lock against, and
                // nothing of ours to protect: reading goes on without a lock.
                return kind == LOCK_SH ? Outcome::Locked : Outcome::Busy;
            }
            struct stat status {};
            if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                (status.st_uid != ::geteuid() && status.st_uid != 0)) {
                *reason = m_path + " is not a lock file of this user's";
                ::close(m_fd);
                m_fd = -1;
                return Outcome::Unusable;
            }
        }
        // After Busy the descriptor stays open, so the next try goes straight to flock.
        if (::flock(m_fd, kind | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR)
                return Outcome::Busy;
            return kind == LOCK_SH ? Outcome::Locked : Outcome::Busy;  // no locks here: read on
        }
        // Someone may have removed or replaced the file while we waited: a lock on a
        // file that is no longer at the path locks out nobody. Lock what is there now.
        struct stat held {}, there {};
        // If we locked inode 10 but the path now names inode 11, the descriptor is dropped and the
        // loop opens the new file, up to eight times in all.
        if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino)
            return Outcome::Locked;
        ::close(m_fd);
        m_fd = -1;
    }
    *reason = m_path + " keeps being replaced";
    return Outcome::Unusable;
}

void HiveLock::Unlock()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

bool ReadHiveFile(const std::string& hivePath, std::string& bytes)
{
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; fstat then judges the very file
    // that was opened, even if the path changes meanwhile.
    int fd = ::open(hivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    bytes.clear();
    // The size is only a reservation; reading goes on to end of file, whatever the length turns
    // out to be.
    bytes.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            bytes.append(buffer, static_cast<size_t>(n));
    int error = errno;
    ::close(fd);
    errno = error;
    // Zero means end of file was reached. After a read error, bytes may hold the part read so far.
    return n == 0;
}

bool StoreHiveFile(const std::string& hivePath, const std::string& bytes)
{
    std::string target = WrittenPath(hivePath);
    std::error_code ignored;
    std::filesystem::create_directories(DirectoryOf(target), ignored);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    std::string temporary = HiddenSibling(target, TemporaryMarker) + "XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // The hive keeps its mode; a new one takes what the umask allows.
    struct stat existing {};
    ::fchmod(fd, ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0666 & ~CurrentUmask());
    // The data is flushed before the rename, lest a crash leave the hive's name on incomplete
    // contents.
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs even when writing failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) {
        // Flushing the folder makes the rename itself durable. Its failure is not reported, as the
        // new hive is already in place.
        int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

void RemoveStaleTemporaries(const std::string& hivePath)
{
    std::string target = WrittenPath(hivePath);
    std::string stem = HiddenSibling(target, TemporaryMarker);
    std::string prefix = stem.substr(stem.rfind('/') + 1);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(DirectoryOf(target), ignored)) {
        std::string name = entry.path().filename().string();
        // mkstemp fills in six characters: for "hive" the prefix ".hive.tmp-" has 10, so only
        // names of 16 match.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

bool MayWriteHive(const std::string& hivePath)
{
    if (::access(hivePath.c_str(), F_OK) == 0)
        return ::access(hivePath.c_str(), W_OK) == 0;
    // The first folder that exists on the way, where the rest would be made.
    std::string folder = DirectoryOf(hivePath);
    // With only /a present, /a/b/c/hive climbs from /a/b/c to /a. "/" and "." must end the loop,
    // since each is its own parent here.
    while (::access(folder.c_str(), F_OK) != 0 && folder != "/" && folder != ".")
        folder = DirectoryOf(folder);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool MayReadHive(const std::string& hivePath)
{
    // A missing hive counts as readable; only one that exists without read permission is refused.
    return ::access(hivePath.c_str(), F_OK) != 0 || ::access(hivePath.c_str(), R_OK) == 0;
}
