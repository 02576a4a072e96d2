#include "platform/system/registry/Registry.h"

#include "platform/system/registry/HiveFiles.h"
#include "platform/system/registry/HiveStore.h"
#include "platform/system/ProcessState.h"
#include "platform/system/registry/RegistryHive.h"
#include "platform/system/Utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace {

struct OpenKey {
    HKEY root;
    std::vector<std::string> path;
    REGSAM access;
};

const char* RootName(HKEY root)
{
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    return nullptr;
}

} // namespace

// Everything the registry keeps for the process: the open key handles and a store per
// hive used. What is still held when it goes, with the process state, is written (by the
// process that made the changes only: a forked child's exit writes none of its parent's).
class RegistryState {
public:
    // Root's settings commands act in a service's folder for its user (HiveFiles.h).
    bool actForServicesUser = false;

    ~RegistryState()
    {
        for (auto& [path, store] : m_stores)
            store->Flush();
    }

    std::optional<OpenKey> Resolve(HKEY hKey) const
    {
        if (RootName(hKey))
            return OpenKey{hKey, {}, KEY_ALL_ACCESS};
        auto it = m_openKeys.find(reinterpret_cast<UINT_PTR>(hKey));
        if (it == m_openKeys.end())
            return std::nullopt;
        return it->second;
    }

    HKEY NewHandle(OpenKey key)
    {
        UINT_PTR value = m_nextHandle++;
        m_openKeys.emplace(value, std::move(key));
        return reinterpret_cast<HKEY>(value);
    }

    void Forget(HKEY hKey) { m_openKeys.erase(reinterpret_cast<UINT_PTR>(hKey)); }

    // Says once for each hive that this user may not have it, as the original system's
    // registry denies a key without full rights, so that a program without a window does
    // not run on its defaults unexplained.
    void SayDenied(const std::string& hivePath)
    {
        if (m_deniedSaid.insert(hivePath).second) {
            std::fprintf(stderr,
                         "TamvikRegSrv: this user may not write the registry hive %s (%s); its settings are not used "
                         "and nothing is saved to it.\n",
                         hivePath.c_str(), std::strerror(errno));
            std::fflush(stderr);
        }
    }

    // The store of a predefined root, for the registry directory in force.
    HiveStore& StoreOf(HKEY root)
    {
        std::string path = RegistryHivePath(root);
        std::unique_ptr<HiveStore>& store = m_stores[path];
        if (!store)
            store = std::make_unique<HiveStore>(RootName(root), path, actForServicesUser);
        return *store;
    }

private:
    std::unordered_map<UINT_PTR, OpenKey> m_openKeys;
    UINT_PTR m_nextHandle = 0x1000;
    std::map<std::string, std::unique_ptr<HiveStore>> m_stores;
    std::set<std::string> m_deniedSaid;
};

OwnedPart<RegistryState> MakeRegistryState()
{
    return OwnedPart<RegistryState>(new RegistryState);
}

void PartDeleter::operator()(RegistryState* part) const
{
    delete part;
}

namespace {

RegistryState& State()
{
    return ProcessState::Required().Registry();
}

constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /* DELETE */ |
                               0x40000 /* WRITE_DAC */ | 0x80000 /* WRITE_OWNER */;

// The rights the file system grants on the hive: full access needs write permission
// on the hive, or on the folder where it would be made while it does not exist yet.
bool Granted(const std::string& hivePath, REGSAM access)
{
    bool granted = (!(access & WriteRights) || MayWriteHive(hivePath)) &&
                   (!(access & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)) || MayReadHive(hivePath));
    if (!granted)
        State().SayDenied(hivePath);
    return granted;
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

// What opening and creating a key check first: the result's place, the parent handle,
// the path and the access needed (checked) against the hive's file. On success, the key
// asked for, with the access it keeps, and the hive that holds it.
LSTATUS SubkeyAsked(HKEY hKey, LPCSTR lpSubKey, REGSAM kept, REGSAM checked, HKEY* phkResult, OpenKey& key,
                    HiveStore*& store)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::optional<OpenKey> parent = State().Resolve(hKey);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    if (!ValidKeyPath(lpSubKey))
        return ERROR_INVALID_PARAMETER;
    store = &State().StoreOf(parent->root);
    if (!Granted(store->Path(), checked))
        return ERROR_ACCESS_DENIED;
    key = {parent->root, Joined(parent->path, lpSubKey), kept};
    return ERROR_SUCCESS;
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

void ActForAServicesUser()
{
    State().actForServicesUser = true;
}

std::string KeepHiveFromOthers(HKEY root)
{
    std::string path = RegistryHivePath(root);
    Result<std::optional<HivePlace>> place = HivePlace::Find(path, false);
    if (!place || !*place || !(*place)->OthersMayRead())
        return {};
    if ((*place)->KeepFromOthers())
        return "The settings hive " + path +
               " could be read by other users and holds a password: it is now readable by its owner alone.";
    return "The settings hive " + path + " can be read by other users and holds a password: make it its owner's " +
           "alone with: chmod 600 " + path;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, HKEY* phkResult)
{
    OpenKey key;
    HiveStore* store = nullptr;
    if (LSTATUS checked = SubkeyAsked(hKey, lpSubKey, samDesired, samDesired, phkResult, key, store);
        checked != ERROR_SUCCESS)
        return checked;
    LSTATUS status = store->Read([&](RegistryHive& hive) { return hive.Find(key.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = State().NewHandle(std::move(key));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, HKEY* phkResult, LPDWORD lpdwDisposition)
{
    OpenKey key;
    HiveStore* store = nullptr;
    if (LSTATUS checked = SubkeyAsked(hKey, lpSubKey, samDesired, samDesired | KEY_CREATE_SUB_KEY, phkResult, key, store);
        checked != ERROR_SUCCESS)
        return checked;
    bool createdAny = false;
    LSTATUS status = store->Change(
        [path = key.path](RegistryHive& hive, bool& changed) {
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
    *phkResult = State().NewHandle(std::move(key));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    std::optional<OpenKey> key = State().Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    return State().StoreOf(key->root).Read([&](RegistryHive& hive) {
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
    std::optional<OpenKey> key = State().Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = lpValueName ? lpValueName : "";
    if ((!lpData && cbData) || !ValidName(name, MaxValueNameLength))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    return State().StoreOf(key->root).Change([path = key->path, name, dwType, data](RegistryHive& hive, bool& changed) {
        HiveKey* found = hive.Find(path);
        if (!found)
            return ERROR_KEY_DELETED;
        changed = found->SetValue(name, dwType, data);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY hKey)
{
    std::optional<OpenKey> key = State().Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    return State().StoreOf(key->root).Flush();
}

LSTATUS RegCloseKey(HKEY hKey)
{
    std::optional<OpenKey> key = State().Resolve(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (RootName(hKey))
        return ERROR_SUCCESS;
    State().Forget(hKey);
    // Every value set before the close is on disk when it returns.
    return State().StoreOf(key->root).Flush();
}
