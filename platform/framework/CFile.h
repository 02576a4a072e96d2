#pragma once
// A file on a POSIX descriptor. A file opened for writing is appended to (O_APPEND),
// so nothing another writer appended is ever overwritten; shareDenyWrite is kept by
// an advisory lock between every user of this class, in this process or another.
#include "platform/framework/CException.h"
#include "platform/framework/CObject.h"
#include "platform/framework/CString.h"

#include <cstdint>

class CFile : public CObject {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };
    static constexpr int hFileNull = -1;

    CFile() = default;
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE on failure, with the cause in *pError when given; raises nothing.
    virtual BOOL Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // These raise CFileException* on failure. Seeking a pipe or terminal opened for
    // writing succeeds: appends always go to its end.
    virtual std::uint64_t Seek(std::int64_t lOff, UINT nFrom);
    // All or nothing: a write that fails partway leaves the file as long as before.
    virtual void Write(const void* lpBuf, UINT nCount);
    virtual UINT Read(void* lpBuf, UINT nCount);
    virtual void Close();

    int m_hFile = hFileNull;

private:
    void UndoPartialWrite(UINT written);

    CString m_strFileName;
    bool m_bAppends = false;
    bool m_bFailing = false;  // a write failed and its recovery is still to be told
};
