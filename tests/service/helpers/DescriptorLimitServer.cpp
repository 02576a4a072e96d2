// Runs the listener under whatever descriptor limit it was started with and reports,
// on standard output: "PORT n"; then, once it has accepted as many connections as its
// first argument says (or 10 s have passed), it measures 1.5 s of the loop and reports
// "PHASE1 connects=N cpu=C wall=W". Then serves on until standard input ends.
#include "platform/system/ProcessState.h"
#include "service/CServerSocket.h"

#include "tests/service/ChannelWindow.h"
#include "tests/support/MessagePump.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    ProcessState processState;
    QCoreApplication app(argc, argv);
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return 2;
    ChannelWindow window;
    CServerSocket listener;
    listener.SetOwner(&window);
    // No bound of its own below the descriptor limit: what is measured is the loop when
    // accept itself fails for want of descriptors.
    listener.SetLimits({.perClient = 1000, .openAtMost = 100000});
    if (!listener.StartServer(0))
        return 3;
    ListenAndNotify(listener.m_hSocket, 5);
    CString address;
    UINT port = 0;
    listener.GetSockName(address, port);
    std::printf("PORT %u\n", port);
    std::fflush(stdout);

    auto connects = [&] { return window.CountEvents("] Connect from"); };
    int expected = argc > 1 ? std::atoi(argv[1]) : 1;
    PumpUntil([&] { return connects() >= expected; }, 10000);
    double cpuBefore = CpuSeconds();
    auto wallBefore = std::chrono::steady_clock::now();
    PumpFor(1500);
    double cpu = CpuSeconds() - cpuBefore;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("PHASE1 connects=%d cpu=%.3f wall=%.3f\n", connects(), cpu, wall);
    std::fflush(stdout);

    auto inputEnded = [] {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };
    PumpUntil(inputEnded, 60000);
    return 0;
}
