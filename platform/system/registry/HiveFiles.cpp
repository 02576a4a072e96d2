#include "platform/system/registry/HiveFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr const char* TemporaryMarker = ".tmp-";
// Links followed on the way to one hive, as the kernel allows for one path.
constexpr int MaxLinks = 40;

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A name in a folder as it is shown: the folder "" is the root.
std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" || folder.empty() ? "/" + name : folder + "/" + name;
}

// The program's own folders and files are its user's alone, whatever the umask: a hive
// may hold a password (the record database's).
mode_t OwnMode(mode_t wanted)
{
    return wanted & S_IRWXU;
}

// Owned by this user, root or the user whose folder root acts in (`adopted`), and
// writable by nobody else; on the way to the hive, a folder others may write is taken
// only with the sticky bit, as /tmp has it, where nobody may replace another's names.
std::optional<std::string> OthersCanWrite(const std::string& shown, const struct stat& status,
                                          std::optional<uid_t> adopted = std::nullopt, bool onTheWay = false)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0 && status.st_uid != adopted)
        return shown + " belongs to another user";
    bool othersWrite = status.st_mode & (S_IWGRP | S_IWOTH);
    if (othersWrite && !(onTheWay && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)))
        return shown + " can be written by other users";
    return std::nullopt;
}

// As root, what is made in a folder of another user's is given to that user, whose
// service keeps the folder: it must be able to read and write it.
void GiveToFolderOwner(int fd, int folder)
{
    struct stat owner {};
    if (::geteuid() == 0 && ::fstat(folder, &owner) == 0 && owner.st_uid != 0)
        (void)!::fchown(fd, owner.st_uid, owner.st_gid);
}

// The way from the root to a name, one name at a time: a link is followed only once it
// is checked to be root's or this user's, a folder entered only when it is this user's
// or root's and nobody else can write it (on the way, a sticky folder such as /tmp
// excepted). Root acting for a service's user may also enter the folders of that one
// user (whose links it still never follows). Each step holds the folder it reached open,
// so nothing checked can be swapped for something else behind it.
class Way {
public:
    explicit Way(bool actForFoldersOwner) : m_mayAdopt(actForFoldersOwner && ::geteuid() == 0) {}

    std::string why;   // why the way is refused
    bool missing = false;  // a name on the way is not there

    // Walks from the root to the folder the path names (from the working folder when
    // it is relative), which must be as strict as a hive's folder.
    bool Start(const std::string& path)
    {
        std::string absolute = path;
        if (absolute.empty() || absolute[0] != '/') {
            char here[PATH_MAX];
            if (!::getcwd(here, sizeof here))
                return Fail(errno, path);
            absolute = std::string(here) + "/" + path;
        }
        std::string last;
        m_toTheHivesFolder = true;
        bool reached = ToFolderOf(absolute + "/.", last) && Into(last);
        m_toTheHivesFolder = false;
        return reached && CheckedStrictly();
    }

    // The folder reached holds files of the program's: nobody else may write it.
    bool CheckedStrictly()
    {
        struct stat status {};
        if (::fstat(m_folder.Get(), &status) != 0)
            return Fail(errno, m_shown);
        if (auto unsafe = OthersCanWrite(m_shown, status, m_adopted))
            return Refuse(*unsafe);
        return true;
    }

    // The user whose folder root acts in, if any.
    std::optional<uid_t> Adopted() const { return m_adopted; }

    // Follows links at the name until it names something that is not a link, which may
    // be missing (status then untouched, exists false).
    bool Settle(std::string& name, struct stat& status, bool& exists)
    {
        for (;;) {
            if (::fstatat(m_folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                exists = false;
                return errno == ENOENT ? true : Fail(errno, Joined(m_shown, name));
            }
            exists = true;
            if (!S_ISLNK(status.st_mode))
                return true;
            std::string shown = Joined(m_shown, name);
            if (status.st_uid != ::geteuid() && status.st_uid != 0)
                return Refuse(shown + " is a symlink that belongs to another user");
            if (++m_links > MaxLinks)
                return Refuse(shown + " leads through too many symlinks");
            std::vector<char> target(static_cast<size_t>(status.st_size) + 2);
            ssize_t n = ::readlinkat(m_folder.Get(), name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size())
                return Fail(n < 0 ? errno : ENAMETOOLONG, shown);
            if (!ToFolderOf(std::string(target.data(), static_cast<size_t>(n)), name))
                return false;
        }
    }

    UniqueFd TakeFolder() { return std::move(m_folder); }
    int Folder() const { return m_folder.Get(); }
    const std::string& Shown() const { return m_shown; }

private:
    // Walks the path to the folder that holds its last name, which it gives back.
    bool ToFolderOf(const std::string& path, std::string& last)
    {
        if (!path.empty() && path[0] == '/') {
            int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return Fail(errno, "/");
            m_folder.Reset(fd);
            m_shown = "/";
            if (!Checked("/"))
                return false;
        }
        std::vector<std::string> names;
        for (size_t at = 0; at <= path.size();) {
            size_t end = path.find('/', at);
            if (end == std::string::npos)
                end = path.size();
            if (end > at)
                names.push_back(path.substr(at, end - at));
            at = end + 1;
        }
        if (names.empty())
            return Refuse(m_shown + " leads to a folder, not a file");
        for (size_t k = 0; k + 1 < names.size(); ++k)
            if (!Into(names[k]))
                return false;
        last = names.back();
        return true;
    }

    bool Into(std::string name)
    {
        if (name == ".")
            return true;
        struct stat status {};
        bool exists = false;
        if (name != ".." && !Settle(name, status, exists))
            return false;
        std::string shown = name == ".." ? DirectoryOf(m_shown) : Joined(m_shown, name);
        if (name != ".." && !exists) {
            missing = true;
            return Refuse(shown + " does not exist");
        }
        int fd = ::openat(m_folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Fail(errno, shown);
        m_folder.Reset(fd);
        m_shown = shown;
        return Checked(shown);
    }

    bool Checked(const std::string& shown)
    {
        struct stat status {};
        if (::fstat(m_folder.Get(), &status) != 0)
            return Fail(errno, shown);
        // Root takes the first folder of another user's as a service's, and that user alone.
        if (m_mayAdopt && status.st_uid != 0 && !m_adopted)
            m_adopted = status.st_uid;
        if (auto unsafe = OthersCanWrite(shown, status, m_adopted, m_toTheHivesFolder))
            return Refuse(*unsafe);
        return true;
    }

    bool Fail(int error, const std::string& shown)
    {
        if (error == ENOENT)
            missing = true;
        return Refuse(shown + ": " + std::strerror(error));
    }

    bool Refuse(std::string reason)
    {
        why = std::move(reason);
        return false;
    }

    UniqueFd m_folder;
    std::string m_shown;
    int m_links = 0;
    std::optional<uid_t> m_adopted;
    // On the way to the hive's folder a sticky folder (/tmp) may be passed; from there
    // to the file the hive's name leads to, every folder is as strict as the hive's.
    bool m_toTheHivesFolder = false;
    bool m_mayAdopt;
};

// Makes a folder of the program's own: 0700 even where the umask would take from it.
bool MakeOwnFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), OwnMode(0777)) != 0)
        return errno == EEXIST;
    UniqueFd made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.Valid()) {
        ::fchmod(made.Get(), OwnMode(0777));
        UniqueFd parent(::openat(made.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.Valid())
            GiveToFolderOwner(made.Get(), parent.Get());
    }
    return true;
}

// Makes the folder and those above it that are missing, as the program's own.
bool MakeFolders(const std::string& path)
{
    if (MakeOwnFolder(path))
        return true;
    if (errno != ENOENT || path == "/" || path == ".")
        return false;
    return MakeFolders(DirectoryOf(path)) && MakeOwnFolder(path);
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// A temporary name of our own beside the file: ".NAME.tmp-" and six letters or digits.
std::string TemporaryPrefix(const std::string& name)
{
    return "." + name + TemporaryMarker;
}

std::string SixLetters()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(::getpid()) << 20) ^
                              reinterpret_cast<unsigned long long>(&now);
    std::string six;
    for (int k = 0; k < 6; ++k) {
        six += letters[seed % 62];
        seed = seed / 62 * 2654435761ULL + 12345;
    }
    return six;
}

} // namespace

Result<std::optional<HivePlace>> HivePlace::Find(const std::string& hivePath, bool create,
                                                 bool actForFoldersOwner)
{
    std::string folder = DirectoryOf(hivePath);
    Way way(actForFoldersOwner);
    if (!way.Start(folder) && way.missing && create && MakeFolders(folder))
        way = Way(actForFoldersOwner), way.Start(folder);
    if (!way.why.empty()) {
        if (!way.missing || create)
            return Failure{0, way.why};
        return std::optional<HivePlace>();
    }
    HivePlace place;
    place.m_hiveFolder.Reset(::dup(way.Folder()));
    std::string name = NameOf(hivePath);
    struct stat status {};
    bool exists = false;
    if (!way.Settle(name, status, exists)) {
        if (!way.missing || create)
            return Failure{0, way.why};
        return std::optional<HivePlace>();
    }
    if (exists && !S_ISREG(status.st_mode))
        return Failure{EINVAL, Joined(way.Shown(), name) + " is not a regular file"};
    // Where the hive's name leads, the program writes its temporary files.
    if (!way.CheckedStrictly())
        return Failure{0, way.why};
    if (exists) {
        if (auto unsafe = OthersCanWrite(Joined(way.Shown(), name), status, way.Adopted()))
            return Failure{EPERM, *unsafe};
    }
    place.m_fileFolder = way.TakeFolder();
    place.m_fileName = name;
    return std::optional<HivePlace>(std::move(place));
}

FileIdentity HivePlace::Identity() const
{
    struct stat status {};
    if (::fstatat(m_fileFolder.Get(), m_fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return {true,
            status.st_dev,
            status.st_ino,
            status.st_size,
            status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec};
}

Result<std::string> HivePlace::Read() const
{
    int fd = ::openat(m_fileFolder.Get(), m_fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return SystemFailure("it cannot be opened");
    UniqueFd file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return Failure{EINVAL, "it is not a regular file"};
    const Failure tooLarge{EFBIG, "it is larger than " + std::to_string(MaxHiveBytes >> 20) + " MiB"};
    if (status.st_size > MaxHiveBytes)
        return tooLarge;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > static_cast<size_t>(MaxHiveBytes))
            return tooLarge;  // grown while being read
    }
    if (n < 0)
        return SystemFailure("it cannot be read");
    return bytes;
}

Result<> HivePlace::Store(const std::string& bytes) const
{
    int folder = m_fileFolder.Get();
    std::string temporary;
    UniqueFd file;
    for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
        temporary = TemporaryPrefix(m_fileName) + SixLetters();
        file.Reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid() && errno != EEXIST)
            return SystemFailure("a temporary file cannot be made beside it");
    }
    if (!file.Valid())
        return SystemFailure("a temporary file cannot be made beside it", EEXIST);
    struct stat existing {};
    bool exists = ::fstatat(folder, m_fileName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    ::fchmod(file.Get(), exists ? existing.st_mode & 07777 : OwnMode(0666));
    GiveToFolderOwner(file.Get(), folder);
    std::optional<Failure> failure;
    if (!WriteAll(file.Get(), bytes))
        failure = SystemFailure("it cannot be written");
    else if (::fsync(file.Get()) != 0)
        failure = SystemFailure("it cannot be synced");
    file.Reset();
    if (!failure && ::renameat(folder, temporary.c_str(), folder, m_fileName.c_str()) != 0)
        failure = SystemFailure("it cannot be replaced");
    if (failure) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return *failure;
    }
    // The folder's entry survives a power cut too.
    UniqueFd entries(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries.Valid())
        ::fsync(entries.Get());
    return {};
}

bool HivePlace::OthersMayRead() const
{
    struct stat status {};
    return ::fstatat(m_fileFolder.Get(), m_fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && (status.st_mode & (S_IRGRP | S_IROTH));
}

Result<> HivePlace::KeepFromOthers() const
{
    UniqueFd file(::openat(m_fileFolder.Get(), m_fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid())
        return SystemFailure("it cannot be opened");
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        return SystemFailure("it cannot be examined");
    if (!S_ISREG(status.st_mode))
        return Failure{EINVAL, "it is not a regular file"};
    if (status.st_uid != ::geteuid())
        return Failure{EPERM, "it belongs to another user"};
    if (::fchmod(file.Get(), status.st_mode & 07700) != 0)
        return SystemFailure("its mode cannot be changed");
    return {};
}

void HivePlace::RemoveStaleTemporaries() const
{
    int fd = ::openat(m_fileFolder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return;
    }
    std::string prefix = TemporaryPrefix(m_fileName);
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(entries)) {
        std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(name);
    }
    for (const std::string& name : stale)
        ::unlinkat(::dirfd(entries), name.c_str(), 0);
    ::closedir(entries);
}

HiveLock::HiveLock(const std::string& hivePath)
    : m_name("." + NameOf(hivePath) + ".lock"), m_shown(Joined(DirectoryOf(hivePath), m_name))
{
}

Result<HiveLock::Outcome> HiveLock::TryLock(const HivePlace& place, int kind)
{
    if (m_fd.Valid() && m_owner != ::getpid())
        m_fd.Reset();
    int folder = place.HiveFolder();
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!m_fd.Valid()) {
            m_owner = ::getpid();
            constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
            m_fd.Reset(::openat(folder, m_name.c_str(), flags | O_CREAT | O_EXCL, 0600));
            bool made = m_fd.Valid();
            if (!made && errno == EEXIST)
                m_fd.Reset(::openat(folder, m_name.c_str(), flags));
            if (!m_fd.Valid()) {
                int error = errno;
                if (error == ELOOP || error == EMLINK)
                    return Failure{error, m_shown + " is a symlink"};
                if (error == EACCES || error == EPERM || error == EROFS)
                    return Failure{NoLockHere, m_shown + " cannot be made: " + std::strerror(error)};
                return SystemFailure(m_shown + " cannot be opened", error);
            }
            if (made)
                GiveToFolderOwner(m_fd.Get(), folder);
            // Root acting in a service's folder takes the lock of the folder's owner.
            struct stat status {}, folderStatus {};
            bool ours = ::fstat(m_fd.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
                        (status.st_uid == ::geteuid() || status.st_uid == 0 ||
                         (::geteuid() == 0 && ::fstat(folder, &folderStatus) == 0 &&
                          status.st_uid == folderStatus.st_uid));
            if (!ours) {
                m_fd.Reset();
                return Failure{EPERM, m_shown + " is not a lock file of this user's"};
            }
        }
        if (::flock(m_fd.Get(), kind | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR)
                return Outcome::Busy;
            return Failure{NoLockHere, m_shown + " cannot be locked: " + std::strerror(errno)};
        }
        // Someone may have removed or replaced the file while we waited: a lock on a
        // file that is no longer at its name locks out nobody. Lock what is there now.
        struct stat held {}, there {};
        if (::fstat(m_fd.Get(), &held) == 0 &&
            ::fstatat(folder, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino)
            return Outcome::Locked;
        m_fd.Reset();
    }
    return Failure{EAGAIN, m_shown + " keeps being replaced"};
}

void HiveLock::Unlock()
{
    if (m_fd.Valid())
        ::flock(m_fd.Get(), LOCK_UN);
}

bool MayWriteHive(const std::string& hivePath)
{
    if (::access(hivePath.c_str(), F_OK) == 0)
        return ::access(hivePath.c_str(), W_OK) == 0;
    // The first folder that exists on the way, where the rest would be made.
    std::string folder = DirectoryOf(hivePath);
    while (::access(folder.c_str(), F_OK) != 0 && folder != "/" && folder != ".")
        folder = DirectoryOf(folder);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool MayReadHive(const std::string& hivePath)
{
    return ::access(hivePath.c_str(), F_OK) != 0 || ::access(hivePath.c_str(), R_OK) == 0;
}
