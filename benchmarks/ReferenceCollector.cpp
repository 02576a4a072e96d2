// The least a registration server must do, as a yardstick: one thread, one epoll
// instance; accept, read what has arrived (at most 2550 bytes), remove CR and LF,
// append the peer's address, write the Connect, Message and Disconnect lines to the
// log and to standard output and the record to the data file, one unbuffered write
// each, close. With --sync it holds the closes of one epoll batch, syncs the data file
// once for them on its loop (fdatasync), then closes: group commit at its simplest.
// SIGTERM ends it by returning from main, so that what is preloaded can report at exit.
// Usage: bench_reference_collector PORT LOGFILE DATAFILE [--sync]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;

struct Connection {
    std::string address;
    unsigned port;
    int number;
};

std::string Stamp()
{
    char text[32];
    std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%H:%M:%S %m/%d/%Y", &local);
    return text;
}

void Line(int log, const std::string& line)
{
    [[maybe_unused]] ssize_t a = write(log, line.data(), line.size());
    [[maybe_unused]] ssize_t b = write(STDOUT_FILENO, line.data(), line.size() - 1);  // the echo, without CR
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT LOGFILE DATAFILE [--sync]\n", argv[0]);
        return 2;
    }
    bool syncs = argc > 4 && std::string(argv[4]) == "--sync";
    std::vector<int> held;  // closed once the batch's records are synced
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &stop, nullptr);  // no SA_RESTART: epoll_wait returns
    int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int data = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0) {
        std::perror("listen");
        return 1;
    }
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
    std::unordered_map<int, Connection> connections;
    int next = 0;
    epoll_event events[64];
    while (!stopping) {
        int n = epoll_wait(epoll, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    sockaddr_in peer{};
                    socklen_t length = sizeof peer;
                    int c = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    char text[INET_ADDRSTRLEN];
                    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                    Connection& connection = connections[c] = {text, ntohs(peer.sin_port), next++};
                    Line(log, "[" + Stamp() + " C" + std::to_string(connection.number) + "] Connect from " + text + ":" +
                                  std::to_string(connection.port) + "\r\n");
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            Connection connection = connections[fd];
            connections.erase(fd);
            char buffer[2551];
            ssize_t got = recv(fd, buffer, 2550, 0);
            std::string text;
            for (ssize_t k = 0; k < got; ++k)
                if (buffer[k] != '\r' && buffer[k] != '\n')
                    text += buffer[k];
            text += connection.address;
            std::string tag = "[" + Stamp() + " C" + std::to_string(connection.number) + "] ";
            Line(log, tag + text + "\r\n");
            std::string record = text + "\r\n";
            [[maybe_unused]] ssize_t w = write(data, record.data(), record.size());
            Line(log, tag + "Disconnect from " + connection.address + ":" + std::to_string(connection.port) + "\r\n");
            if (syncs) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                held.push_back(fd);
            } else {
                close(fd);  // also leaves epoll
            }
        }
        if (!held.empty()) {
            fdatasync(data);
            for (int fd : held)
                close(fd);
            held.clear();
        }
    }
    return 0;
}
