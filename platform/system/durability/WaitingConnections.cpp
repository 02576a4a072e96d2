#include "platform/system/durability/WaitingConnections.h"

#include "platform/system/durability/DurableStore.h"
#include "platform/system/ProcessState.h"
#include "platform/system/SystemClock.h"
#include "platform/system/status/Metrics.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

// The connections waiting for durability, with their descriptors: each ends once, by
// whichever comes first, its stores' word (from their threads) or its deadline (on the
// loop). Numbered in the order they began to wait, so the first is the longest waiting.
class DurabilityWaits {
public:
    ~DurabilityWaits()
    {
        // Still waiting when the process state goes: nobody will tell them now.
        for (auto& [number, waiting] : m_waiting)
            waiting.ends.reset(waiting.fd, ResetReason::Stopped);
    }

    WaitingConnection Begin(int fd, const std::string& client, ConnectionEnds ends)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        WaitingConnection number = ++m_last;
        m_waiting.emplace(number, Waiting{fd, client, GetTickCount64(), false, ends});
        ++m_perClient[client];
        return number;
    }

    // Ends it, normally unless told otherwise or refused; nothing when it has ended already.
    void End(WaitingConnection number, bool normally)
    {
        Waiting ended;
        if (!Take(number, &ended))
            return;
        if (normally && !ended.refused)
            ended.ends.acknowledge(ended.fd);
        else
            ended.ends.reset(ended.fd, ended.refused ? ResetReason::NotRecorded : ResetReason::StoreFailure);
    }

    void Refuse(int fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [number, waiting] : m_waiting)
            if (waiting.fd == fd)
                waiting.refused = true;
    }

    unsigned Count(const std::string* client)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!client)
            return static_cast<unsigned>(m_waiting.size());
        auto it = m_perClient.find(*client);
        return it == m_perClient.end() ? 0 : it->second;
    }

    unsigned long long LongestBegan()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_waiting.empty() ? 0 : m_waiting.begin()->second.since;
    }

    unsigned ResetBegunBefore(unsigned long long tick)
    {
        std::vector<Waiting> overdue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            while (!m_waiting.empty() && m_waiting.begin()->second.since < tick) {
                overdue.push_back(m_waiting.begin()->second);
                Forget(m_waiting.begin());
            }
        }
        for (const Waiting& waiting : overdue)
            waiting.ends.reset(waiting.fd, ResetReason::DurabilityTimeout);
        return static_cast<unsigned>(overdue.size());
    }

private:
    struct Waiting {
        int fd;
        std::string client;
        unsigned long long since;
        bool refused;
        ConnectionEnds ends;
    };

    bool Take(WaitingConnection number, Waiting* taken)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_waiting.find(number);
        if (it == m_waiting.end())
            return false;
        *taken = it->second;
        Forget(it);
        return true;
    }

    // Under the lock.
    void Forget(std::map<WaitingConnection, Waiting>::iterator it)
    {
        auto client = m_perClient.find(it->second.client);
        if (client != m_perClient.end() && --client->second == 0)
            m_perClient.erase(client);
        m_waiting.erase(it);
    }

    std::mutex m_lock;
    WaitingConnection m_last = 0;
    std::map<WaitingConnection, Waiting> m_waiting;
    std::unordered_map<std::string, unsigned> m_perClient;
};

OwnedPart<DurabilityWaits> MakeDurabilityWaits()
{
    return OwnedPart<DurabilityWaits>(new DurabilityWaits);
}

void PartDeleter::operator()(DurabilityWaits* part) const
{
    delete part;
}

namespace {

DurabilityWaits* Waits()
{
    ProcessState* state = ProcessState::Current();
    return state ? &state->Waits() : nullptr;
}

// Connections waiting together for the syncs under way or due: told from the threads
// that make them, and ended by the last to tell.
class Waiting : public SyncWaiter {
public:
    Waiting(DurabilityWaits& waits, std::vector<WaitingConnection> connections, bool failed)
        : m_waits(waits), m_connections(std::move(connections)), m_failed(failed)
    {
    }

    // One more sync to wait for; and the one taken for the registration itself.
    void Expect() { ++m_outstanding; }
    void SyncDone(bool stable) override
    {
        if (!stable)
            m_failed = true;
        if (--m_outstanding > 0)
            return;
        for (WaitingConnection connection : m_connections)
            m_waits.End(connection, !m_failed);
    }

private:
    DurabilityWaits& m_waits;  // found on the loop, told from any thread
    std::vector<WaitingConnection> m_connections;
    std::atomic<bool> m_failed;
    std::atomic<int> m_outstanding{1};
};

} // namespace

WaitingConnection BeginWaiting(int fd, const std::string& client, ConnectionEnds ends)
{
    DurabilityWaits* waits = Waits();
    if (!waits) {
        ends.reset(fd, ResetReason::Stopped);
        return 0;
    }
    return waits->Begin(fd, client, ends);
}

void EndAfterDurableWrites(std::vector<WaitingConnection> connections, bool failed)
{
    DurabilityWaits* waits = Waits();
    if (connections.empty() || !waits)
        return;
    auto waiting = std::make_shared<Waiting>(*waits, std::move(connections), failed);
    if (!failed)
        for (DurableStore* store : UnsyncedStores()) {
            waiting->Expect();
            store->WhenSynced(waiting);
        }
    waiting->SyncDone(true);
}

void RefuseWaitingConnection(int fd)
{
    if (DurabilityWaits* waits = Waits())
        waits->Refuse(fd);
}

unsigned ConnectionsWaitingForDurability(const std::string& client)
{
    DurabilityWaits* waits = Waits();
    return waits ? waits->Count(&client) : 0;
}

unsigned ConnectionsWaitingForDurability()
{
    DurabilityWaits* waits = Waits();
    return waits ? waits->Count(nullptr) : 0;
}

unsigned long long LongestDurabilityWaitBegan()
{
    DurabilityWaits* waits = Waits();
    return waits ? waits->LongestBegan() : 0;
}

unsigned ResetDurabilityWaitsBegunBefore(unsigned long long tick)
{
    DurabilityWaits* waits = Waits();
    return waits ? waits->ResetBegunBefore(tick) : 0;
}
