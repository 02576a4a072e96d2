#include "platform/system/registry/HiveStore.h"

#include "platform/system/registry/Registry.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// How long a call waits for another process that holds a hive's lock: an ordinary
// writer holds it for a few milliseconds; start-up must not hang on one that does not let go.
constexpr auto LockWaitLimit = std::chrono::seconds(2);
constexpr const char* SavingFailed = "settings changed in this program were not saved";

// What a failed save of the hive is to the registry's callers.
LSTATUS StatusOf(const Failure& failure)
{
    return failure.code == EACCES || failure.code == EPERM || failure.code == EROFS ? ERROR_ACCESS_DENIED
                                                                                   : ERROR_REGISTRY_IO_FAILED;
}

} // namespace

HiveStore::HiveStore(std::string rootName, std::string path, bool actForFoldersOwner)
    : m_rootName(rootName), m_path(std::move(path)), m_actForFoldersOwner(actForFoldersOwner),
      m_hive(std::move(rootName)), m_lock(m_path)
{
}

LSTATUS HiveStore::Read(const std::function<LSTATUS(RegistryHive&)>& use, const char* consequence)
{
    if (!Lock(LOCK_SH, consequence))
        return ERROR_ACCESS_DENIED;
    LSTATUS status = Refresh();
    Unlock();
    return status == ERROR_SUCCESS ? use(m_hive) : status;
}

void HiveStore::ForgetChangesOfAnotherProcess()
{
    if (m_pendingBy == ::getpid())
        return;
    if (!m_pending.empty()) {
        m_pending.clear();
        m_parsed = false;  // the parsed hive holds them too
    }
    m_pendingBy = ::getpid();
}

LSTATUS HiveStore::Change(const HiveChange& change, bool* changedAnything)
{
    ForgetChangesOfAnotherProcess();
    return Read(
        [&](RegistryHive& hive) {
            bool changed = false;
            LSTATUS status = change(hive, changed);
            if (status == ERROR_SUCCESS && changed)
                m_pending.push_back(change);
            if (changedAnything)
                *changedAnything = changed;
            return status;
        },
        SavingFailed);
}

LSTATUS HiveStore::Flush()
{
    ForgetChangesOfAnotherProcess();
    if (m_pending.empty())
        return ERROR_SUCCESS;
    if (!Lock(LOCK_EX, SavingFailed))
        return ERROR_ACCESS_DENIED;
    m_place->RemoveStaleTemporaries();
    LSTATUS status = Refresh();
    std::string bytes;
    if (status == ERROR_SUCCESS) {
        bytes = m_hive.Serialize();
        if (Result<> stored = m_place->Store(bytes); !stored)
            status = StatusOf(stored.Error());
    }
    if (status == ERROR_SUCCESS) {
        // The file now holds the text with the changes made: read again when next needed.
        m_parsed = false;
        m_pending.clear();
    }
    Unlock();
    return status;
}

LSTATUS HiveStore::Refresh()
{
    FileIdentity now = m_place ? m_place->Identity() : FileIdentity{};
    if (m_parsed && now == m_seen)
        return ERROR_SUCCESS;
    if (!m_parsed && now.exists && now == m_unreadable)
        return ERROR_REGISTRY_CORRUPT;  // said already; read again once it changes
    RegistryHive loaded(m_rootName);
    if (now.exists) {
        Result<std::string> bytes = m_place->Read();
        if (!bytes) {
            if (bytes.Error().code != EFBIG)
                return ERROR_ACCESS_DENIED;
            Warn("TamvikRegSrv: the registry hive " + m_path + " cannot be read (" + bytes.Error().words +
                 "); it is left as it is.");
            m_parsed = false;
            m_unreadable = now;
            return ERROR_REGISTRY_CORRUPT;
        }
        if (Result<> parsed = loaded.Parse(*bytes); !parsed) {
            Warn("TamvikRegSrv: the registry hive " + m_path + " cannot be read (" + parsed.Error().words +
                 "); it is left as it is.");
            m_parsed = false;
            m_unreadable = now;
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

bool HiveStore::Lock(int kind, const char* consequence)
{
    m_place.reset();
    Result<std::optional<HivePlace>> found = HivePlace::Find(m_path, kind == LOCK_EX, m_actForFoldersOwner);
    if (!found) {
        WarnNotUsed(found.Error().words);
        return false;
    }
    std::optional<HivePlace>& place = *found;
    if (!place)
        return kind == LOCK_SH;  // nothing there: to read, an empty hive, with nothing to lock against
    auto deadline = std::chrono::steady_clock::now() + LockWaitLimit;
    for (;;) {
        Result<HiveLock::Outcome> tried = m_lock.TryLock(*place, kind);
        if (tried && *tried == HiveLock::Outcome::Locked) {
            m_busySaid.clear();  // a new wait is told about again
            m_place = std::move(place);
            return true;
        }
        if (!tried && tried.Error().code == HiveLock::NoLockHere) {
            // Where no lock can be made nothing can be written either: a reader reads on.
            if (kind == LOCK_SH) {
                m_place = std::move(place);
                return true;
            }
            WarnNotSaved(tried.Error().words);
            return false;
        }
        if (!tried) {
            WarnNotUsed(tried.Error().words);
            return false;
        }
        // After one wait has run out, no call waits again until the lock is had.
        if (!m_busySaid.empty() || std::chrono::steady_clock::now() >= deadline) {
            // Each consequence once while the lock stays out of reach.
            if (m_busySaid.insert(consequence).second)
                Say("TamvikRegSrv: another process holds the registry hive " + m_path + "; " + consequence + ".");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void HiveStore::Unlock()
{
    m_lock.Unlock();
    m_place.reset();
}

void HiveStore::WarnNotUsed(const std::string& why)
{
    Warn("TamvikRegSrv: the registry hive " + m_path + " is not used: " + why +
         "; nothing is read from it or saved to it while that is so.");
}

void HiveStore::WarnNotSaved(const std::string& why)
{
    Warn("TamvikRegSrv: " + std::string(SavingFailed) + " to the registry hive " + m_path + ": " + why + ".");
}

void HiveStore::Warn(const std::string& text)
{
    if (m_warned.insert(text).second)
        Say(text);
}

void HiveStore::Say(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
