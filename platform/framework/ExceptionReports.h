#pragma once
// The report of a failure nobody handled. Above the exceptions and the report-once book
// of failing files, which it consults, so that neither needs the other.
#include "platform/framework/CException.h"

// Shows a failure nobody handled as the original system shows it, with the stop icon, and
// the program goes on. While one report is on screen, the others go to standard
// error rather than stacking up message boxes. A CUserException is not shown again.
void AfxReportException(CException* e);
