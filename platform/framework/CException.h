#pragma once
// Exceptions of the class library, thrown and caught as pointers.
#include "platform/framework/CObject.h"
#include "platform/framework/CString.h"

class CException : public CObject {
public:
    // The text to show; FALSE when there is none.
    virtual BOOL GetErrorMessage(char* lpszError, UINT nMaxError) const;
    // Shows the text in a message box captioned with the application name.
    virtual int ReportError(UINT nType = 0, UINT nMessageID = 0);
    void Delete() { delete this; }
};

// A failure the user has already been told of (a data exchange that failed).
class CUserException : public CException {};

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    explicit CFileException(int cause = none, LONG lOsError = -1, const char* lpszFileName = nullptr);

    BOOL GetErrorMessage(char* lpszError, UINT nMaxError) const override;

    // The cause for an operating-system error number.
    static int OsErrorToException(LONG lOsError);
    [[noreturn]] static void ThrowOsError(LONG lOsError, const char* lpszFileName);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};
