#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cerrno>
#include <unistd.h>

#include "platform/system/ReadAhead.h"
#include "platform/system/SocketNotifier.h"
#include "platform/system/Sockets.h"
#include "platform/system/WakeUp.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// What the layer knows of a connected socket's incoming side, from epoll's reports and
// from what its reads found. It moves forward only, but for Quiet and Ready, which
// take turns while data comes.
enum class ReadSide : unsigned char {
    Unknown,  // nothing reported yet: a read asks the kernel
    Quiet,    // a read found the kernel empty, and nothing was reported since
    Ready,    // data may wait in the kernel
    Ending,   // the peer's end (or an error) was reported; data may still come before it
    AtEnd,    // everything before the end was read: the next read gives the end, no call needed
    Ended,    // the end was delivered: nothing more is read or reported
};

// Each descriptor is registered once, edge-triggered, for everything it can report;
// what the kernel has said is kept here. The rules decide from that what may be
// delivered, so no notification costs a change of the epoll set.
struct Registration {
    int fd;
    long mask;   // the events selected
    long armed;  // the events that may be delivered next
    bool connected;
    bool listening = false;
    bool acceptPending = false;   // listener: connections may wait
    bool acceptDeferred = false;  // listener: out of descriptors, waiting for one
    bool leftForNextTurn = false;  // listener: accepted its share of this turn
    unsigned acceptTurn = 0;       // listener: the turn its accepts are counted for
    int acceptsInTurn = 0;
    bool writable = false;
    bool urgent = false;
    bool queued = false;           // waiting in the ready queue
    bool serving = false;          // a handler for it is running
    bool missedWhileServing = false;
    ReadSide read = ReadSide::Unknown;
    ReadAhead ahead{};
    SocketEventSink* sink = nullptr;
};

// How long an accept waits for descriptors when no socket of ours is closed meanwhile.
constexpr int AcceptRetryMs = 100;
// Accepts in one wake-up: under a connect flood, the clients already accepted are
// served in the next turn, not after every pending connection.
constexpr int AcceptsPerWakeUp = 64;
constexpr uint32_t ConnectedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET;
constexpr uint32_t ListeningEvents = EPOLLIN | EPOLLET;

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
        bool unread = it->second.ahead.Buffered() > 0;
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
        if (r->ahead.Buffered() == 0) {
            if (r->read == ReadSide::Quiet) {
                errno = EAGAIN;  // nothing has arrived since a read found the kernel empty
                return -1;
            }
            ssize_t n = Fill(*r);
            if (n <= 0)
                return n;
        }
        return static_cast<ssize_t>(r->ahead.Take(buffer, length, flags & MSG_PEEK));
    }

    void Reenable(SocketToken token, long fdEvent)
    {
        Registration* r = Find(token);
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
        Registration* r = Find(token);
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
        if (suspended)
            return;
        for (auto& [token, r] : m_registrations)
            if (Deliverable(r))
                Queue(token, r);
        // What was queued when delivery stopped is still queued: the loop must come back for it.
        if (!m_ready.empty() && m_readyTimer && !m_readyTimer->isActive())
            m_readyTimer->start(0);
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
        QObject::connect(m_readyTimer, &QTimer::timeout, [this] { NextTurn(); });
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

    static bool ReadDeliverable(const Registration& r)
    {
        return r.read != ReadSide::Ended && (r.armed & (FD_READ | FD_CLOSE)) &&
               (r.read >= ReadSide::Ready || r.ahead.Buffered() > 0);
    }

    // Whether something armed is ready by what the layer knows.
    static bool Deliverable(const Registration& r)
    {
        if (r.listening)
            return (r.armed & FD_ACCEPT) && r.acceptPending && !r.acceptDeferred;
        if (!r.connected)
            return false;
        return ((r.armed & FD_WRITE) && r.writable) || ((r.armed & FD_OOB) && r.urgent) || ReadDeliverable(r);
    }

    // One read from the kernel into the registration's buffer, which must be empty:
    // the count read, 0 at the end of the stream, or -1 with errno.
    static ssize_t Fill(Registration& r)
    {
        if (r.read >= ReadSide::AtEnd)
            return 0;
        ssize_t n = r.ahead.Fill(r.fd);
        int error = errno;
        if (n == 0) {
            r.read = ReadSide::AtEnd;
        } else if (n > 0 && !r.ahead.FilledUp()) {
            // Everything there was: more data would come with a new report, and after
            // the peer's end nothing can. But a read stops short at an urgent mark with
            // the rest of the data behind it.
            if (!AtUrgentMark(r))
                r.read = r.read == ReadSide::Ending ? ReadSide::AtEnd : ReadSide::Quiet;
        } else if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK) && r.read != ReadSide::Ending) {
            r.read = ReadSide::Quiet;
        }
        errno = error;
        return n;
    }

    static bool AtUrgentMark(const Registration& r)
    {
        int atMark = 0;
        return r.urgent && ::ioctl(r.fd, SIOCATMARK, &atMark) == 0 && atMark;
    }

    void Queue(SocketToken token, Registration& r)
    {
        if (r.queued)
            return;
        r.queued = true;
        m_ready.push_back(token);
        // Outside a wake-up the loop is asked to come back at once; inside one, the
        // queue is drained before it ends.
        if (m_processing == 0 && m_readyTimer && !m_readyTimer->isActive())
            m_readyTimer->start(0);
    }

    // Delivers one event; false when the registration is gone afterwards. While the
    // handler runs (a box it opens runs a nested loop), nothing more is delivered to
    // the same socket: what comes meanwhile is delivered once it has returned.
    bool Deliver(SocketToken token, long fdEvent, int nErrorCode)
    {
        Registration* r = Find(token);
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

    void ServiceListener(SocketToken token, Registration* r)
    {
        if (r->acceptTurn != m_turn) {
            r->acceptTurn = m_turn;
            r->acceptsInTurn = 0;
        }
        while (!m_suspended && !r->leftForNextTurn && Deliverable(*r)) {
            if (r->acceptsInTurn == AcceptsPerWakeUp) {
                r->leftForNextTurn = true;
                m_nextTurn.push_back(token);
                if (m_readyTimer && !m_readyTimer->isActive())
                    m_readyTimer->start(0);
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
        Registration* r = Find(token);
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
            bool ended = false;
            int error = 0;
            if (r->read >= ReadSide::Ending && !(r->mask & FD_READ)) {
                ended = true;  // without FD_READ selected, unread data does not hold back the close
            } else if (r->read >= ReadSide::Ending && r->ahead.Buffered() == 0) {
                // Data, or only the end? A read tells, now (a handler may have read since),
                // and keeps what it took for the program.
                ssize_t n = Fill(*r);
                int readError = n < 0 ? errno : 0;
                bool failed = n < 0 && readError != EAGAIN && readError != EWOULDBLOCK && readError != EINTR;
                ended = n == 0 || failed;
                error = !failed ? 0 : (readError == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED);
            }
            if (ended) {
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
        int n = epoll_wait(m_epoll, events, 64, 0);
        ++m_processing;
        for (int i = 0; i < n; ++i) {
            Registration* r = Find(events[i].data.u64);
            if (!r)
                continue;  // closed since it was fetched
            Note(*r, events[i].events);
            Service(events[i].data.u64);
        }
        DrainReadyQueue();
        --m_processing;
    }

    // What epoll reported, kept.
    static void Note(Registration& r, uint32_t e)
    {
        if (r.listening) {
            r.acceptPending = r.acceptPending || (e & EPOLLIN);
            return;
        }
        r.writable = r.writable || (e & EPOLLOUT);
        r.urgent = r.urgent || (e & EPOLLPRI);
        if ((e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && r.read < ReadSide::Ending)
            r.read = ReadSide::Ending;
        else if ((e & EPOLLIN) && r.read < ReadSide::Ready)
            r.read = ReadSide::Ready;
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
            if (Registration* r = Find(token)) {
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
        for (auto& [token, r] : m_registrations)
            if (r.acceptDeferred) {
                r.acceptDeferred = false;
                --m_deferredAccepts;
                r.armed |= FD_ACCEPT & r.mask;
                // No new edge comes for connections already waiting.
                r.acceptPending = true;
                Queue(token, r);
            }
        DrainReadyQueue();
    }

    int m_epoll;
    SocketToken m_nextToken = 1;
    std::unordered_map<SocketToken, Registration> m_registrations;
    std::unordered_map<int, SocketToken> m_tokenByFd;  // open descriptors only
    std::deque<SocketToken> m_ready;
    std::vector<SocketToken> m_nextTurn;  // listeners that accepted their share of a turn
    unsigned m_turn = 0;                  // wake-ups begun
    int m_processing = 0;  // wake-ups under way, nested ones included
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
