#include "platform/system/windows/Timers.h"

#include "platform/system/ProcessState.h"
#include "platform/system/durability/WakeUp.h"
#include "platform/system/windows/Window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>
#include <vector>

using TimerKey = std::pair<HWND, UINT_PTR>;

class TimerTable {
public:
    std::map<TimerKey, std::unique_ptr<QTimer>> running;
    // Stopped timers, kept for the next SetTimer: a connection that waits for the rest
    // of its message sets one, and making a timer object each time would cost more.
    std::vector<std::unique_ptr<QTimer>> spare;
};

OwnedPart<TimerTable> MakeTimerTable()
{
    return OwnedPart<TimerTable>(new TimerTable);
}

void PartDeleter::operator()(TimerTable* part) const
{
    delete part;
}

namespace {

std::map<TimerKey, std::unique_ptr<QTimer>>& Timers()
{
    return ProcessState::Required().Timers().running;
}

std::vector<std::unique_ptr<QTimer>>& Spare()
{
    return ProcessState::Required().Timers().spare;
}

void Fire(HWND hWnd, UINT_PTR id, TIMERPROC procedure)
{
    if (!IsWindow(hWnd)) {
        KillTimer(hWnd, id);
        return;
    }
    WakeUpScope wakeUp;
    auto now = static_cast<DWORD>(QDeadlineTimer::current().deadline());
    if (procedure)
        procedure(hWnd, WM_TIMER, id, now);
    else
        SendMessageA(hWnd, WM_TIMER, id, 0);
}

} // namespace

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    if (!IsWindow(hWnd) || !QCoreApplication::instance())
        return 0;
    std::unique_ptr<QTimer>& timer = Timers()[{hWnd, nIDEvent}];
    if (!timer && !Spare().empty()) {
        timer = std::move(Spare().back());
        Spare().pop_back();
    }
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
    }
    // A timer set again starts over, with the procedure given now.
    QObject::disconnect(timer.get(), &QTimer::timeout, nullptr, nullptr);
    QObject::connect(timer.get(), &QTimer::timeout, [=] { Fire(hWnd, nIDEvent, lpTimerFunc); });
    timer->start(static_cast<int>(uElapse));
    return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    if (!ProcessState::Current())
        return FALSE;  // a window destroyed after the process state: its timers went with it
    auto it = Timers().find({hWnd, uIDEvent});
    if (it == Timers().end())
        return FALSE;
    // The procedure may be killing its own timer: the object is kept, not destroyed
    // under its own signal.
    it->second->stop();
    QObject::disconnect(it->second.get(), &QTimer::timeout, nullptr, nullptr);
    Spare().push_back(std::move(it->second));
    Timers().erase(it);
    return TRUE;
}
