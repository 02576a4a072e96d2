#pragma once
// The status listener: HTTP/1.1 on a port of its own, apart from the registration port,
// for operators and balancers (metrics, liveness, readiness, a page for a browser). It
// is served by libmicrohttpd driven from the program's loop (its sockets behind one
// epoll descriptor the loop watches, its timeouts on a timer of the loop), so an answer
// is made on the loop and nothing waits on another thread. It keeps bounds of its own:
// a few connections at once, each idle at most a few seconds, a request's head in a
// few KiB; beyond them a connection is refused or answered with an error status.
#include "platform/system/Result.h"

#include <functional>
#include <memory>
#include <string>

struct StatusAnswer {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// "HOST:PORT" with a numeric host (an IPv6 one in brackets) or localhost; whether it is
// on loopback, so that it needs no token.
struct StatusAddress {
    std::string host;
    unsigned port = 0;
    bool loopback = false;
};
Result<StatusAddress> ParseStatusAddress(const std::string& text);

class StatusListener {
public:
    // path: the request's path, without its query. Called on the loop.
    using Answer = std::function<StatusAnswer(const std::string& path)>;

    // Listens on the address; with a token, every request must carry it as a bearer
    // token (401 without it). Off loopback a token is required.
    static Result<std::unique_ptr<StatusListener>> Start(const std::string& address, const std::string& token,
                                                         Answer answer);
    ~StatusListener();
    StatusListener(const StatusListener&) = delete;
    StatusListener& operator=(const StatusListener&) = delete;

    // The port it listens on (the one asked for, or the one the system chose for 0).
    unsigned Port() const { return m_port; }

    // Connections served at most at once (Prometheus, a balancer's checks and a few
    // browsers need no more; the descriptors kept in reserve for the files are not
    // theirs to take), and how long one may stay idle.
    static constexpr unsigned MaxConnections = 16;
    static constexpr unsigned IdleSeconds = 10;

private:
    struct Daemon;
    StatusListener() = default;

    std::unique_ptr<Daemon> m_daemon;
    unsigned m_port = 0;
};
