#pragma once
// Telling the service manager (systemd) how the program is, when it was started as a
// service that notifies (NOTIFY_SOCKET set); without one, every call does nothing.

// Whether a service manager listens.
bool ServiceManagerListens();
// Ready: start-up is done; with a short line on the program's state.
void NotifyServiceReady(const char* status);
// The short line on the program's state, kept current.
void NotifyServiceStatus(const char* status);
// The closing sequence has begun.
void NotifyServiceStopping();
// When the service manager watches the loop (WATCHDOG_USEC), a heartbeat sent from the
// loop itself at half the interval: a loop that is stuck stops sending it, and the
// manager restarts the program. Call once the application object exists.
void StartServiceWatchdog();
