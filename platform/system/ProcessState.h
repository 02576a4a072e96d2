#pragma once
// Everything this layer keeps for the whole process, in one object: its parts are made
// in the order of the members below and destroyed in the reverse order, when the
// object's owner goes. The application object owns it; a program without one (the
// tests, the fuzzers, the helper programs) makes one in main. The layer's free
// functions reach it through Current(); nothing is made behind anyone's back, and
// nothing is left to the order in which statics are destroyed at exit.
#include <memory>

class RegistryState;  // Registry.cpp: open key handles and one store per hive
class WindowHandles;  // Window.cpp: every window handle and its receiver
class DialogTables;   // DialogModel.cpp: dialogs and controls by window handle
class TimerTable;     // Timers.cpp: the timers set, by window and id
class DurabilityWaits;  // durability/WaitingConnections.cpp: the connections waiting for their records to be stable
class DurableStores;    // durability/DurableStore.cpp: the stores of records alive
class SyncReports;      // files/SyncStream.cpp: what the syncs off the loop made stable or failed, for the loop
class Notifier;       // SocketNotifier.cpp: the sockets watched, and their delivery
class ServerMetrics;  // status/Metrics.cpp: what the server counts for its operators

// Each part stays private to its file, which makes it and destroys it.
struct PartDeleter {
    void operator()(RegistryState* part) const;
    void operator()(WindowHandles* part) const;
    void operator()(DialogTables* part) const;
    void operator()(TimerTable* part) const;
    void operator()(DurabilityWaits* part) const;
    void operator()(DurableStores* part) const;
    void operator()(SyncReports* part) const;
    void operator()(Notifier* part) const;
    void operator()(ServerMetrics* part) const;
};
template <class Part>
using OwnedPart = std::unique_ptr<Part, PartDeleter>;

OwnedPart<RegistryState> MakeRegistryState();
OwnedPart<WindowHandles> MakeWindowHandles();
OwnedPart<DialogTables> MakeDialogTables();
OwnedPart<TimerTable> MakeTimerTable();
OwnedPart<DurabilityWaits> MakeDurabilityWaits();
OwnedPart<DurableStores> MakeDurableStores();
OwnedPart<SyncReports> MakeSyncReports();
OwnedPart<Notifier> MakeNotifier();
OwnedPart<ServerMetrics> MakeServerMetrics();

class ProcessState {
public:
    ProcessState();
    ~ProcessState();
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    // The state in force (the last made of those alive), or null before its owner is
    // made and after it is gone, when there is nothing to register with or cancel.
    static ProcessState* Current();
    // The same, for what cannot go on without it: a program that made none is told so
    // on standard error and ends.
    static ProcessState& Required();

    RegistryState& Registry() { return *m_registry; }
    WindowHandles& Windows() { return *m_windows; }
    DialogTables& Dialogs() { return *m_dialogs; }
    TimerTable& Timers() { return *m_timers; }
    DurabilityWaits& Waits() { return *m_waits; }
    DurableStores& Stores() { return *m_stores; }
    SyncReports& Syncs() { return *m_syncReports; }
    Notifier& SocketNotifier() { return *m_notifier; }
    ServerMetrics& Metrics() { return *m_metrics; }

private:
    ProcessState* m_outer;
    // The registry first, so gone last: a change to the hive still held is written
    // after every window and socket that could make one is gone. The notifier last,
    // so gone first: no socket event is delivered while the rest is taken down.
    OwnedPart<RegistryState> m_registry;
    OwnedPart<WindowHandles> m_windows;
    OwnedPart<DialogTables> m_dialogs;
    OwnedPart<TimerTable> m_timers;
    // Before the waits and the sockets, so gone after them: every connection's end is counted.
    OwnedPart<ServerMetrics> m_metrics;
    // Before the stores, so gone after them: a store going tells its waiters.
    OwnedPart<DurabilityWaits> m_waits;
    OwnedPart<DurableStores> m_stores;
    OwnedPart<SyncReports> m_syncReports;
    OwnedPart<Notifier> m_notifier;
};
