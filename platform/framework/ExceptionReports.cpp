/*
 * Filters an unhandled exception, dropping user exceptions and failures already counted for their
 * file, then shows a box, or a line on standard error during another report.
 */
#include "platform/framework/ExceptionReports.h"

#include "platform/framework/AfxMessages.h"
#include "platform/framework/FileFailureReports.h"

#include <cstdio>

void AfxReportException(CException* e)
{
    static bool reporting = false;
    if (dynamic_cast<CUserException*>(e))
        return;
    // Counted even while another report is up.
    if (auto* fileFailure = dynamic_cast<CFileException*>(e); fileFailure && !NoteFileFailure(*fileFailure))
        return;
    if (reporting) {
        char text[1024];
        if (e->GetErrorMessage(text, sizeof text))
            std::fprintf(stderr, "%s: %s\n", AfxGetAppName(), text);
        return;
    }
    reporting = true;
    e->ReportError(MB_ICONSTOP);
    reporting = false;
}
