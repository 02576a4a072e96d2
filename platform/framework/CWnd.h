#pragma once
// A window: a handle whose messages go through the class's message map, and to
// DefWindowProc for whatever the map does not handle.
#include "platform/framework/CCmdTarget.h"
#include "platform/framework/CString.h"
#include "platform/system/windows/Window.h"

#include <map>
#include <memory>

class CWnd : public CCmdTarget, private WindowReceiver {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // A window that is never shown: it only receives messages.
    BOOL CreateMessageWindow();
    virtual BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // A child control; the object stays valid while this window exists.
    CWnd* GetDlgItem(int nID);
    void SetWindowText(const char* lpszString);
    void GetWindowText(CString& rString) const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsIconic() const;
    void SetFocus();
    BOOL SetForegroundWindow();

    HWND m_hWnd = nullptr;

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when the message map handled the message; its result in *pResult.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Default processing of the message being handled now.
    LRESULT Default();

    // The handlers' base versions: default processing.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnSize(UINT nType, int cx, int cy);
    void OnPaint();

    // Binds a new handle to this object.
    void AttachNewHandle();
    // What the layer calls for this window's messages.
    WindowReceiver* Receiver() { return this; }
    void ForgetChildren();

private:
    LRESULT ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{};
    std::map<int, std::unique_ptr<CWnd>> m_children;  // wrappers of child controls
};
