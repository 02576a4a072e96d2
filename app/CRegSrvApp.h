#pragma once
// The application: starts the socket service and runs the console until it closes.
#include "platform/framework/CWinApp.h"

class CRegSrvApp : public CWinApp {
public:
    CRegSrvApp();
    // --help and --version answer and end the program; any other argument is refused.
    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }

private:
    int m_nExitCode = 0;

protected:
    const AFX_MSGMAP* GetMessageMap() const override { return &messageMap; }
    static const AFX_MSGMAP_ENTRY messageEntries[];
    static const AFX_MSGMAP messageMap;
};
