#include "platform/system/sockets/PosixSockets.h"
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <cerrno>
#include <unistd.h>

#include "platform/system/sockets/EpollSet.h"
#include "platform/system/ProcessState.h"
#include "platform/system/sockets/SocketWatch.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/durability/WakeUp.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// How long an accept waits for descriptors when no socket of ours is closed meanwhile.
constexpr int AcceptRetryMs = 100;
// Accepts in one wake-up: under a connect flood, the clients already accepted are
// served in the next turn, not after every pending connection.
constexpr int AcceptsPerWakeUp = 64;
constexpr uint32_t ConnectedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET;
constexpr uint32_t ListeningEvents = EPOLLIN | EPOLLET;

} // namespace

// The sockets watched, what the kernel has said of each, and the rules that decide
// what is delivered to which and when.
class Notifier {
public:
    // Its Qt objects belong to the application, which may be gone already; if it is
    // not, nothing of them may call back into a notifier that is gone.
    ~Notifier()
    {
        delete m_qtNotifier;
        delete m_retryTimer;
        delete m_readyTimer;
    }

    SocketToken Select(int fd, long lEvent, bool connected, SocketEventSink* sink)
    {
        if (!m_epoll.Usable())
            return 0;  // no notifications: the socket would never be served
        EnsureLoopHookup();
        SocketToken token = m_nextToken++;
        SocketWatch added{.fd = fd, .mask = lEvent, .armed = lEvent, .connected = connected, .sink = sink};
        SocketWatch& watch = m_watches.emplace(token, std::move(added)).first->second;
        m_tokenByFd[fd] = token;
        if (connected && !Watch(token, watch, ConnectedEvents)) {
            m_tokenByFd.erase(fd);
            m_watches.erase(token);
            return 0;
        }
        return token;
    }

    // The descriptor is about to be closed, which also takes it out of the epoll set.
    bool Cancel(SocketToken token)
    {
        auto it = m_watches.find(token);
        if (it == m_watches.end())
            return false;
        bool unread = it->second.ahead.Buffered() > 0;
        if (it->second.acceptDeferred)
            std::erase(m_deferredAccepts, token);
        m_tokenByFd.erase(it->second.fd);
        m_watches.erase(it);
        // A descriptor is being freed: a starved listener may accept again.
        if (!m_deferredAccepts.empty() && m_retryTimer)
            m_retryTimer->start(0);
        return unread;
    }

    Result<size_t> Read(SocketToken token, int fd, void* buffer, size_t length, int flags)
    {
        SocketWatch* r = Find(token);
        if (!r || !r->connected || length == 0) {
            ssize_t n = ::recv(fd, buffer, length, flags | MSG_DONTWAIT);
            if (n < 0)
                return Failure{errno, {}};
            return static_cast<size_t>(n);
        }
        if (r->ahead.Buffered() == 0) {
            // Nothing has arrived since a read found the kernel empty.
            if (r->read == ReadSide::Quiet)
                return Failure{EAGAIN, {}};
            Result<size_t> n = FillReadAhead(*r);
            if (!n || *n == 0)
                return n;
        }
        return r->ahead.Take(buffer, length, flags & MSG_PEEK);
    }

    void Reenable(SocketToken token, long fdEvent)
    {
        SocketWatch* r = Find(token);
        if (!r || (fdEvent == FD_READ && r->read == ReadSide::Ended))
            return;
        long before = r->armed;
        r->armed |= fdEvent & r->mask;
        // Still ready by what the kernel last said: delivered from the loop, as a
        // re-enabling call on the original system posts its notification.
        if (r->armed != before && Deliverable(*r))
            Queue(token, *r);
    }

    void Drained(SocketToken token, long fdEvent)
    {
        SocketWatch* r = Find(token);
        if (!r)
            return;
        if (fdEvent == FD_ACCEPT)
            r->acceptPending = false;
        else if (fdEvent == FD_WRITE)
            r->writable = false;
        else if (fdEvent == FD_OOB)
            r->urgent = false;
    }

    void DeferAccept(SocketToken token)
    {
        SocketWatch* r = Find(token);
        if (!r || r->acceptDeferred)
            return;
        r->acceptDeferred = true;
        m_deferredAccepts.push_back(token);
        if (m_retryTimer && !m_retryTimer->isActive())
            m_retryTimer->start(AcceptRetryMs);
    }

    bool Listening(int fd)
    {
        auto it = m_tokenByFd.find(fd);
        if (it == m_tokenByFd.end())
            return false;
        SocketWatch* r = Find(it->second);
        r->listening = true;
        return Watch(it->second, *r, ListeningEvents);
    }

    void Suspend(bool suspended)
    {
        m_suspended = suspended;
        if (suspended)
            return;
        for (auto& [token, r] : m_watches)
            if (Deliverable(r))
                Queue(token, r);
        // What was queued when delivery stopped is still queued: the loop must come back for it.
        if (!m_ready.empty())
            ComeBackSoon();
    }
    bool Suspended() const { return m_suspended; }

private:
    SocketWatch* Find(SocketToken token)
    {
        auto it = m_watches.find(token);
        return it == m_watches.end() ? nullptr : &it->second;
    }

    void EnsureLoopHookup()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (m_qtNotifier || !app || !m_epoll.Usable())
            return;
        m_qtNotifier = new QSocketNotifier(m_epoll.Descriptor(), QSocketNotifier::Read, app);
        QObject::connect(m_qtNotifier, &QSocketNotifier::activated, [this] { ProcessReady(); });
        m_retryTimer = new QTimer(app);
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer, &QTimer::timeout, [this] { RetryDeferredAccepts(); });
        m_readyTimer = new QTimer(app);
        m_readyTimer->setSingleShot(true);
        QObject::connect(m_readyTimer, &QTimer::timeout, [this] { NextTurn(); });
    }

    // Once for a descriptor's life: connected at once, a listener when it listens.
    bool Watch(SocketToken token, const SocketWatch& r, uint32_t events)
    {
        if (!m_epoll.Add(r.fd, token, events))
            return false;
        m_watchedSinceLook = true;
        return true;
    }

    // Asks the loop for another turn of delivery as soon as it is free.
    void ComeBackSoon()
    {
        if (m_readyTimer && !m_readyTimer->isActive())
            m_readyTimer->start(0);
    }

    void Queue(SocketToken token, SocketWatch& r)
    {
        if (r.queued)
            return;
        r.queued = true;
        m_ready.push_back(token);
        // Outside a wake-up the loop is asked to come back at once; inside one, the
        // queue is drained before it ends.
        if (m_processing == 0)
            ComeBackSoon();
    }

    // Delivers one event; false when the watch is gone afterwards. While the
    // handler runs (a box it opens runs a nested loop), nothing more is delivered to
    // the same socket: what comes meanwhile is delivered once it has returned.
    bool Deliver(SocketToken token, long fdEvent, int nErrorCode)
    {
        SocketWatch* r = Find(token);
        r->armed &= ~fdEvent;
        r->serving = true;
        r->sink->OnSocketEvent(fdEvent, nErrorCode);
        r = Find(token);
        if (!r)
            return false;
        r->serving = false;
        if (r->missedWhileServing) {
            r->missedWhileServing = false;
            if (Deliverable(*r))
                Queue(token, *r);
        }
        return true;
    }

    void ServiceListener(SocketToken token, SocketWatch* r)
    {
        if (r->acceptTurn != m_turn) {
            r->acceptTurn = m_turn;
            r->acceptsInTurn = 0;
        }
        while (!m_suspended && !r->leftForNextTurn && Deliverable(*r)) {
            if (r->acceptsInTurn == AcceptsPerWakeUp) {
                r->leftForNextTurn = true;
                m_nextTurn.push_back(token);
                ComeBackSoon();
                return;
            }
            ++r->acceptsInTurn;
            if (!Deliver(token, FD_ACCEPT, 0))
                return;
            r = Find(token);
        }
    }

    // Delivers what the rules allow from what is known to be ready.
    void Service(SocketToken token)
    {
        SocketWatch* r = Find(token);
        if (!r || m_suspended)
            return;  // cancelled since the event was fetched, or the program is closing
        r->queued = false;
        if (r->serving) {
            r->missedWhileServing = true;
            return;
        }
        if (r->listening) {
            ServiceListener(token, r);
            return;
        }
        if ((r->armed & FD_WRITE) && r->writable) {
            if (!Deliver(token, FD_WRITE, 0) || m_suspended)
                return;
            r = Find(token);
        }
        if (ReadDeliverable(*r)) {
            int error = 0;
            if (ReachedEnd(*r, error)) {
                r->read = ReadSide::Ended;
                r->armed &= ~FD_READ;
                if ((r->armed & FD_CLOSE) && (!Deliver(token, FD_CLOSE, error) || m_suspended))
                    return;
                r = Find(token);
            } else if ((r->armed & FD_READ) && (r->read != ReadSide::Quiet || r->ahead.Buffered() > 0)) {
                if (!Deliver(token, FD_READ, 0) || m_suspended)
                    return;
                r = Find(token);
            }
        }
        if ((r->armed & FD_OOB) && r->urgent)
            Deliver(token, FD_OOB, 0);
    }

    void ProcessReady()
    {
        WakeUpScope wakeUp;
        ++m_turn;
        // A connection accepted in this wake-up has often received its message by the
        // time the accept is done: one more look delivers it now, for one call, instead
        // of after another turn of the loop (a poll and a look of their own).
        for (int look = 0; look < 2; ++look) {
            m_watchedSinceLook = false;
            Look();
            if (!m_watchedSinceLook)
                break;
        }
    }

    void Look()
    {
        epoll_event events[64];
        int n = m_epoll.Look(events, 64);
        ++m_processing;
        for (int i = 0; i < n; ++i) {
            SocketWatch* r = Find(events[i].data.u64);
            if (!r)
                continue;  // closed since it was fetched
            NoteReport(*r, events[i].events);
            Service(events[i].data.u64);
        }
        DrainReadyQueue();
        --m_processing;
    }

    void DrainReadyQueue()
    {
        ++m_processing;
        while (!m_ready.empty() && !m_suspended) {
            SocketToken token = m_ready.front();
            m_ready.pop_front();
            Service(token);
        }
        --m_processing;
    }

    // The loop has come back: what was left for this turn, then anything queued since.
    void NextTurn()
    {
        WakeUpScope wakeUp;
        ++m_turn;
        for (SocketToken token : std::exchange(m_nextTurn, {}))
            if (SocketWatch* r = Find(token)) {
                r->leftForNextTurn = false;
                Queue(token, *r);
            }
        DrainReadyQueue();
    }

    void RetryDeferredAccepts()
    {
        if (m_suspended)
            return;
        WakeUpScope wakeUp;
        ++m_turn;
        // The listeners alone, not every connection open: at the descriptor limit this
        // runs for each connection closed.
        for (SocketToken token : std::exchange(m_deferredAccepts, {}))
            if (SocketWatch* r = Find(token)) {
                r->acceptDeferred = false;
                r->armed |= FD_ACCEPT & r->mask;
                // No new edge comes for connections already waiting.
                r->acceptPending = true;
                Queue(token, *r);
            }
        DrainReadyQueue();
    }

    EpollSet m_epoll;
    SocketToken m_nextToken = 1;
    std::unordered_map<SocketToken, SocketWatch> m_watches;
    std::unordered_map<int, SocketToken> m_tokenByFd;  // open descriptors only
    std::deque<SocketToken> m_ready;
    std::vector<SocketToken> m_nextTurn;  // listeners that accepted their share of a turn
    unsigned m_turn = 0;                  // wake-ups begun
    int m_processing = 0;  // wake-ups under way, nested ones included
    bool m_watchedSinceLook = false;
    std::vector<SocketToken> m_deferredAccepts;  // listeners out of descriptors
    bool m_suspended = false;
    QPointer<QSocketNotifier> m_qtNotifier;
    QPointer<QTimer> m_retryTimer;
    QPointer<QTimer> m_readyTimer;
};

OwnedPart<Notifier> MakeNotifier()
{
    return OwnedPart<Notifier>(new Notifier);
}

void PartDeleter::operator()(Notifier* part) const
{
    delete part;
}

namespace {
Notifier& Instance()
{
    return ProcessState::Required().SocketNotifier();
}
} // namespace

SocketToken SelectSocketEvents(int fd, long lEvent, bool connected, SocketEventSink* sink)
{
    return Instance().Select(fd, lEvent, connected, sink);
}

bool CancelSocketEvents(SocketToken token)
{
    // A socket closed after the process state is gone has nothing left to cancel.
    ProcessState* state = ProcessState::Current();
    return state && state->SocketNotifier().Cancel(token);
}

Result<std::size_t> ReadSocket(SocketToken token, int fd, void* buffer, std::size_t length, int flags)
{
    return Instance().Read(token, fd, buffer, length, flags);
}

void ReenableSocketEvent(SocketToken token, long fdEvent)
{
    Instance().Reenable(token, fdEvent);
}

void SocketDrained(SocketToken token, long fdEvent)
{
    Instance().Drained(token, fdEvent);
}

void DeferAcceptUntilDescriptorsFree(SocketToken token)
{
    Instance().DeferAccept(token);
}

bool SocketListening(int fd)
{
    return Instance().Listening(fd);
}

void SuspendSocketNotifications(bool suspended)
{
    Instance().Suspend(suspended);
}

bool SocketNotificationsSuspended()
{
    // After the process state is gone nothing is delivered any more, as after the
    // closing sequence.
    ProcessState* state = ProcessState::Current();
    return !state || state->SocketNotifier().Suspended();
}
