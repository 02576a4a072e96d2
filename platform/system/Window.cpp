/*
 * Routes window messages through one table from numeric handles to receivers. Sending calls the
 * receiver directly, while posting queues the same send on the application's event loop. The table
 * does not own the receivers, so a handle must be destroyed before its receiver goes.
 */
#include "platform/system/Window.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <unordered_map>

namespace {

// Handles are numbers that are never reused, so a message for a destroyed
// window can never reach a window created later.
std::unordered_map<UINT_PTR, WindowReceiver*>& Windows()
{
    static std::unordered_map<UINT_PTR, WindowReceiver*> windows;
    return windows;
}

UINT_PTR nextHandle = 0x10000;

WindowReceiver* Find(HWND hWnd)
{
    auto it = Windows().find(reinterpret_cast<UINT_PTR>(hWnd));
    return it == Windows().end() ? nullptr : it->second;
}

} // namespace

HWND CreateWindowHandle(WindowReceiver* receiver)
{
    UINT_PTR value = nextHandle++;
    Windows().emplace(value, receiver);
    return reinterpret_cast<HWND>(value);
}

void DestroyWindowHandle(HWND hWnd)
{
    Windows().erase(reinterpret_cast<UINT_PTR>(hWnd));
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
    // The handle is looked up again at delivery, so a window destroyed meanwhile just misses the
    // message. Only the values are captured: what a pointer in lParam names must live until then.
    QMetaObject::invokeMethod(
        app, [=] { SendMessageA(hWnd, message, wParam, lParam); }, Qt::QueuedConnection);
    return TRUE;
}
