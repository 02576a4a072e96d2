#pragma once
// Moving values between a dialog's controls and its members, with validation.
#include "platform/framework/CString.h"
#include "platform/framework/CWnd.h"

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);

    // The control the next failure points at; PrepareEditCtrl also selects its text then.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Moves the focus to the last control prepared and ends the exchange.
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

private:
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

// The data exchange's words when it refuses a number.
constexpr const char* ParseUIntPrompt = "Please enter a positive integer.";
constexpr const char* RangeUIntPrompt = "Please enter an integer between %1 and %2.";
// Whether the text is an unsigned number as the exchange takes one in (below); a number
// beyond 32 bits is held at the largest one, for the range check to refuse.
bool ParseUnsignedText(const CString& text, UINT& value);

// An unsigned number: shown in decimal; taken in only as blanks and tabs, an optional
// "+", decimal digits that fit 32 bits, then blanks and tabs.
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// When taking in: the value must lie within the bounds.
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
