#pragma once
// The application: starts the socket service and runs the console until it closes.
#include "platform/framework/CWinApp.h"

class CRegSrvApp : public CWinApp {
public:
    CRegSrvApp();
    // --help, --version, --set, --get and --settings are answered without a window;
    // any other argument is refused.
    BOOL AnswerCommandLine(int* pExitCode) override;
    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }

private:
    int m_nExitCode = 0;

protected:
    const AFX_MSGMAP* GetMessageMap() const override { return &messageMap; }
    static const AFX_MSGMAP_ENTRY messageEntries[];
    static const AFX_MSGMAP messageMap;
};
