#include <sys/epoll.h>
#include <sys/socket.h>
#include <cerrno>
#include <unistd.h>

#include "platform/system/SocketNotifier.h"
#include "platform/system/Sockets.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

namespace {

// Each descriptor is registered once, edge-triggered, for everything it can report;
// what the kernel has said is kept here, and forgotten only when a call meets
// EAGAIN. The rules decide from that what may be delivered, so no notification
// costs a change of the epoll set.
struct Registration {
    int fd;
    long mask;           // the events selected
    long armed;          // the events that may be delivered next
    bool connected;
    bool listening = false;
    bool acceptDeferred = false;
    bool queued = false;  // waiting in the ready queue
    // Readiness as last reported.
    bool readable = false;
    bool writable = false;
    bool peerClosed = false;  // end of stream from the peer, or an error
    bool urgent = false;
    bool atEnd = false;  // end of stream or reset delivered or seen: nothing more to read
    bool finSeen = false;   // the kernel has reported the peer's end of stream
    bool endTaken = false;  // a short read after that: what follows is the end, no call needed
    bool emptied = false;   // a read found the kernel empty, and no report has come since (so not readable)
    // Read from the kernel for the program and not yet taken by it.
    std::unique_ptr<char[]> ahead{};
    size_t aheadBegin = 0;
    size_t aheadEnd = 0;
    SocketEventSink* sink = nullptr;

    size_t Buffered() const { return aheadEnd - aheadBegin; }
};

// How long an accept waits for descriptors when no socket of ours is closed meanwhile.
constexpr int AcceptRetryMs = 100;
constexpr uint32_t ConnectedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET;
constexpr uint32_t ListeningEvents = EPOLLIN | EPOLLET;
// One read from the kernel takes up to this much of what has arrived; the program's
// reads of a few hundred bytes each are then served without a call of their own.
constexpr size_t ReadAheadBytes = 4096;

class Notifier {
public:
    static Notifier& Instance()
    {
        static Notifier notifier;
        return notifier;
    }

    SocketToken Select(int fd, long lEvent, bool connected, SocketEventSink* sink)
    {
        EnsureLoopHookup();
        SocketToken token = m_nextToken++;
        Registration r{.fd = fd, .mask = lEvent, .armed = lEvent, .connected = connected, .sink = sink};
        Registration& reg = m_registrations.emplace(token, std::move(r)).first->second;
        m_tokenByFd[fd] = token;
        if (connected)
            Watch(token, reg, ConnectedEvents);
        return token;
    }

    // The descriptor is about to be closed, which also takes it out of the epoll set.
    bool Cancel(SocketToken token)
    {
        auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return false;
        bool unread = it->second.Buffered() > 0;
        if (it->second.acceptDeferred)
            --m_deferredAccepts;
        m_tokenByFd.erase(it->second.fd);
        m_registrations.erase(it);
        // A descriptor is being freed: a starved listener may accept again.
        if (m_deferredAccepts > 0 && m_retryTimer)
            m_retryTimer->start(0);
        return unread;
    }

    ssize_t Read(SocketToken token, int fd, void* buffer, size_t length, int flags)
    {
        Registration* r = Find(token);
        if (!r || !r->connected || length == 0)
            return ::recv(fd, buffer, length, flags | MSG_DONTWAIT);
        if (r->Buffered() == 0) {
            if (r->emptied && !r->peerClosed) {
                errno = EAGAIN;  // nothing has arrived since a read found the kernel empty
                return -1;
            }
            ssize_t n = Fill(*r);
            if (n <= 0)
                return n;
        }
        size_t taken = std::min(length, r->Buffered());
        std::memcpy(buffer, r->ahead.get() + r->aheadBegin, taken);
        if (!(flags & MSG_PEEK)) {
            r->aheadBegin += taken;
            if (r->Buffered() == 0)
                r->ahead.reset();
        }
        return static_cast<ssize_t>(taken);
    }

    void Reenable(SocketToken token, long fdEvent)
    {
        Registration* r = Find(token);
        if (!r || (fdEvent == FD_READ && r->atEnd))
            return;
        long before = r->armed;
        r->armed |= fdEvent & r->mask;
        // Still ready by what the kernel last said: delivered from the loop, as a
        // re-enabling call on the original platform posts its notification.
        if (r->armed != before && Deliverable(*r))
            Queue(token, *r);
    }

    void Drained(SocketToken token, long fdEvent)
    {
        Registration* r = Find(token);
        if (!r)
            return;
        if (fdEvent == FD_ACCEPT)
            r->readable = false;
        else if (fdEvent == FD_WRITE)
            r->writable = false;
        else if (fdEvent == FD_OOB)
            r->urgent = false;
    }

    void DeferAccept(SocketToken token)
    {
        Registration* r = Find(token);
        if (!r || r->acceptDeferred)
            return;
        r->acceptDeferred = true;
        ++m_deferredAccepts;
        if (m_retryTimer && !m_retryTimer->isActive())
            m_retryTimer->start(AcceptRetryMs);
    }

    void Listening(int fd)
    {
        auto it = m_tokenByFd.find(fd);
        if (it == m_tokenByFd.end())
            return;
        Registration* r = Find(it->second);
        r->listening = true;
        Watch(it->second, *r, ListeningEvents);
    }

    void Suspend(bool suspended)
    {
        m_suspended = suspended;
        if (!suspended)
            for (auto& [token, r] : m_registrations)
                if (Deliverable(r))
                    Queue(token, r);
    }
    bool Suspended() const { return m_suspended; }

private:
    Notifier() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}

    Registration* Find(SocketToken token)
    {
        auto it = m_registrations.find(token);
        return it == m_registrations.end() ? nullptr : &it->second;
    }

    void EnsureLoopHookup()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (m_qtNotifier || !app || m_epoll < 0)
            return;
        m_qtNotifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, app);
        QObject::connect(m_qtNotifier, &QSocketNotifier::activated, [this] { ProcessReady(); });
        m_retryTimer = new QTimer(app);
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer, &QTimer::timeout, [this] { RetryDeferredAccepts(); });
        m_readyTimer = new QTimer(app);
        m_readyTimer->setSingleShot(true);
        QObject::connect(m_readyTimer, &QTimer::timeout, [this] { DrainReadyQueue(); });
    }

    // Once for a descriptor's life: connected at once, a listener when it listens.
    void Watch(SocketToken token, const Registration& r, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = token;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, r.fd, &ev);
        m_watchedSinceLook = true;
    }

    // Whether something armed is ready by what the layer knows.
    static bool Deliverable(const Registration& r)
    {
        if (r.listening)
            return (r.armed & FD_ACCEPT) && r.readable && !r.acceptDeferred;
        if (!r.connected)
            return false;
        return ((r.armed & FD_WRITE) && r.writable) || ((r.armed & FD_OOB) && r.urgent) ||
               (!r.atEnd && (r.armed & (FD_READ | FD_CLOSE)) && (r.readable || r.peerClosed || r.Buffered()));
    }

    // One read from the kernel into the registration's buffer, which must be empty:
    // the count read, 0 at the end of the stream, or -1 with errno.
    static ssize_t Fill(Registration& r)
    {
        if (r.endTaken)
            return 0;
        bool finBefore = r.finSeen;
        r.ahead = std::make_unique_for_overwrite<char[]>(ReadAheadBytes);
        ssize_t n = ::recv(r.fd, r.ahead.get(), ReadAheadBytes, MSG_DONTWAIT);
        int error = errno;
        // Everything there was: more data would come with a new report, and after the
        // peer's end nothing can.
        bool shortRead = n > 0 && static_cast<size_t>(n) < ReadAheadBytes;
        if (shortRead || (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))) {
            r.readable = false;
            r.emptied = true;
        }
        r.endTaken = n == 0 || (shortRead && finBefore);
        if (n > 0) {
            r.aheadBegin = 0;
            r.aheadEnd = static_cast<size_t>(n);
            return n;
        }
        r.ahead.reset();
        r.aheadBegin = r.aheadEnd = 0;
        errno = error;
        return n;
    }

    void Queue(SocketToken token, Registration& r)
    {
        if (r.queued)
            return;
        r.queued = true;
        m_ready.push_back(token);
        // Outside a wake-up the loop is asked to come back at once; inside one, the
        // queue is drained before it ends.
        if (!m_processing && m_readyTimer && !m_readyTimer->isActive())
            m_readyTimer->start(0);
    }

    // Delivers one event; false when the registration is gone afterwards.
    bool Deliver(SocketToken token, long fdEvent, int nErrorCode)
    {
        Registration* r = Find(token);
        r->armed &= ~fdEvent;
        r->sink->OnSocketEvent(fdEvent, nErrorCode);
        return Find(token) != nullptr;
    }

    // Delivers what the rules allow from what is known to be ready.
    void Service(SocketToken token)
    {
        Registration* r = Find(token);
        if (!r || m_suspended)
            return;  // cancelled since the event was fetched, or the program is closing
        r->queued = false;
        if (r->listening) {
            // Every pending connection from this one wake-up, while the owner accepts.
            while (!m_suspended && Deliverable(*r)) {
                if (!Deliver(token, FD_ACCEPT, 0))
                    return;
                r = Find(token);
            }
            return;
        }
        if ((r->armed & FD_WRITE) && r->writable) {
            if (!Deliver(token, FD_WRITE, 0) || m_suspended)
                return;
            r = Find(token);
        }
        if (!r->atEnd && (r->armed & (FD_READ | FD_CLOSE)) && (r->readable || r->peerClosed || r->Buffered())) {
            bool ended = false;
            int error = 0;
            if (r->peerClosed && !(r->mask & FD_READ)) {
                ended = true;  // without FD_READ selected, unread data does not hold back the close
            } else if (r->peerClosed && r->Buffered() == 0) {
                // Data, or only the end? A read tells, now (a handler may have read since),
                // and keeps what it took for the program.
                ssize_t n = Fill(*r);
                int readError = n < 0 ? errno : 0;
                bool failed = n < 0 && readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR;
                ended = n == 0 || failed;
                error = !failed ? 0 : (readError == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED);
            }
            if (ended) {
                r->atEnd = true;
                r->armed &= ~FD_READ;
                if ((r->armed & FD_CLOSE) && (!Deliver(token, FD_CLOSE, error) || m_suspended))
                    return;
                r = Find(token);
            } else if ((r->readable || r->Buffered()) && (r->armed & FD_READ)) {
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
        int n = epoll_wait(m_epoll, events, 64, 0);
        m_processing = true;
        for (int i = 0; i < n; ++i) {
            Registration* r = Find(events[i].data.u64);
            if (!r)
                continue;  // closed since it was fetched
            uint32_t e = events[i].events;
            r->readable = r->readable || (e & (EPOLLIN | EPOLLHUP | EPOLLERR));
            r->writable = r->writable || (e & EPOLLOUT);
            r->peerClosed = r->peerClosed || (e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
            r->finSeen = r->finSeen || (e & EPOLLRDHUP);
            r->emptied = r->emptied && !(e & (EPOLLIN | EPOLLHUP | EPOLLERR));
            r->urgent = r->urgent || (e & EPOLLPRI);
            Service(events[i].data.u64);
        }
        DrainReadyQueue();
    }

    void DrainReadyQueue()
    {
        m_processing = true;
        while (!m_ready.empty() && !m_suspended) {
            SocketToken token = m_ready.front();
            m_ready.pop_front();
            Service(token);
        }
        m_processing = false;
    }

    void RetryDeferredAccepts()
    {
        if (m_suspended)
            return;
        for (auto& [token, r] : m_registrations)
            if (r.acceptDeferred) {
                r.acceptDeferred = false;
                --m_deferredAccepts;
                r.armed |= FD_ACCEPT & r.mask;
                // No new edge comes for connections already waiting.
                r.readable = true;
                Queue(token, r);
            }
    }

    int m_epoll;
    SocketToken m_nextToken = 1;
    std::unordered_map<SocketToken, Registration> m_registrations;
    std::unordered_map<int, SocketToken> m_tokenByFd;  // open descriptors only
    std::deque<SocketToken> m_ready;
    bool m_processing = false;
    bool m_watchedSinceLook = false;
    int m_deferredAccepts = 0;
    bool m_suspended = false;
    QPointer<QSocketNotifier> m_qtNotifier;
    QPointer<QTimer> m_retryTimer;
    QPointer<QTimer> m_readyTimer;
};

} // namespace

SocketToken SelectSocketEvents(int fd, long lEvent, bool connected, SocketEventSink* sink)
{
    return Notifier::Instance().Select(fd, lEvent, connected, sink);
}

bool CancelSocketEvents(SocketToken token)
{
    return Notifier::Instance().Cancel(token);
}

ssize_t ReadSocket(SocketToken token, int fd, void* buffer, size_t length, int flags)
{
    return Notifier::Instance().Read(token, fd, buffer, length, flags);
}

void ReenableSocketEvent(SocketToken token, long fdEvent)
{
    Notifier::Instance().Reenable(token, fdEvent);
}

void SocketDrained(SocketToken token, long fdEvent)
{
    Notifier::Instance().Drained(token, fdEvent);
}

void DeferAcceptUntilDescriptorsFree(SocketToken token)
{
    Notifier::Instance().DeferAccept(token);
}

void SocketListening(int fd)
{
    Notifier::Instance().Listening(fd);
}

void SuspendSocketNotifications(bool suspended)
{
    Notifier::Instance().Suspend(suspended);
}

bool SocketNotificationsSuspended()
{
    return Notifier::Instance().Suspended();
}
