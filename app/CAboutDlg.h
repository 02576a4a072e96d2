#pragma once
// The About box: the program icon, its name and version, and OK.
#include "platform/framework/CDialog.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
