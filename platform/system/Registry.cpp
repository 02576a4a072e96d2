#include "platform/system/Registry.h"

#include "platform/system/RegistryHive.h"
#include "platform/system/Utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace {

struct OpenKey {
    HKEY root;
    std::vector<std::string> path;
    REGSAM access;
};

std::unordered_map<UINT_PTR, OpenKey>& OpenKeys()
{
    static std::unordered_map<UINT_PTR, OpenKey> keys;
    return keys;
}

UINT_PTR nextKeyHandle = 0x1000;

const char* RootName(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    return nullptr;
}

constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /* DELETE */ |
                               0x40000 /* WRITE_DAC */ | 0x80000 /* WRITE_OWNER */;

// What a handle refers to: a predefined root or an open key.
std::optional<OpenKey> Resolve(HKEY hKey)
{
    if (RootName(hKey))
        return OpenKey{hKey, {}, KEY_ALL_ACCESS};
    auto it = OpenKeys().find(reinterpret_cast<UINT_PTR>(hKey));
    if (it == OpenKeys().end())
        return std::nullopt;
    return it->second;
}

HKEY NewHandle(OpenKey key)
{
    UINT_PTR value = nextKeyHandle++;
    OpenKeys().emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

void MakeDirectories(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
            ::mkdir(path.substr(0, at).c_str(), 0755);
}

// The rights the file system grants on the hive: full access needs write permission
// on the hive, or on its directory while the hive does not exist yet.
bool Granted(const std::string& hivePath, REGSAM access)
{
    std::string directory = hivePath.substr(0, hivePath.rfind('/'));
    MakeDirectories(directory);
    int mode = (access & WriteRights) ? W_OK : 0;
    if (access & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY))
        mode |= R_OK;
    if (::access(hivePath.c_str(), F_OK) == 0)
        return mode == 0 || ::access(hivePath.c_str(), mode) == 0;
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

void WarnUnreadable(const std::string& hivePath, const std::string& why)
{
    // Once per reason, not at every open.
    static std::set<std::string> warned;
    if (warned.insert(hivePath + why).second)
        std::fprintf(stderr, "TamvikRegSrv: the registry hive %s cannot be read (%s); it is left as it is.\n",
                     hivePath.c_str(), why.c_str());
}

// --- The hive files ---------------------------------------------------------------

// How long a call waits for another process that holds a hive's lock.
constexpr auto LockWaitLimit = std::chrono::seconds(2);

// The file a parsed hive came from: while these are unchanged, so is the hive.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {true, status.st_dev, status.st_ino, status.st_size,
            status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
}

std::string DirectoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// Hidden names of our own beside the hive, which no operator would choose.
std::string HiddenSibling(const std::string& hivePath, const char* suffix)
{
    return DirectoryOf(hivePath) + "/." + hivePath.substr(hivePath.rfind('/') + 1) + suffix;
}

constexpr const char* TemporaryMarker = ".tmp-";
constexpr const char* SavingFailed = "settings changed in this program were not saved";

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

// Replaces the hive in one step: a reader sees the old file or the new one, never a torn one.
bool StoreHive(const std::string& hivePath, const RegistryHive& hive)
{
    std::string temporary = HiddenSibling(hivePath, TemporaryMarker) + "XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    struct stat existing {};
    ::fchmod(fd, ::stat(hivePath.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644);
    bool ok = WriteAll(fd, hive.Serialize()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), hivePath.c_str()) == 0) {
        int dir = ::open(DirectoryOf(hivePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Temporary files of a writer that was killed before its rename: only names of our
// own making, and only under the exclusive lock, when no writer can be busy.
void RemoveStaleTemporaries(const std::string& hivePath)
{
    std::string stem = HiddenSibling(hivePath, TemporaryMarker);
    std::string prefix = stem.substr(stem.rfind('/') + 1);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(DirectoryOf(hivePath), ignored)) {
        std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

// One root's hive as this process knows it: parsed once and kept while the file is
// unchanged; changes are made here at once and written when a key is closed or
// flushed, merged under the lock with whatever another process wrote meanwhile.
class HiveStore {
public:
    HiveStore(HKEY root, std::string path) : m_root(root), m_path(std::move(path)), m_hive(RootName(root)) {}
    ~HiveStore()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }

    // Runs use on the current content; a failure status when it cannot be had.
    template <class Use>
    LSTATUS Read(Use use, const char* consequence = "settings in it were not read")
    {
        if (!Lock(LOCK_SH, consequence))
            return ERROR_ACCESS_DENIED;
        LSTATUS status = Refresh();
        Unlock();
        return status == ERROR_SUCCESS ? use(m_hive) : status;
    }

    using HiveChange = std::function<LSTATUS(RegistryHive&, bool& changed)>;

    // Makes a change here and holds it for the next flush, when it is made again on
    // the file's latest content. A change that changes nothing (a value set to what
    // it was) is not held.
    LSTATUS Change(const HiveChange& change, bool* changedAnything = nullptr)
    {
        return Read([&](RegistryHive& hive) {
            bool changed = false;
            LSTATUS status = change(hive, changed);
            if (status == ERROR_SUCCESS && changed)
                m_pending.push_back(change);
            if (changedAnything)
                *changedAnything = changed;
            return status;
        }, SavingFailed);
    }

    LSTATUS Flush()
    {
        if (m_pending.empty())
            return ERROR_SUCCESS;
        if (!Lock(LOCK_EX, SavingFailed))
            return ERROR_ACCESS_DENIED;
        RemoveStaleTemporaries(m_path);
        LSTATUS status = Refresh();
        if (status == ERROR_SUCCESS && !StoreHive(m_path, m_hive))
            status = errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
        if (status == ERROR_SUCCESS) {
            m_seen = IdentityOf(m_path);
            m_pending.clear();
        }
        Unlock();
        return status;
    }

    const std::string& Path() const { return m_path; }

private:
    // Brings the parsed hive up to the file, with our held changes on top.
    LSTATUS Refresh()
    {
        FileIdentity now = IdentityOf(m_path);
        if (m_parsed && now == m_seen)
            return ERROR_SUCCESS;
        RegistryHive loaded(RootName(m_root));
        if (now.exists) {
            std::string bytes;
            if (!ReadBytes(bytes))
                return ERROR_ACCESS_DENIED;
            if (auto error = loaded.Parse(bytes)) {
                WarnUnreadable(m_path, *error);
                m_parsed = false;
                return ERROR_REGISTRY_CORRUPT;
            }
        }
        for (const HiveChange& change : m_pending) {
            bool ignored = false;
            change(loaded, ignored);
        }
        m_hive = std::move(loaded);
        m_seen = now;
        m_parsed = true;
        return ERROR_SUCCESS;
    }

    bool ReadBytes(std::string& bytes) const
    {
        int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat status {};
        if (::fstat(fd, &status) == 0)
            bytes.reserve(static_cast<size_t>(status.st_size));
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                bytes.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return n == 0;
    }

    // Waits a bounded time for the lock. After one wait has run out, later calls do
    // not wait again until the lock is had once more: start-up stays quick.
    bool Lock(int kind, const char* consequence)
    {
        // A forked child shares the parent's open lock, and with it the lock itself.
        if (m_lock >= 0 && m_lockOwner != ::getpid()) {
            ::close(m_lock);
            m_lock = -1;
        }
        if (m_lock < 0) {
            m_lockOwner = ::getpid();
            MakeDirectories(DirectoryOf(m_path));
            m_lock = ::open(HiddenSibling(m_path, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (m_lock < 0)
                m_lock = ::open(HiddenSibling(m_path, ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            if (m_lock < 0)
                return kind == LOCK_SH;  // nothing to lock with where nothing may be written
        }
        auto deadline = std::chrono::steady_clock::now() + LockWaitLimit;
        while (::flock(m_lock, kind | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return kind == LOCK_SH;
            if (m_busy || std::chrono::steady_clock::now() >= deadline) {
                if (m_warned.insert(consequence).second)
                    std::fprintf(stderr, "TamvikRegSrv: another process holds the registry hive %s; %s.\n",
                                 m_path.c_str(), consequence);
                m_busy = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_busy = false;
        m_warned.clear();
        return true;
    }

    void Unlock()
    {
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_UN);
    }

    HKEY m_root;
    std::string m_path;
    RegistryHive m_hive;
    bool m_parsed = false;
    FileIdentity m_seen;
    std::vector<HiveChange> m_pending;
    int m_lock = -1;
    pid_t m_lockOwner = 0;
    bool m_busy = false;
    std::set<std::string> m_warned;
};

// Every hive this process has used, by path.
std::map<std::string, std::unique_ptr<HiveStore>>& Stores()
{
    static std::map<std::string, std::unique_ptr<HiveStore>> stores;
    return stores;
}

// At process end, what is still held is written, whichever directory its hive is in.
void FlushEveryHive()
{
    for (auto& [path, store] : Stores())
        store->Flush();
}

// The store of a predefined root, for the registry directory in force.
HiveStore& StoreOf(HKEY root)
{
    // The map first: what is made first is destroyed last, after the flush at exit.
    auto& stores = Stores();
    static bool flushAtExit = std::atexit(FlushEveryHive) == 0;
    (void)flushAtExit;
    std::string path = RegistryHivePath(root);
    std::unique_ptr<HiveStore>& store = stores[path];
    if (!store)
        store = std::make_unique<HiveStore>(root, path);
    return *store;
}

// The registry's limits on names, no control characters (a line feed in a name would
// break the hive's text) and text of the code page, UTF-8, which the file holds.
constexpr size_t MaxKeyNameLength = 255;
constexpr size_t MaxValueNameLength = 16383;

bool ValidName(const std::string& name, size_t limit)
{
    return name.size() <= limit && IsValidUtf8(name) &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<BYTE>(c) < 0x20 || c == 0x7F; });
}

bool ValidKeyPath(LPCSTR subKey)
{
    for (const std::string& part : SplitKeyPath(subKey ? subKey : ""))
        if (!ValidName(part, MaxKeyNameLength))
            return false;
    return true;
}

std::vector<std::string> Joined(std::vector<std::string> base, LPCSTR subKey)
{
    for (std::string& part : SplitKeyPath(subKey ? subKey : ""))
        base.push_back(std::move(part));
    return base;
}

} // namespace

std::string RegistryDirectory()
{
    if (const char* dir = std::getenv("TAMVIKREGSRV_REGISTRY_DIR"); dir && *dir)
        return dir;
    if (::geteuid() == 0)
        return "/var/lib/tamvikregsrv/registry";
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else
        state = std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.local/state";
    return state + "/tamvikregsrv/registry";
}

std::string RegistryHivePath(HKEY root)
{
    const char* name = RootName(root);
    return name ? RegistryDirectory() + "/" + name + ".reg" : std::string();
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::optional<OpenKey> parent = Resolve(hKey);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    if (!ValidKeyPath(lpSubKey))
        return ERROR_INVALID_PARAMETER;
    HiveStore& store = StoreOf(parent->root);
    if (!Granted(store.Path(), samDesired))
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> path = Joined(parent->path, lpSubKey);
    LSTATUS status = store.Read([&](RegistryHive& hive) { return hive.Find(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = NewHandle({parent->root, std::move(path), samDesired});
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, HKEY* phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::optional<OpenKey> parent = Resolve(hKey);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    if (!ValidKeyPath(lpSubKey))
        return ERROR_INVALID_PARAMETER;
    HiveStore& store = StoreOf(parent->root);
    if (!Granted(store.Path(), samDesired | KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> path = Joined(parent->path, lpSubKey);
    bool createdAny = false;
    LSTATUS status = store.Change(
        [path](RegistryHive& hive, bool& changed) {
            HiveKey* key = &hive.Root();
            for (const std::string& part : path) {
                bool created = false;
                key = &key->SubkeyOrNew(part, &created);
                changed = changed || created;
            }
            return ERROR_SUCCESS;
        },
        &createdAny);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpdwDisposition)
        *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle({parent->root, std::move(path), samDesired});
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    std::optional<OpenKey> key = Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    return StoreOf(key->root).Read([&](RegistryHive& hive) {
        HiveKey* found = hive.Find(key->path);
        if (!found)
            return ERROR_KEY_DELETED;
        const HiveValue* value = found->FindValue(lpValueName ? lpValueName : "");
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (lpType)
            *lpType = value->type;
        DWORD size = static_cast<DWORD>(value->data.size());
        if (!lpcbData)
            return ERROR_SUCCESS;
        if (lpData && *lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (lpData && size)
            std::memcpy(lpData, value->data.data(), size);
        *lpcbData = size;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    std::optional<OpenKey> key = Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = lpValueName ? lpValueName : "";
    if ((!lpData && cbData) || !ValidName(name, MaxValueNameLength))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    return StoreOf(key->root).Change([path = key->path, name, dwType, data](RegistryHive& hive, bool& changed) {
        HiveKey* found = hive.Find(path);
        if (!found)
            return ERROR_KEY_DELETED;
        changed = found->SetValue(name, dwType, data);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY hKey)
{
    std::optional<OpenKey> key = Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    return StoreOf(key->root).Flush();
}

LSTATUS RegCloseKey(HKEY hKey)
{
    std::optional<OpenKey> key = Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (RootName(hKey))
        return ERROR_SUCCESS;
    OpenKeys().erase(reinterpret_cast<UINT_PTR>(hKey));
    // Every value set before the close is on disk when it returns.
    return StoreOf(key->root).Flush();
}
