// Registration clients on loopback: N slots, each looping connect, send one message,
// end its stream, read to the server's close. Prints registrations per second, the
// median and 99th percentile of a registration's time, resets, and connections that
// took longer than a second to be established. One thread and one epoll set; each
// connection is registered once, edge-triggered, so a registration costs the client
// seven calls (socket, connect, epoll_ctl, send, shutdown, recv, close) and the
// server, not the client, is what a run measures.
// With --proxy-v2 each message is preceded by a PROXY header (version 2) naming a
// client, as a load balancer's would be. With --acknowledged FILE the text of every
// registration that saw a normal close is written there, a line each (for the tests
// that check every acknowledged registration was kept); --tag TAG begins each text
// (so runs tell theirs apart); --to ADDRESS sends to another IPv4 address than
// 127.0.0.1, from whatever address the system gives; --idle N first opens N connections
// that send nothing and holds them open through the run (a server's cost of waiting
// ones; the server's message deadline must outlast the run).
// Usage: bench_load_generator PORT CONCURRENCY SECONDS [MESSAGE_BYTES] [--proxy-v2]
//        [--acknowledged FILE] [--tag TAG] [--to ADDRESS] [--idle N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/LoopbackClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
    int fd = -1;
    bool connected = false;
    Clock::time_point started;
    int sequence = 0;
    std::string text;  // the registration under way
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s PORT CONCURRENCY SECONDS [MESSAGE_BYTES] [--proxy-v2] [--acknowledged FILE] "
                     "[--tag TAG] [--to ADDRESS] [--idle N]\n",
                     argv[0]);
        return 2;
    }
    unsigned port = static_cast<unsigned>(std::atoi(argv[1]));
    int concurrency = std::max(1, std::atoi(argv[2]));
    double seconds = std::atof(argv[3]);
    size_t messageBytes = 0;
    bool proxyHeader = false;
    FILE* acknowledgedLog = nullptr;
    std::string tag = "load";
    const char* to = nullptr;
    int idle = 0;
    for (int k = 4; k < argc; ++k) {
        std::string option = argv[k];
        if (option == "--proxy-v2")
            proxyHeader = true;
        else if (option == "--acknowledged" && k + 1 < argc)
            acknowledgedLog = std::fopen(argv[++k], "w");
        else if (option == "--tag" && k + 1 < argc)
            tag = argv[++k];
        else if (option == "--to" && k + 1 < argc)
            to = argv[++k];
        else if (option == "--idle" && k + 1 < argc)
            idle = std::atoi(argv[++k]);
        else
            messageBytes = static_cast<size_t>(std::atoi(argv[k]));
    }
    // A TCP4 header from 192.0.2.7:40000 to 127.0.0.1:PORT.
    std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0C\xC0\x00\x02\x07\x7F\x00\x00\x01\x9C\x40", 26);
    header += static_cast<char>(port >> 8);
    header += static_cast<char>(port & 0xFF);
    sockaddr_in address;
    LoopbackAddress(port, address);
    if (to)
        inet_pton(AF_INET, to, &address.sin_addr);

    // The idle ones from loopback addresses of their own (127.0.1.x), a hundred each.
    std::vector<int> idleConnections;
    for (int k = 0; k < idle; ++k) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 256 + static_cast<uint32_t>(k / 100));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "idle connection %d: %s\n", k, std::strerror(errno));
            return 1;
        }
        idleConnections.push_back(fd);
    }

    int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Slot> slots(static_cast<size_t>(concurrency));
    std::vector<double> latenciesMs;
    long resets = 0, slowConnects = 0, failures = 0;

    auto start = [&](size_t k) {
        Slot& s = slots[k];
        s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Each slot from a loopback address of its own, the port chosen at the connect:
        // the kernel's search for a free port is short where each address has its own
        // ports, and the server's closed connections waiting out TIME_WAIT do not crowd it.
        if (!to) {
            int on = 1;
            setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(k % 64));
            bind(s.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        s.connected = false;
        s.started = Clock::now();
        connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = k;
        epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &ev);
    };
    auto finish = [&](size_t k, bool acknowledged, bool reset) {
        Slot& s = slots[k];
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - s.started).count();
        if (acknowledged) {
            latenciesMs.push_back(ms);
            if (acknowledgedLog)
                std::fprintf(acknowledgedLog, "%s\n", s.text.c_str());
        }
        else if (reset)
            ++resets;
        else
            ++failures;
        close(s.fd);
        ++s.sequence;
    };

    Clock::time_point begin = Clock::now();
    Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (size_t k = 0; k < slots.size(); ++k)
        start(k);
    size_t active = slots.size();
    // The server's close, read: finished as acknowledged (FIN) or reset; false while
    // it has not come.
    auto answered = [&](size_t k) {
        char buffer[256];
        ssize_t got = recv(slots[k].fd, buffer, sizeof buffer, 0);
        if (got > 0 || (got < 0 && errno == EAGAIN))
            return false;
        finish(k, got == 0, got < 0 && errno == ECONNRESET);
        return true;
    };
    epoll_event events[256];
    while (active > 0) {
        int n = epoll_wait(epoll, events, 256, 1000);
        for (int i = 0; i < n; ++i) {
            size_t k = events[i].data.u64;
            Slot& s = slots[k];
            uint32_t e = events[i].events;
            if (!s.connected) {
                if (e & (EPOLLERR | EPOLLHUP)) {
                    finish(k, false, false);  // refused
                } else if (e & EPOLLOUT) {
                    if (Clock::now() - s.started > std::chrono::seconds(1))
                        ++slowConnects;
                    s.connected = true;
                    std::string message = tag + "-" + std::to_string(k) + "-" + std::to_string(s.sequence);
                    if (message.size() < messageBytes)
                        message.append(messageBytes - message.size(), 'x');
                    s.text = message;
                    if (proxyHeader)
                        message = header + message;
                    // A reset before this send is reported here, and a recv after it would
                    // read an end of stream: it counts as the reset it is.
                    if (send(s.fd, message.data(), message.size(), MSG_NOSIGNAL) < 0 || shutdown(s.fd, SHUT_WR) != 0) {
                        finish(k, false, true);
                    } else if (!(e & (EPOLLIN | EPOLLRDHUP))) {
                        continue;  // the server's close comes with a later report
                    } else {
                        // Closed already (the server's answer came with the connect's report).
                        if (!answered(k))
                            continue;
                    }
                } else {
                    continue;
                }
            } else if (!answered(k)) {
                continue;
            }
            if (Clock::now() < end)
                start(k);
            else
                --active;
        }
        if (n == 0 && Clock::now() > end + std::chrono::seconds(5))
            break;  // the server stopped answering
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto percentile = [&](double p) {
        return latenciesMs.empty() ? 0.0 : latenciesMs[static_cast<size_t>(p * (latenciesMs.size() - 1))];
    };
    if (acknowledgedLog)
        std::fclose(acknowledgedLog);
    std::printf("registrations/s %.0f p50_ms %.3f p99_ms %.3f resets %ld slow_connects %ld failures %ld done %zu\n",
                latenciesMs.size() / elapsed, percentile(0.5), percentile(0.99), resets, slowConnects, failures,
                latenciesMs.size());
    return 0;
}
