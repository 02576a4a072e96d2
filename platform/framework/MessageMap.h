#pragma once
// Message maps: a static table of entries per class, searched from the most derived
// class to its bases. Entries are made with the functions in namespace afx.
#include "platform/system/windows/WinMessages.h"

class CCmdTarget;

// The handler's signature, so the dispatcher knows how to call it.
enum class AfxSig {
    End,
    Command,     // void ()
    SysCommand,  // void (UINT nID, LPARAM lParam)
    Size,        // void (UINT nType, int cx, int cy)
    Paint,       // void ()
    QueryIcon,   // HCURSOR ()
};

union AfxHandler {
    void (CCmdTarget::*command)();
    void (CCmdTarget::*sysCommand)(UINT, LPARAM);
    void (CCmdTarget::*size)(UINT, int, int);
    HCURSOR (CCmdTarget::*queryIcon)();
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;  // for WM_COMMAND: the notification code, or AnyCode
    UINT nID;
    AfxSig nSig;
    AfxHandler pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* lpEntries;  // ends with afx::EndOfMap()
};

namespace afx {

// A command entry that takes every notification code.
constexpr UINT AnyCode = 0xFFFF;

template <class T>
constexpr AFX_MSGMAP_ENTRY OnCommand(UINT nID, void (T::*handler)())
{
    return {WM_COMMAND, AnyCode, nID, AfxSig::Command, {.command = static_cast<void (CCmdTarget::*)()>(handler)}};
}

template <class T>
constexpr AFX_MSGMAP_ENTRY OnBnClicked(UINT nID, void (T::*handler)())
{
    return {WM_COMMAND, BN_CLICKED, nID, AfxSig::Command, {.command = static_cast<void (CCmdTarget::*)()>(handler)}};
}

template <class T>
constexpr AFX_MSGMAP_ENTRY OnWmSysCommand(void (T::*handler)(UINT, LPARAM))
{
    return {WM_SYSCOMMAND, 0, 0, AfxSig::SysCommand,
            {.sysCommand = static_cast<void (CCmdTarget::*)(UINT, LPARAM)>(handler)}};
}

template <class T>
constexpr AFX_MSGMAP_ENTRY OnWmSize(void (T::*handler)(UINT, int, int))
{
    return {WM_SIZE, 0, 0, AfxSig::Size, {.size = static_cast<void (CCmdTarget::*)(UINT, int, int)>(handler)}};
}

template <class T>
constexpr AFX_MSGMAP_ENTRY OnWmPaint(void (T::*handler)())
{
    return {WM_PAINT, 0, 0, AfxSig::Paint, {.command = static_cast<void (CCmdTarget::*)()>(handler)}};
}

template <class T>
constexpr AFX_MSGMAP_ENTRY OnWmQueryDragIcon(HCURSOR (T::*handler)())
{
    return {WM_QUERYDRAGICON, 0, 0, AfxSig::QueryIcon,
            {.queryIcon = static_cast<HCURSOR (CCmdTarget::*)()>(handler)}};
}

constexpr AFX_MSGMAP_ENTRY EndOfMap()
{
    return {0, 0, 0, AfxSig::End, {.command = nullptr}};
}

} // namespace afx
