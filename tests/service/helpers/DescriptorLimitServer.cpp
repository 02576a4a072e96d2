// Runs the listener under whatever descriptor limit it was started with and reports,
// on standard output: "PORT n"; then, once descriptors have run out (full=1) or
// 10 s have passed (full=0), it measures 1.5 s of the loop and reports
// "PHASE1 connects=N full=F cpu=C wall=W". Then serves on until standard input ends.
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
    if (!listener.StartServer(0))
        return 3;
    ListenAndNotify(listener.m_hSocket, 5);
    CString address;
    UINT port = 0;
    listener.GetSockName(address, port);
    std::printf("PORT %u\n", port);
    std::fflush(stdout);

    auto connects = [&] { return window.CountEvents("] Connect from"); };
    auto descriptorsFull = [] {
        int spare = dup(0);
        if (spare < 0)
            return true;
        close(spare);
        return false;
    };
    bool full = PumpUntil(descriptorsFull, 10000);
    double cpuBefore = CpuSeconds();
    auto wallBefore = std::chrono::steady_clock::now();
    PumpFor(1500);
    double cpu = CpuSeconds() - cpuBefore;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    full = full && descriptorsFull();
    std::printf("PHASE1 connects=%d full=%d cpu=%.3f wall=%.3f\n", connects(), full ? 1 : 0, cpu, wall);
    std::fflush(stdout);

    auto inputEnded = [] {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };
    PumpUntil(inputEnded, 60000);
    return 0;
}
