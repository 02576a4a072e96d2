/*
 * Answers GET and HEAD requests from within the Qt event loop, with libmicrohttpd doing the
 * protocol and no thread of its own. Start checks the address, opens the listening socket and ties
 * three event sources to the Daemon: new connections call Accept, while the library's epoll
 * descriptor and a timer call Run. Run lets the library work, which calls OnRequest; that asks the
 * Answer function and hands the result to Queue. As all of this runs on the loop's thread, the
 * state has no lock, and a slow Answer holds up the loop.
 */
#include "platform/system/status/StatusListener.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// A request's head (its line and headers) must fit in this much, besides the answer's
// own room: a browser's or Prometheus's takes a few hundred bytes.
constexpr size_t ConnectionMemory = 32 * 1024;

// Compares without leaking where the first difference is.
bool SameInConstantTime(const std::string& given, const std::string& expected)
{
    // The length is compared first because the loop covers the expected text only: "abcd" against
    // "abc" agrees in each byte compared and must still fail. A shorter text is filled up with
    // zeros, so the number of rounds depends on the expected length alone.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (size_t k = 0; k < expected.size(); ++k)
        difference |= static_cast<unsigned char>(expected[k] ^ (k < given.size() ? given[k] : 0));
    return difference == 0;
}

} // namespace

// The host is returned without brackets, and no name but localhost is accepted. An IPv6 host
// without brackets is tried as IPv4 and refused.
Result<StatusAddress> ParseStatusAddress(const std::string& text)
{
    const Failure bad{EINVAL, "it is not HOST:PORT (a numeric host, an IPv6 one in brackets, or localhost; a port "
                              "from 1 to 65535)"};
    // Split at the last colon, since an IPv6 host has its own: [::1]:8080 gives [::1] and 8080. An
    // empty host is refused here, so front() and back() below have a character to read.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return bad;
    std::string host = text.substr(0, colon), portText = text.substr(colon + 1);
    // With one to five digits stoul cannot throw, and the most it gives is 99999, which the range
    // check refuses. Signs and spaces, which stoul would accept, are refused too.
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5)
        return bad;
    unsigned port = static_cast<unsigned>(std::stoul(portText));
    if (port < 1 || port > 65535)
        return bad;
    StatusAddress address{host, port, false};
    if (host == "localhost")
        address.host = "127.0.0.1";
    if (address.host.front() == '[') {
        // A lone opening bracket fails here as well, so the length less 2 below cannot wrap
        // around.
        if (address.host.back() != ']')
            return bad;
        address.host = address.host.substr(1, address.host.size() - 2);
        in6_addr six{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &six) != 1)
            return bad;
        address.loopback = IN6_IS_ADDR_LOOPBACK(&six);
        return address;
    }
    in_addr four{};
    if (::inet_pton(AF_INET, address.host.c_str(), &four) != 1)
        return bad;
    address.loopback = (ntohl(four.s_addr) >> 24) == 127;
    return address;
}

// The listening socket is the listener's own, watched while there is room for one more
// connection: what waits beyond the bound stays in the kernel's queue, and is taken as
// soon as a connection ends, whatever libmicrohttpd's own watching would have noticed.
struct StatusListener::Daemon {
    MHD_Daemon* daemon = nullptr;
    int listening = -1;
    std::string token;
    Answer answer;
    std::unique_ptr<QSocketNotifier> incoming;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer timer;

    ~Daemon()
    {
        // The notifiers go first, so that Qt watches no closed descriptor: stopping the daemon
        // closes the epoll one, and the listening one is closed below because the library never
        // had it. The tests let this run when Start gave up halfway.
        incoming.reset();
        notifier.reset();
        if (daemon)
            MHD_stop_daemon(daemon);
        if (listening >= 0)
            ::close(listening);
    }

    unsigned Connections() const
    {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        return info ? info->num_connections : 0;
    }

    // Takes the connections waiting, as many as there is room for.
    void Accept()
    {
        // Counted anew each round, so a connection the library refused takes no place. The loop
        // also ends when accept4 fails, as it does with EAGAIN once none is waiting.
        while (Connections() < MaxConnections) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                break;
            // Taken by libmicrohttpd, which closes it, also when it refuses it.
            MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&peer), length);
        }
        // Needed to start serving what was added, and to stop watching if the bound is now
        // reached.
        Run();
    }

    // Serves what is ready, watches for more connections while there is room, and sets
    // the timer for what is due next (an idle connection's end).
    void Run()
    {
        MHD_run(daemon);
        // The notifier fires for as long as a connection waits, so at the bound it must be off, or
        // the loop would spin without taking any. Connections end while the library runs, so this
        // is also where watching resumes.
        incoming->setEnabled(Connections() < MaxConnections);
        MHD_UNSIGNED_LONG_LONG due = 0;
        // In milliseconds; 0 fires on the loop's next turn. The cap keeps the value within an int,
        // and waking too early only makes Run ask again.
        if (MHD_get_timeout(daemon, &due) == MHD_YES)
            timer.start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(due, 60000)));
        else
            timer.stop();
    }

    static MHD_Result Queue(MHD_Connection* connection, const StatusAnswer& answer, bool head)
    {
        // Copied because the answer is a temporary of OnRequest, gone before the library has sent
        // it.
        MHD_Response* response = MHD_create_response_from_buffer(
            head ? 0 : answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
        MHD_add_response_header(response, "Cache-Control", "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        // The page is self-contained: nothing from elsewhere, its data from here alone.
        MHD_add_response_header(response, "Content-Security-Policy",
                                "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                "connect-src 'self'; img-src data:; frame-ancestors 'none'");
        // HTTP requires this header with a 401, as it requires Allow with a 405.
        if (answer.status == MHD_HTTP_UNAUTHORIZED)
            MHD_add_response_header(response, "WWW-Authenticate", "Bearer");
        if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED)
            MHD_add_response_header(response, "Allow", "GET, HEAD");
        MHD_Result queued = MHD_queue_response(connection, answer.status, response);
        // Gives up this function's reference; a queued response has the library's own. Without it
        // each answer would leak.
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char*, size_t* uploadSize, void** state)
    {
        auto& d = *static_cast<Daemon*>(self);
        // The first call brings the request's head alone; the answer comes with the next.
        if (*state != self) {
            *state = self;
            return MHD_YES;
        }
        // A size of 0 tells the library that the piece was consumed. It calls again for each
        // further piece, and at the end with size 0, which goes on to the answer.
        if (*uploadSize != 0) {
            *uploadSize = 0;  // a body is not asked for: it is read and dropped
            return MHD_YES;
        }
        bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        // Judged before the token, so a POST without one gets 405, not 401.
        if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
            return Queue(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "GET or HEAD only.\n"},
                         false);
        // An empty token turns the check off, which Start allows on loopback only.
        if (!d.token.empty()) {
            const char* given = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
            if (!given || !SameInConstantTime(given, "Bearer " + d.token))
                return Queue(connection,
                             {MHD_HTTP_UNAUTHORIZED, "text/plain; charset=utf-8", "A bearer token is required.\n"},
                             head);
        }
        return Queue(connection, d.answer(url), head);
    }
};

Result<std::unique_ptr<StatusListener>> StatusListener::Start(const std::string& addressText,
                                                              const std::string& token, Answer answer)
{
    Result<StatusAddress> address = ParseStatusAddress(addressText);
    if (!address)
        return address.Error();
    if (!address->loopback && token.empty())
        return Failure{EACCES, "off loopback it needs a \"status token\", and none is set"};

    // The brackets are gone by now and an IPv4 address has no colon, so a colon means IPv6.
    bool six = address->host.find(':') != std::string::npos;
    sockaddr_storage where{};
    socklen_t length = 0;
    if (six) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(address->port));
        ::inet_pton(AF_INET6, address->host.c_str(), &a->sin6_addr);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(address->port));
        ::inet_pton(AF_INET, address->host.c_str(), &a->sin_addr);
        length = sizeof *a;
    }
    int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SystemFailure("no socket can be made");
    // Lets a restarted server bind at once, while connections of the last run are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket from taking IPv4 clients too, whatever the system's default is.
    if (six)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(fd, 64) != 0) {
        // Made before the close, which may change errno.
        Failure failure = SystemFailure("it cannot listen on " + addressText);
        ::close(fd);
        return failure;
    }

    std::unique_ptr<StatusListener> listener(new StatusListener);
    listener->m_daemon = std::make_unique<Daemon>();
    Daemon& d = *listener->m_daemon;
    d.token = token;
    d.answer = std::move(answer);
    // From here on the Daemon owns the descriptor: each return below that gives up closes it by
    // destroying the listener.
    d.listening = fd;
    // The options are variadic, so each value must have the very type the library reads: unsigned
    // for the connection limit and the timeout, size_t for the memory.
    d.daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | (six ? MHD_USE_IPv6 : 0), 0, nullptr,
                                nullptr, &Daemon::OnRequest, &d, MHD_OPTION_CONNECTION_LIMIT,
                                static_cast<unsigned>(MaxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
                                static_cast<unsigned>(IdleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                ConnectionMemory, MHD_OPTION_END);
    if (!d.daemon)
        return Failure{EIO, "its HTTP server could not start on " + addressText};
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(d.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!epoll) {
        // Set to null once stopped, so that the destructor does not stop it a second time.
        d.daemon = (MHD_stop_daemon(d.daemon), nullptr);
        return Failure{EIO, "its HTTP server gave no descriptor to watch"};
    }
    d.incoming = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The reference stays valid when the listener is moved to the caller, because the Daemon is on
    // the heap; the notifiers are its members and go with it.
    QObject::connect(d.incoming.get(), &QSocketNotifier::activated, [&d] { d.Accept(); });
    d.notifier = std::make_unique<QSocketNotifier>(epoll->epoll_fd, QSocketNotifier::Read);
    QObject::connect(d.notifier.get(), &QSocketNotifier::activated, [&d] { d.Run(); });
    // Single shot, as each Run sets the next time anew.
    d.timer.setSingleShot(true);
    QObject::connect(&d.timer, &QTimer::timeout, [&d] { d.Run(); });
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    listener->m_port = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return listener;
}

// Defined here because destroying the Daemon needs its complete type.
StatusListener::~StatusListener() = default;
