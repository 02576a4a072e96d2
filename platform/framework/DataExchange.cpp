/*
 * Moves values between a dialog's controls and variables, in the direction m_bSaveAndValidate
 * gives: from control to variable when set, from variable to control otherwise. Each DDX function
 * first prepares its control, which CDataExchange remembers as the last one. A failed conversion
 * or range check shows a message and calls Fail, which returns the user to that control and ends
 * the exchange by throwing. A DDV check must therefore directly follow the DDX call for its
 * control.
 */
#include "platform/framework/DataExchange.h"

#include "platform/framework/AfxMessages.h"
#include "platform/framework/CException.h"
#include "platform/system/windows/WinUser.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// Accepts blanks, an optional plus sign, digits and more blanks: " +80 " gives 80, while "", "-1"
// and "12x" are refused. value is written only on success.
bool ParseUnsignedText(const CString& text, UINT& value)
{
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    // A number beyond 32 bits is held at the largest one, never wrapped: it is a
    // number, and the range check that follows refuses it with the range message.
    std::uint64_t number = 0;
    // The limit applies after each digit, so the 64-bit product cannot overflow however long the
    // text is: 4294967296 becomes 4294967295.
    for (; *p >= '0' && *p <= '9'; ++p)
        number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(*p - '0'), 0xFFFFFFFFull);
    while (IsBlank(*p))
        ++p;
    if (*p)
        return false;
    value = static_cast<UINT>(number);
    return true;
}

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
{
}

HWND CDataExchange::PrepareCtrl(int nIDC)
{
    m_hWndLastControl = ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC);
    // Reset for each control; PrepareEditCtrl sets the flag again and so must do it after this
    // call.
    m_bEditLastControl = false;
    return m_hWndLastControl;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC)
{
    HWND control = PrepareCtrl(nIDC);
    m_bEditLastControl = true;
    return control;
}

// Never returns, so any message must be shown before the call. Focus moves only when saving and
// when the control was found.
void CDataExchange::Fail()
{
    if (m_bSaveAndValidate && m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        // For an edit control, 0 to -1 selects the whole text, so that typing replaces the refused
        // entry.
        if (m_bEditLastControl)
            SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw new CUserException;
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value)
{
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        // The whole text: blanks may come before the digits, as many as the box holds.
        std::string text(static_cast<size_t>(GetWindowTextLengthA(control)) + 1, '\0');
        // The buffer includes room for the NUL; only the bytes reported as copied are parsed.
        int copied = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
        if (!ParseUnsignedText(CString(text.data(), copied), value)) {
            AfxMessageBox(ParseUIntPrompt);
            pDX->Fail();
        }
    } else {
        CString text;
        text.Format("%u", value);
        SetWindowTextA(control, text);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        // Sized from the control's present text, so this sets no length limit of its own.
        std::string buffer(static_cast<size_t>(GetWindowTextLengthA(control)) + 1, '\0');
        int copied = GetWindowTextA(control, buffer.data(), static_cast<int>(buffer.size()));
        value = CString(buffer.data(), copied);
    } else {
        SetWindowTextA(control, value);
    }
}

// Saving stores the button's state as BM_GETCHECK returns it; loading shows any nonzero value as
// checked.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(SendMessageA(control, BM_GETCHECK, 0, 0));
    else
        SendMessageA(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal)
{
    // Both limits are allowed, and nothing is checked while loading. With limits 1 and 100, 100
    // passes and 0 brings the message and the throw.
    if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal))
        return;
    CString low, high;
    low.Format("%u", minVal);
    high.Format("%u", maxVal);
    AfxMessageBox(AfxFormatString2(RangeUIntPrompt, low, high));
    pDX->Fail();
}
