#pragma once
// Window timers. A timer with a procedure calls it from the loop, every uElapse
// milliseconds until killed; each firing is a wake-up of its own (WakeUp.h). Timers
// of a window that has been destroyed no longer fire.
#include "platform/system/WinTypes.h"

constexpr UINT WM_TIMER = 0x0113;

using TIMERPROC = void (*)(HWND hWnd, UINT message, UINT_PTR idEvent, DWORD dwTime);

// Starts or restarts the window's timer nIDEvent. Without a procedure the window
// receives WM_TIMER with the id in wParam. Returns nIDEvent, or 0 for an invalid window.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
