#pragma once
// Window handles and message delivery. A window is a handle bound to a receiver;
// whether anything is shown on screen is the business of the class that owns it.
#include "platform/system/WinTypes.h"

// What a window handle delivers its messages to.
class WindowReceiver {
public:
    virtual LRESULT ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~WindowReceiver() = default;
};

// Binds a new handle to the receiver; the handle stays valid until DestroyWindowHandle.
HWND CreateWindowHandle(WindowReceiver* receiver);
// Unbinds the handle: messages sent or posted to it afterwards are dropped.
void DestroyWindowHandle(HWND hWnd);
BOOL IsWindow(HWND hWnd);

// Calls the window's receiver at once and returns its result; 0 for an invalid handle.
LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the process's message loop; FALSE for an invalid handle or no loop.
BOOL PostMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
