#include "platform/system/windows/Window.h"

#include "platform/system/ProcessState.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <unordered_map>

// Every window handle and the receiver it delivers to. Handles are numbers that are
// never reused in the process, so a message for a destroyed window can never reach a
// window created later.
class WindowHandles {
public:
    std::unordered_map<UINT_PTR, WindowReceiver*> receivers;
    UINT_PTR nextHandle = 0x10000;
};

OwnedPart<WindowHandles> MakeWindowHandles()
{
    return OwnedPart<WindowHandles>(new WindowHandles);
}

void PartDeleter::operator()(WindowHandles* part) const
{
    delete part;
}

namespace {

WindowReceiver* Find(HWND hWnd)
{
    // After the process state is gone no window is left.
    ProcessState* state = ProcessState::Current();
    if (!state)
        return nullptr;
    auto& receivers = state->Windows().receivers;
    auto it = receivers.find(reinterpret_cast<UINT_PTR>(hWnd));
    return it == receivers.end() ? nullptr : it->second;
}

} // namespace

HWND CreateWindowHandle(WindowReceiver* receiver)
{
    WindowHandles& handles = ProcessState::Required().Windows();
    UINT_PTR value = handles.nextHandle++;
    handles.receivers.emplace(value, receiver);
    return reinterpret_cast<HWND>(value);
}

void DestroyWindowHandle(HWND hWnd)
{
    if (ProcessState* state = ProcessState::Current())
        state->Windows().receivers.erase(reinterpret_cast<UINT_PTR>(hWnd));
}

BOOL IsWindow(HWND hWnd)
{
    return Find(hWnd) != nullptr;
}

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowReceiver* receiver = Find(hWnd);
    return receiver ? receiver->ReceiveMessage(message, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !Find(hWnd))
        return FALSE;
    QMetaObject::invokeMethod(
        app, [=] { SendMessageA(hWnd, message, wParam, lParam); }, Qt::QueuedConnection);
    return TRUE;
}
