#pragma once
// Objects that receive commands through a message map.
#include "platform/framework/CObject.h"
#include "platform/framework/MessageMap.h"

class CCmdTarget : public CObject {
public:
    // Routes a command (WM_COMMAND's id and notification code) through the map;
    // TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The first entry for the message (and, for commands, code and id), or null.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
    // Calls the entry's handler; for messages, the parameters come from wParam and lParam.
    LRESULT CallHandler(const AFX_MSGMAP_ENTRY& entry, WPARAM wParam, LPARAM lParam);

    static const AFX_MSGMAP messageMap;
};
