/*
 * Sends state lines to systemd over its notification socket; the watchdog's heartbeat runs on a Qt
 * timer owned by the application object, so it ends with that object.
 */
#include "platform/system/shell/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <string>

bool ServiceManagerListens()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

void NotifyServiceReady(const char* status)
{
    if (ServiceManagerListens())
        sd_notify(0, ("READY=1\nSTATUS=" + std::string(status)).c_str());
}

void NotifyServiceStatus(const char* status)
{
    if (ServiceManagerListens())
        sd_notify(0, ("STATUS=" + std::string(status)).c_str());
}

void NotifyServiceStopping()
{
    if (ServiceManagerListens())
        sd_notify(0, "STOPPING=1");
}

void StartServiceWatchdog()
{
    uint64_t interval = 0;
    if (sd_watchdog_enabled(0, &interval) <= 0 || !QCoreApplication::instance())
        return;
    auto* heartbeat = new QTimer(QCoreApplication::instance());
    QObject::connect(heartbeat, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    // The interval is in microseconds and the timer takes milliseconds: 30000000 gives 15000, half
    // of 30 seconds.
    heartbeat->start(static_cast<int>(interval / 2000));
    // The timer first fires only after half the interval.
    sd_notify(0, "WATCHDOG=1");
}
