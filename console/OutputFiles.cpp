// The console's output files, the log and the data file: opened where the operator's
// switches say, reopened at the same paths on request (log rotation), and closed.
#include "console/CRegSrvDlg.h"

#include "platform/framework/ExceptionReports.h"
#include "platform/framework/FileFailureReports.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"

namespace {

// Opened for writing, shared for reading only, created when missing, never emptied.
constexpr UINT OUTPUT_FILE_MODE = CFile::modeWrite | CFile::shareDenyWrite | CFile::modeCreate | CFile::modeNoTruncate;
// The lines of one wake-up go to the log in one write; the records are also synced
// before any client is told that its registration is taken.
constexpr UINT LOG_FILE_MODE = OUTPUT_FILE_MODE | CFile::osWriteBehind;
constexpr UINT DATA_FILE_MODE = OUTPUT_FILE_MODE | CFile::osWriteThrough;

// Whether the file's last byte is not a line end: a run that ended in the middle of a
// write (a crash, a power cut) left a fragment of a line there.
bool EndsInsideALine(const CString& path)
{
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return false;
    char last = '\n';
    try {
        if (file.Seek(0, CFile::end) > 0) {
            file.Seek(-1, CFile::end);
            file.Read(&last, 1);
        }
    } catch (CFileException* e) {
        e->Delete();  // a pipe or a device: nothing was left in it
    }
    return last != '\n';
}

} // namespace

void CRegSrvDlg::OpenOutputFile(CFile& file, const CString& path, bool& open)
{
    // Already open (a switch handler whose exchange failed): it stays open and in use.
    if (open)
        return;
    CFileException error;
    if (!file.Open(path, &file == &m_dataFile ? DATA_FILE_MODE : LOG_FILE_MODE, &error)) {
        // Said once, as a failed write is; what it then cannot take is counted.
        AfxReportException(&error);
        return;
    }
    // A file that opens but cannot be positioned at its end is reported as one that
    // cannot be opened, and not used.
    try {
        file.Seek(0, CFile::end);
        open = true;
    } catch (CFileException* e) {
        AfxReportException(e);
        e->Delete();
        file.Close();
        return;
    }
    NoteFileWriteRecovered(path);
    // The next line starts on a line of its own, not glued to the fragment.
    if (EndsInsideALine(path)) {
        try {
            file.Write("\r\n", 2);
        } catch (CFileException* e) {
            AfxReportException(e);
            e->Delete();
        }
    }
}

void CRegSrvDlg::OnReopenFiles()
{
    CString line = ReopenedLine(EventTimestamp(CTime::GetCurrentTime()));
    // Closing commits and syncs what is held: everything before lands in the old file.
    if (m_bLogEnable) {
        CloseOutputFile(m_logFile, m_bLogFileOpen);
        OpenOutputFile(m_logFile, m_strLogPath, m_bLogFileOpen);
    }
    if (m_bDataEnable) {
        CloseOutputFile(m_dataFile, m_bDataFileOpen);
        OpenOutputFile(m_dataFile, m_strDataPath, m_bDataFileOpen);
    }
    // The first line of the new log.
    if (char* copy = LineCopy(line))
        OnServerLine(LINE_EVENT, copy);
}

void CRegSrvDlg::CloseOutputFile(CFile& file, bool& open)
{
    bool wasOpen = open;
    open = false;
    if (wasOpen)
        file.Close();
}
