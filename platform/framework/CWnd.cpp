/*
 * Connects a window handle to a C++ object and sends its messages through the class's handlers.
 * ReceiveMessage records the message and calls WindowProc, which tries OnWndMsg and falls back on
 * DefWindowProc when that returns FALSE. A handler can ask for the normal treatment through
 * Default, which replays the recorded message. The object destroys its own window, while the child
 * wrappers it hands out only borrow their handles.
 */
#include "platform/framework/CWnd.h"

#include "platform/framework/AfxRes.h"
#include "platform/framework/ExceptionReports.h"
#include "platform/system/windows/WinUser.h"

CWnd::~CWnd()
{
    ForgetChildren();
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

// The handles are cleared first because a wrapper's destructor destroys any window it still holds.
// Pointers that GetDlgItem returned are invalid after this.
void CWnd::ForgetChildren()
{
    // The wrappers never owned their controls' handles.
    for (auto& [id, child] : m_children)
        child->m_hWnd = nullptr;
    m_children.clear();
}

// FALSE when the object already has a window, since a new handle would overwrite the only record
// of the old one.
BOOL CWnd::CreateMessageWindow()
{
    if (m_hWnd)
        return FALSE;
    AttachNewHandle();
    return TRUE;
}

void CWnd::AttachNewHandle()
{
    m_hWnd = CreateWindowHandle(this);
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    ForgetChildren();
    BOOL destroyed = ::DestroyWindow(m_hWnd);
    // Cleared whatever the result, so the destructor does not destroy the same window again.
    m_hWnd = nullptr;
    return destroyed;
}

CWnd* CWnd::GetDlgItem(int nID)
{
    HWND control = ::GetDlgItem(m_hWnd, nID);
    if (!control)
        return nullptr;
    // Each ID has one wrapper, made on first use, so repeated calls return the same pointer. Its
    // handle is set anew each time in case the control has changed.
    std::unique_ptr<CWnd>& child = m_children[nID];
    if (!child)
        child = std::make_unique<CWnd>();
    child->m_hWnd = control;
    return child.get();
}

void CWnd::SetWindowText(const char* lpszString)
{
    SetWindowTextA(m_hWnd, lpszString);
}

void CWnd::GetWindowText(CString& rString) const
{
    int length = GetWindowTextLengthA(m_hWnd);
    // One byte more than the text, for the NUL that GetWindowTextA writes; the count it returns
    // sets the final length.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    int copied = GetWindowTextA(m_hWnd, buffer.data(), length + 1);
    rString = CString(buffer.data(), copied);
}

BOOL CWnd::EnableWindow(BOOL bEnable)
{
    return ::EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::ShowWindow(int nCmdShow)
{
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

void CWnd::SetFocus()
{
    ::SetFocus(m_hWnd);
}

BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Nested messages (a handler that sends another) must not lose the outer one.
    CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    // An exception from a handler is reported and deleted here, and the message then answers 0.
    // The outer message is restored after the catch, so that happens in this case too.
    try {
        result = WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        AfxReportException(e);
        e->Delete();
    }
    m_current = saved;
    return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

// FALSE means unhandled and makes WindowProc call DefWindowProc. WM_COMMAND goes to OnCommand, and
// other messages except WM_HELP are looked up in the message map.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *pResult = 0;
        return TRUE;
    }
    // F1 is the help command, routed as a command is.
    if (message == WM_HELP) {
        *pResult = OnCmdMsg(ID_HELP, 0);
        // Handled even when no one takes the help command, so default processing does not follow.
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (!entry)
        return FALSE;
    *pResult = CallHandler(*entry, wParam, lParam);
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    // The low word is the command or control ID and the high word the notification code:
    // 0x00010064 is ID 100 with code 1.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Works on the message being handled now, so it is meant to be called from within a handler. The
// base handlers below ignore their own arguments for this reason: the original wParam and lParam
// are what count.
LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}

void CWnd::OnSize(UINT, int, int)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}
