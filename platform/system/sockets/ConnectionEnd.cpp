#include "platform/system/sockets/ConnectionEnd.h"

#include "platform/system/files/CommitBatch.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/files/DurableStore.h"
#include "platform/system/WakeUp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

namespace {

void Reset(int fd)
{
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

void CloseNormally(int fd)
{
    // Accepted sockets inherit an abortive close from their listener; this one has
    // earned its FIN.
    linger normal{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    ::close(fd);
}

// Connections waiting together for the syncs under way or due: told from the threads
// that make them, and ended by the last to tell, in the order they were asked.
class Waiting : public SyncWaiter {
public:
    Waiting(std::vector<int> fds, bool failed) : m_fds(std::move(fds)), m_failed(failed) {}

    // One more sync to wait for; and the one taken for the registration itself.
    void Expect() { ++m_outstanding; }
    void SyncDone(bool stable) override
    {
        if (!stable)
            m_failed = true;
        if (--m_outstanding > 0)
            return;
        for (int fd : m_fds)
            m_failed ? Reset(fd) : CloseNormally(fd);
    }

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_failed;
    std::atomic<int> m_outstanding{1};
};

} // namespace

void MakeAcceptedConnectionsAbortive(int listeningFd)
{
    linger abortive{1, 0};
    ::setsockopt(listeningFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void EndConnection(int fd, EndAsked asked, bool unreadData)
{
    if (asked == EndAsked::Reset || unreadData || SocketNotificationsSuspended()) {
        Reset(fd);
        return;
    }
    if (CommitBatch* batch = WakeUpScope::CurrentBatch()) {
        batch->EndNormallyAfterCommit(fd);
        return;
    }
    EndAfterDurableWrites({fd}, false);
}

void EndAfterDurableWrites(std::vector<int> fds, bool failed)
{
    if (fds.empty())
        return;
    auto waiting = std::make_shared<Waiting>(std::move(fds), failed);
    if (!failed)
        for (DurableStore* store : UnsyncedStores()) {
            waiting->Expect();
            store->WhenSynced(waiting);
        }
    waiting->SyncDone(true);
}
