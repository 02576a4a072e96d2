/*
 * Runs a window built from a template modally: DoModal creates it, disables the owner, sends
 * WM_INITDIALOG and loops until EndDialog stores a result and ends the loop. IDOK and IDCANCEL
 * arrive through the message map and lead to EndDialog, OK only once UpdateData has accepted the
 * controls. m_bEnded and m_nModalResult carry the outcome back to DoModal, which then destroys the
 * window.
 */
#include "platform/framework/CDialog.h"

#include "platform/framework/CException.h"
#include "platform/framework/CWinApp.h"
#include "platform/framework/DataExchange.h"
#include "platform/system/windows/DialogFactory.h"
#include "platform/system/windows/DialogTemplate.h"
#include "platform/system/windows/ModalWindows.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/windows/WinUser.h"

const AFX_MSGMAP_ENTRY CDialog::messageEntries[] = {
    afx::OnCommand(IDOK, &CDialog::OnOK),
    afx::OnCommand(IDCANCEL, &CDialog::OnCancel),
    afx::EndOfMap(),
};
const AFX_MSGMAP CDialog::messageMap = {&CWnd::messageMap, CDialog::messageEntries};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal()
{
    CWnd* ownerWnd = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // The main window, when it is itself the dialog, must not become its own owner and runs
    // without one.
    HWND owner = ownerWnd && ownerWnd != this ? ownerWnd->GetSafeHwnd() : nullptr;
    m_hWnd = CreateDialogIndirectA(FindDialogTemplate(m_nIDTemplate), owner, Receiver());
    if (!m_hWnd)
        return -1;
    // Lifts the suspension EndDialog makes for the main window, so that sockets are served when it
    // is run again.
    if (this == AfxGetMainWnd())
        SuspendSocketNotifications(false);
    bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);

    // Reset before WM_INITDIALOG, because OnInitDialog may already call EndDialog; the loop is
    // then skipped and the stored result returned.
    m_bEnded = false;
    m_nModalResult = -1;
    if (SendMessage(WM_INITDIALOG))
        SetFocusToFirstTabStop(m_hWnd);
    if (!m_bEnded) {
        ShowWindow(SW_SHOW);
        RunModalLoop(m_hWnd);
    }

    // An owner that was disabled beforehand stays so. Enabling comes before DestroyWindow so that
    // the owner can take the activation back.
    if (ownerWasEnabled) {
        ::EnableWindow(owner, TRUE);
        ::SetForegroundWindow(owner);
    }
    DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    // The main window ending is the program closing: its closing sequence has run, so
    // no socket may be served any more, not even from the loop pass now under way.
    if (this == AfxGetMainWnd())
        SuspendSocketNotifications(true);
    m_nModalResult = nResult;
    m_bEnded = true;
    ShowWindow(SW_HIDE);
    EndModalLoop(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    // A failed exchange arrives as a CUserException, which is freed here and becomes FALSE; OnOK
    // then leaves the dialog open.
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode)
{
    if (CWnd::OnCmdMsg(nID, nCode))
        return TRUE;
    // Commands no window takes go to the application (the help command).
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}
