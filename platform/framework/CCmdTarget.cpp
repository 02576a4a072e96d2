/*
 * Finds the handler for a message or command in a chain of tables, each map pointing to its base
 * class's map, and calls it through the member pointer that the entry's signature selects.
 * OnCmdMsg joins the two steps for commands: FindMessageEntry picks the entry and CallHandler runs
 * it.
 */
#include "platform/framework/CCmdTarget.h"

namespace {
const AFX_MSGMAP_ENTRY noEntries[] = {afx::EndOfMap()};
}

const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, noEntries};

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return &messageMap;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const
{
    // Derived maps are searched first, so a derived entry hides a base entry for the same message.
    // Each table needs its End entry, without which the inner loop would run past it.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig::End; ++e)
            if (e->nMessage == nMessage && e->nID == nID && (e->nCode == nCode || e->nCode == afx::AnyCode))
                return e;
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode)
{
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (!entry)
        return FALSE;
    CallHandler(*entry, 0, 0);
    return TRUE;
}

LRESULT CCmdTarget::CallHandler(const AFX_MSGMAP_ENTRY& entry, WPARAM wParam, LPARAM lParam)
{
    switch (entry.nSig) {
    case AfxSig::Command:
    case AfxSig::Paint:
        (this->*entry.pfn.command)();
        return 0;
    case AfxSig::SysCommand:
        (this->*entry.pfn.sysCommand)(static_cast<UINT>(wParam), lParam);
        return 0;
    // The size words are sign-extended: 0xFFFF arrives as -1, not 65535.
    case AfxSig::Size:
        (this->*entry.pfn.size)(
            static_cast<UINT>(wParam), static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
            static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam))));
        return 0;
    case AfxSig::QueryIcon:
        return reinterpret_cast<LRESULT>((this->*entry.pfn.queryIcon)());
    case AfxSig::End:
        break;
    }
    return 0;
}
