/*
 * Carries failures as heap-allocated objects and turns them into text. ThrowOsError maps an error
 * number to a cause and throws; ReportError asks the virtual GetErrorMessage for the text and
 * shows it in a message box. The cause selects the wording, while m_lOsError keeps the exact
 * number, since several numbers share one cause.
 */
#include "platform/framework/CException.h"

#include "platform/framework/AfxMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

BOOL CException::GetErrorMessage(char* lpszError, UINT nMaxError) const
{
    if (lpszError && nMaxError)
        lpszError[0] = '\0';
    return FALSE;
}

int CException::ReportError(UINT nType, UINT nMessageID)
{
    char message[1024];
    if (GetErrorMessage(message, sizeof message))
        return AfxMessageBox(message, nType);
    // Without a text of its own the exception falls back to the caller's message, and to a fixed
    // sentence when that id is 0.
    return nMessageID ? AfxMessageBox(nMessageID, nType) : AfxMessageBox("An unknown error has occurred.", nType);
}

CFileException::CFileException(int cause, LONG lOsError, const char* lpszFileName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName)
{
}

BOOL CFileException::GetErrorMessage(char* lpszError, UINT nMaxError) const
{
    // The original system's wording, with %1 the file's path.
    static const char* const patterns[] = {
        "No error occurred while accessing %1.",
        "An unknown error occurred while accessing %1.",
        "%1 was not found.",
        "%1 contains an invalid path.",
        "%1 could not be opened because there are too many open files.",
        "Access to %1 was denied.",
        "An invalid file handle was associated with %1.",
        "%1 could not be removed because it is the current directory.",
        "%1 could not be created because the directory is full.",
        "Seek failed on %1.",
        "A hardware I/O error was reported while accessing %1.",
        "A sharing violation occurred while accessing %1.",
        "A locking violation occurred while accessing %1.",
        "Disk full while accessing %1.",
        "An attempt was made to access %1 past its end.",
    };
    // The cause indexes the patterns, so their order must follow the enum: fileNotFound is 2 and
    // gives "%1 was not found." A cause outside the enum, such as 99, becomes genericException
    // instead of reading past the table.
    int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
    // The original system has no limit on a file's size, so no wording of its own for one.
    CString text = m_lOsError == EFBIG ? "%1 cannot grow: the file-size limit was reached." : patterns[cause];
    // With no file name, cause 2 reads "an unnamed file was not found."
    text.Replace("%1", m_strFileName.IsEmpty() ? "an unnamed file" : m_strFileName.GetString());
    if (!lpszError || nMaxError == 0)
        return FALSE;
    // strncpy adds no terminator when the text fills the space, so the last byte is set
    // separately: with nMaxError 8, at most 7 characters are kept.
    std::strncpy(lpszError, text, nMaxError - 1);
    lpszError[nMaxError - 1] = '\0';
    return TRUE;
}

int CFileException::OsErrorToException(LONG lOsError)
{
    switch (lOsError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ESPIPE:
    case EOVERFLOW:
        return badSeek;
    case EIO:
        return hardIO;
    // A non-blocking flock gives this number when another holder has the lock.
    case EWOULDBLOCK:
        return sharingViolation;
    case ENOLCK:
        return lockViolation;
    case ENOSPC:
    case EDQUOT:
        return diskFull;
    // EFBIG also ends here; GetErrorMessage words it from m_lOsError, not from the cause.
    default:
        return genericException;
    }
}

void CFileException::ThrowOsError(LONG lOsError, const char* lpszFileName)
{
    // Thrown as a pointer, so whoever catches it and does not rethrow must call Delete.
    throw new CFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}
