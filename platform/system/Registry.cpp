#include "platform/system/Registry.h"

#include "platform/system/RegistryHive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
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

enum class LoadResult { Loaded, Missing, Corrupt, Unreadable };

LoadResult LoadHive(const std::string& hivePath, RegistryHive& hive)
{
    FILE* file = std::fopen(hivePath.c_str(), "rb");
    if (!file)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return LoadResult::Unreadable;
    if (auto error = hive.Parse(bytes)) {
        WarnUnreadable(hivePath, *error);
        return LoadResult::Corrupt;
    }
    return LoadResult::Loaded;
}

LSTATUS StatusOf(LoadResult result)
{
    switch (result) {
    case LoadResult::Loaded:
    case LoadResult::Missing:
        return ERROR_SUCCESS;
    case LoadResult::Corrupt:
        return ERROR_REGISTRY_CORRUPT;
    case LoadResult::Unreadable:
        break;
    }
    return ERROR_ACCESS_DENIED;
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

// Replaces the hive in one step: a reader sees the old file or the new one, never a torn one.
bool StoreHive(const std::string& hivePath, const RegistryHive& hive)
{
    std::string directory = hivePath.substr(0, hivePath.rfind('/'));
    std::string temporary = hivePath + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    struct stat existing {};
    ::fchmod(fd, ::stat(hivePath.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644);
    bool ok = WriteAll(fd, hive.Serialize()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), hivePath.c_str()) == 0) {
        int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

// Temporary files of a writer that was killed before its rename. Called under the
// lock, when no other writer can have one in progress.
void RemoveStaleTemporaries(const std::string& hivePath)
{
    std::string directory = hivePath.substr(0, hivePath.rfind('/'));
    std::string prefix = hivePath.substr(hivePath.rfind('/') + 1) + ".";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(prefix.size(), std::string::npos, "lock") != 0)
            std::filesystem::remove(entry.path(), ignored);
    }
}

// Every change is a read-modify-write under an exclusive lock held on a file beside
// the hive (the hive itself is replaced by each write).
template <class Change>
LSTATUS ChangeHive(HKEY root, Change change)
{
    std::string hivePath = RegistryHivePath(root);
    int lock = ::open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return ERROR_ACCESS_DENIED;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    RemoveStaleTemporaries(hivePath);
    RegistryHive hive(RootName(root));
    LSTATUS status = StatusOf(LoadHive(hivePath, hive));
    bool changed = false;
    if (status == ERROR_SUCCESS)
        status = change(hive, changed);
    if (status == ERROR_SUCCESS && changed && !StoreHive(hivePath, hive))
        status = errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    ::close(lock);
    return status;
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
    std::string hivePath = RegistryHivePath(parent->root);
    if (!Granted(hivePath, samDesired))
        return ERROR_ACCESS_DENIED;
    RegistryHive hive(RootName(parent->root));
    LoadResult loaded = LoadHive(hivePath, hive);
    if (loaded == LoadResult::Corrupt || loaded == LoadResult::Unreadable)
        return StatusOf(loaded);
    std::vector<std::string> path = Joined(parent->path, lpSubKey);
    if (!hive.Find(path))
        return ERROR_FILE_NOT_FOUND;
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
    if (!Granted(RegistryHivePath(parent->root), samDesired | KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    std::vector<std::string> path = Joined(parent->path, lpSubKey);
    bool createdAny = false;
    LSTATUS status = ChangeHive(parent->root, [&](RegistryHive& hive, bool& changed) {
        HiveKey* key = &hive.Root();
        for (const std::string& part : path) {
            bool created = false;
            key = &key->SubkeyOrNew(part, &created);
            createdAny = createdAny || created;
        }
        changed = createdAny;
        return ERROR_SUCCESS;
    });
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
    RegistryHive hive(RootName(key->root));
    if (LSTATUS status = StatusOf(LoadHive(RegistryHivePath(key->root), hive)); status != ERROR_SUCCESS)
        return status;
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
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    std::optional<OpenKey> key = Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    return ChangeHive(key->root, [&](RegistryHive& hive, bool& changed) {
        HiveKey* found = hive.Find(key->path);
        if (!found)
            return ERROR_KEY_DELETED;
        found->SetValue(lpValueName ? lpValueName : "", dwType, std::move(data));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (RootName(hKey))
        return ERROR_SUCCESS;
    return OpenKeys().erase(reinterpret_cast<UINT_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
