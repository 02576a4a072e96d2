#pragma once
// The application: starts the socket service and runs the console until it closes.
#include "platform/framework/CWinApp.h"

class CRegSrvApp : public CWinApp {
public:
    CRegSrvApp();
    BOOL InitInstance() override;

protected:
    const AFX_MSGMAP* GetMessageMap() const override { return &messageMap; }
    static const AFX_MSGMAP_ENTRY messageEntries[];
    static const AFX_MSGMAP messageMap;
};
