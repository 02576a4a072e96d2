#pragma once
// A file on a POSIX descriptor. A file opened for writing is appended to (O_APPEND),
// so nothing another writer appended is ever overwritten; shareDenyWrite is kept by
// an advisory lock between every user of this class, in this process or another.
// With osWriteBehind, the writes of one wake-up of the loop are handed to its commit
// batch and reach the file in one write at its end; with osWriteThrough they are also
// synced, off the loop, and a connection that asked for a normal close in that wake-up
// gets it only once they are on stable storage (CommitBatch.h, ConnectionEnd.h).
#include "platform/framework/CException.h"
#include "platform/framework/CObject.h"
#include "platform/framework/CString.h"
#include "platform/system/durability/CommitBatch.h"

#include <cstdint>
#include <memory>
#include <string>

class SyncStream;

class CFile : public CObject, private HeldWrites {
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
        osWriteThrough = 0x20000,   // writes are on stable storage before they count
        osWriteBehind = 0x100000,   // writes of a wake-up are held for its end
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };
    static constexpr int hFileNull = -1;

    CFile();
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE on failure, with the cause in *pError when given; raises nothing.
    virtual BOOL Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // These raise CFileException* on failure. Seeking a pipe or terminal opened for
    // writing succeeds: appends always go to its end.
    virtual std::uint64_t Seek(std::int64_t lOff, UINT nFrom);
    // All or nothing: a write that fails partway leaves the file as long as before.
    // Inside a wake-up a write-behind file only holds the bytes: a failure is then
    // reported when the wake-up ends. Outside one a write-through file is synced here.
    virtual void Write(const void* lpBuf, UINT nCount);
    virtual UINT Read(void* lpBuf, UINT nCount);
    // Writes what is held, and waits until a write-through file is on stable storage.
    virtual void Flush();
    // Flushes first.
    virtual void Close();

    // Writes that failed (each Write call of a batch that failed counts), over the
    // object's life.
    unsigned long long LostWrites() const { return m_nLostWrites; }

    int m_hFile = hFileNull;

private:
    // The commit batch's side.
    bool WriteHeld() override;
    DurableStore* Durability() override;
    void ReportHeldFailure() override;

    // Writes the bytes, or raises with the file as before. writes: how many Write calls
    // they hold, counted as lost if their sync fails (the sync stream's weight).
    void Append(const char* bytes, size_t count, unsigned long long writes);
    // Undoes what the failed write of count bytes wrote, written of them.
    void UndoFailedWrite(size_t count, size_t written);
    void WriteFailed(size_t count);
    void WriteWorked(size_t count);

    CString m_strFileName;
    std::unique_ptr<SyncStream> m_sync;  // a write-through file's syncs, off the loop
    CFileException* m_pHeldFailure = nullptr;  // the failed write of what was held, to report
    std::string m_held;  // written in this wake-up, not yet in the file
    unsigned long long m_nHeldWrites = 0;
    unsigned long long m_nLostWrites = 0;
    bool m_bAppends = false;
    bool m_bWriteBehind = false;
    // The smallest write that failed since writing last worked, 0 when none did. Only
    // a write at least as large says that writing works again: on a full disk a
    // smaller one may still fit while the failed one would not.
    size_t m_nFailedSize = 0;
};
