/*
 * Ties BeginPaint and EndPaint to an object's lifetime, so painting lasts as long as its scope.
 * Copying is deleted because a copy's destructor would call EndPaint a second time.
 */
#pragma once
// The paint context of a window while it handles WM_PAINT.
#include "platform/framework/CWnd.h"
#include "platform/system/windows/WinUser.h"

class CPaintDC {
public:
    explicit CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->GetSafeHwnd()) { m_hDC = BeginPaint(m_hWnd, &m_ps); }
    ~CPaintDC() { EndPaint(m_hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

    HDC m_hDC;

private:
    HWND m_hWnd;
    PAINTSTRUCT m_ps{};
};
