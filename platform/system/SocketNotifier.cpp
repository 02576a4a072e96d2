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

#include <unordered_map>

namespace {

struct Registration {
    int fd;
    long mask;           // the events selected
    long armed;          // the events that may be delivered next
    bool connected;
    bool listening = false;
    bool atEnd = false;  // end of stream or reset seen: nothing more to read
    bool hangup = false; // hang-up reported while reading was not re-enabled
    bool acceptDeferred = false;
    bool watched = false;
    uint32_t interest = 0;
    SocketEventSink* sink;
};

// How long an accept waits for descriptors when no socket of ours is closed meanwhile.
constexpr int AcceptRetryMs = 100;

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
        auto& reg = m_registrations.emplace(token, r).first->second;
        m_tokenByFd[fd] = token;
        Apply(token, reg);
        return token;
    }

    void Cancel(SocketToken token)
    {
        auto it = m_registrations.find(token);
        if (it == m_registrations.end())
            return;
        if (it->second.watched)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
        if (it->second.acceptDeferred)
            --m_deferredAccepts;
        m_tokenByFd.erase(it->second.fd);
        m_registrations.erase(it);
        // The caller is about to free a descriptor: a starved listener may accept again.
        if (m_deferredAccepts > 0 && m_retryTimer)
            m_retryTimer->start(0);
    }

    void Reenable(SocketToken token, long fdEvent)
    {
        Registration* r = Find(token);
        if (!r || (fdEvent == FD_READ && r->atEnd))
            return;
        r->armed |= fdEvent & r->mask;
        if (fdEvent == FD_READ)
            r->hangup = false;
        Apply(token, *r);
    }

    void DeferAccept(SocketToken token)
    {
        Registration* r = Find(token);
        if (!r || r->acceptDeferred)
            return;
        r->acceptDeferred = true;
        ++m_deferredAccepts;
        Apply(token, *r);
        if (m_retryTimer && !m_retryTimer->isActive())
            m_retryTimer->start(AcceptRetryMs);
    }

    void Suspend(bool suspended) { m_suspended = suspended; }
    bool Suspended() const { return m_suspended; }

    void Listening(int fd)
    {
        auto it = m_tokenByFd.find(fd);
        if (it == m_tokenByFd.end())
            return;
        Registration* r = Find(it->second);
        r->listening = true;
        Apply(it->second, *r);
    }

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
    }

    static uint32_t Interest(const Registration& r)
    {
        if (r.listening)
            return (r.armed & FD_ACCEPT) && !r.acceptDeferred ? uint32_t{EPOLLIN} : 0u;
        // At end of stream or reset nothing more can come that the rules would deliver.
        if (!r.connected || r.hangup || r.atEnd)
            return 0;
        uint32_t events = 0;
        if (r.armed & FD_WRITE)
            events |= EPOLLOUT;
        if (r.armed & FD_READ)
            events |= EPOLLIN;
        else if ((r.armed & FD_CLOSE) && !(r.mask & FD_READ))
            events |= EPOLLRDHUP;
        if (r.armed & FD_OOB)
            events |= EPOLLPRI;
        return events;
    }

    // Keeps the epoll set in step with what may be delivered, so a level-triggered
    // condition that cannot be delivered now never wakes the loop.
    void Apply(SocketToken token, Registration& r)
    {
        uint32_t wanted = Interest(r);
        epoll_event ev{};
        ev.events = wanted;
        ev.data.u64 = token;
        if (wanted == 0) {
            if (r.watched)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, r.fd, nullptr);
            r.watched = false;
        } else if (!r.watched) {
            r.watched = epoll_ctl(m_epoll, EPOLL_CTL_ADD, r.fd, &ev) == 0;
        } else if (wanted != r.interest) {
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, r.fd, &ev);
        }
        r.interest = wanted;
    }

    // Delivers one event; false when the registration is gone afterwards.
    bool Deliver(SocketToken token, long fdEvent, int nErrorCode)
    {
        Registration* r = Find(token);
        r->armed &= ~fdEvent;
        Apply(token, *r);
        r->sink->OnSocketEvent(fdEvent, nErrorCode);
        return Find(token) != nullptr;
    }

    void Dispatch(SocketToken token, uint32_t events)
    {
        Registration* r = Find(token);
        if (!r || m_suspended)
            return;  // cancelled since the event was fetched, or the program is closing
        if (r->listening) {
            if ((events & EPOLLIN) && (r->armed & FD_ACCEPT) && !r->acceptDeferred)
                Deliver(token, FD_ACCEPT, 0);
            return;
        }
        if ((events & EPOLLOUT) && (r->armed & FD_WRITE)) {
            if (!Deliver(token, FD_WRITE, 0))
                return;
            r = Find(token);
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            // Looked at now, not when fetched: an earlier handler may have read it.
            char byte;
            ssize_t n = ::recv(r->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            int peekError = n < 0 ? errno : 0;
            bool failed = n < 0 && peekError != EAGAIN && peekError != EWOULDBLOCK && peekError != EINTR;
            // Without FD_READ selected, unread data does not hold back the close.
            bool ended = n == 0 || failed || ((events & EPOLLRDHUP) && !(r->mask & FD_READ));
            if (ended) {
                int error = !failed ? 0 : (peekError == ECONNRESET ? WSAECONNRESET : WSAECONNABORTED);
                bool closeArmed = r->armed & FD_CLOSE;
                r->atEnd = true;
                r->armed &= ~FD_READ;
                if (closeArmed) {
                    if (!Deliver(token, FD_CLOSE, error))
                        return;
                    r = Find(token);
                } else {
                    Apply(token, *r);
                }
            } else if (n > 0) {
                if (r->armed & FD_READ) {
                    if (!Deliver(token, FD_READ, 0))
                        return;
                    r = Find(token);
                } else if (events & (EPOLLHUP | EPOLLERR)) {
                    r->hangup = true;
                    Apply(token, *r);
                }
            }
        }
        if ((events & EPOLLPRI) && (r->armed & FD_OOB))
            Deliver(token, FD_OOB, 0);
    }

    void ProcessReady()
    {
        epoll_event events[64];
        int n = epoll_wait(m_epoll, events, 64, 0);
        for (int i = 0; i < n; ++i)
            Dispatch(events[i].data.u64, events[i].events);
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
                Apply(token, r);
            }
    }

    int m_epoll;
    SocketToken m_nextToken = 1;
    std::unordered_map<SocketToken, Registration> m_registrations;
    std::unordered_map<int, SocketToken> m_tokenByFd;  // open descriptors only
    int m_deferredAccepts = 0;
    bool m_suspended = false;
    QPointer<QSocketNotifier> m_qtNotifier;
    QPointer<QTimer> m_retryTimer;
};

} // namespace

SocketToken SelectSocketEvents(int fd, long lEvent, bool connected, SocketEventSink* sink)
{
    return Notifier::Instance().Select(fd, lEvent, connected, sink);
}

void CancelSocketEvents(SocketToken token)
{
    Notifier::Instance().Cancel(token);
}

void ReenableSocketEvent(SocketToken token, long fdEvent)
{
    Notifier::Instance().Reenable(token, fdEvent);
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
