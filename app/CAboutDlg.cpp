/*
 * Builds the About dialog from its resource template; CDialog does the rest.
 */
#include "app/CAboutDlg.h"

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
