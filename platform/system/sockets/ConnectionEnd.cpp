/*
 * Sorts each close into an immediate reset or a normal close that first waits for durability.
 * CloseNormally and Reset go to BeginWaiting as the two possible endings, and both note the end
 * before closing the descriptor. A waiting close joins the current wake-up's batch, or goes
 * straight to EndAfterDurableWrites when there is none.
 */
#include "platform/system/sockets/ConnectionEnd.h"

#include "platform/system/durability/CommitBatch.h"
#include "platform/system/durability/WaitingConnections.h"
#include "platform/system/durability/WakeUp.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/status/Metrics.h"

#include <sys/socket.h>
#include <unistd.h>


namespace {

void Reset(int fd, const char* reason)
{
    NoteConnectionEnded(fd, false, reason);
    // Linger on with zero seconds makes close discard unsent data and send RST instead of FIN.
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

void CloseNormally(int fd)
{
    NoteConnectionEnded(fd, true, nullptr);
    // Accepted sockets inherit an abortive close from their listener; this one has
    // earned its FIN.
    linger normal{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    ::close(fd);
}

} // namespace

void MakeAcceptedConnectionsAbortive(int listeningFd)
{
    linger abortive{1, 0};
    ::setsockopt(listeningFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void EndConnection(int fd, EndAsked asked, bool unreadData, const std::string& client, const char* resetReason)
{
    if (asked == EndAsked::Reset || unreadData || SocketNotificationsSuspended()) {
        // An asked reset takes precedence: with unread data as well, resetReason is still what
        // gets noted, even when null.
        Reset(fd, asked == EndAsked::Reset ? resetReason
                  : unreadData             ? ResetReason::UnreadData
                                           : ResetReason::Stopped);
        return;
    }
    WaitingConnection waiting = BeginWaiting(fd, client, {&CloseNormally, &Reset});
    if (!waiting)
        return;
    if (CommitBatch* batch = WakeUpScope::CurrentBatch()) {
        batch->EndNormallyAfterCommit(waiting);
        return;
    }
    EndAfterDurableWrites({waiting}, false);
}

