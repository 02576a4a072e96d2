#include "platform/framework/CFile.h"

#include "platform/framework/ExceptionReports.h"
#include "platform/framework/FileFailureReports.h"
#include "platform/system/files/SyncStream.h"
#include "platform/system/durability/WakeUp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {
void SyncFolderOf(const char* path)
{
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A failed sync, said in the original system's words for its cause and then in the
// system's own, since the cause alone ("Access ... was denied" for a file system gone
// read-only) does not tell an operator that records were taken back.
class SyncFailure : public CFileException {
public:
    SyncFailure(const Failure& failure, const CString& fileName)
        : CFileException(OsErrorToException(failure.code), failure.code, fileName)
    {
    }
    BOOL GetErrorMessage(char* lpszError, UINT nMaxError) const override
    {
        if (!CFileException::GetErrorMessage(lpszError, nMaxError))
            return FALSE;
        std::string text = lpszError;
        text += " Its sync failed (" + std::string(std::strerror(static_cast<int>(m_lOsError))) +
                "): what was written since its last good sync was cut off and those clients were reset.";
        std::strncpy(lpszError, text.c_str(), nMaxError - 1);
        lpszError[nMaxError - 1] = '\0';
        return TRUE;
    }
};
} // namespace

CFile::CFile() = default;

CFile::~CFile()
{
    WakeUpScope::ForgetHeldWrites(this);
    if (m_hFile == hFileNull)
        return;
    // Not closed by its owner: what is held still goes out, unreported.
    if (!m_held.empty() && !WriteHeld()) {
        m_pHeldFailure->Delete();
        m_pHeldFailure = nullptr;
    }
    m_sync.reset();
    ::close(m_hFile);
}

BOOL CFile::Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError)
{
    auto fail = [&](int error) {
        if (pError) {
            pError->m_cause = CFileException::OsErrorToException(error);
            pError->m_lOsError = error;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    };
    if (m_hFile != hFileNull || !lpszFileName)
        return fail(EBADF);

    UINT access = nOpenFlags & 0x3;
    bool writes = access == modeWrite || access == modeReadWrite;
    int flags = O_CLOEXEC | (access == modeWrite ? O_WRONLY : access == modeReadWrite ? O_RDWR : O_RDONLY);
    if (writes)
        flags |= O_APPEND;
    if (nOpenFlags & modeCreate)
        flags |= O_CREAT;
    // Opening never waits: a FIFO without a reader fails at once (ENXIO) instead of
    // holding the thread. Writes then block as usual.
    int fd = ::open(lpszFileName, flags | O_NONBLOCK, 0644);
    if (fd < 0)
        return fail(errno);
    if (::fcntl(fd, F_SETFL, flags & ~(O_CREAT | O_CLOEXEC)) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }

    // Writers hold a shared lock, a writer that denies writing an exclusive one, so
    // neither can open while the other holds the file; readers take no lock.
    if (writes) {
        UINT share = nOpenFlags & 0x70;
        int lock = share == shareDenyWrite || share == shareExclusive || share == shareCompat ? LOCK_EX : LOCK_SH;
        if (::flock(fd, lock | LOCK_NB) != 0) {
            int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
            ::close(fd);
            return fail(error);
        }
    }
    // Emptied only once it is known to be ours to write.
    if ((nOpenFlags & modeCreate) && !(nOpenFlags & modeNoTruncate) && writes && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return fail(error);
    }
    // A file that must survive a power cut needs its name to survive as well: the
    // folder's entry for a file just created is synced too.
    if (writes && (nOpenFlags & osWriteThrough) && (nOpenFlags & modeCreate))
        SyncFolderOf(lpszFileName);
    m_hFile = fd;
    m_bAppends = writes;
    bool writeThrough = writes && (nOpenFlags & osWriteThrough);
    m_bWriteBehind = writeThrough || (writes && (nOpenFlags & osWriteBehind));
    // A file that cannot be synced at all (a pipe, /dev/null) is one where the write
    // alone counts: it needs no syncs.
    bool syncable = writeThrough && (::fdatasync(fd) == 0 || !CannotBeSynced(errno));
    if (syncable)
        m_sync = std::make_unique<SyncStream>(fd, [this](const Failure& failure, unsigned long long lost) {
            // Undone by the sync's failure: counted, and reported as a failed write is.
            m_nLostWrites += lost;
            SyncFailure report(failure, m_strFileName);
            AfxReportException(&report);
        });
    m_nFailedSize = 0;
    m_strFileName = lpszFileName;
    return TRUE;
}

std::uint64_t CFile::Seek(std::int64_t lOff, UINT nFrom)
{
    Flush();
    int whence = nFrom == end ? SEEK_END : nFrom == current ? SEEK_CUR : SEEK_SET;
    off_t position = ::lseek(m_hFile, static_cast<off_t>(lOff), whence);
    // A pipe or terminal opened for appending is always at its end.
    if (position < 0 && errno == ESPIPE && m_bAppends)
        return 0;
    if (position < 0)
        CFileException::ThrowOsError(errno, m_strFileName);
    return static_cast<std::uint64_t>(position);
}

void CFile::Write(const void* lpBuf, UINT nCount)
{
    const char* bytes = static_cast<const char*>(lpBuf);
    CommitBatch* batch = m_bWriteBehind && m_hFile != hFileNull ? WakeUpScope::CurrentBatch() : nullptr;
    if (batch) {
        batch->Hold(this);
        m_held.append(bytes, nCount);
        ++m_nHeldWrites;
        return;
    }
    try {
        Append(bytes, nCount, 0);  // counted below when its sync fails
        if (m_sync && nCount > 0) {
            if (Result<> synced = m_sync->SyncNow(); !synced) {
                WriteFailed(nCount);
                CFileException::ThrowOsError(synced.Error().code, m_strFileName);
            }
        }
    } catch (CFileException*) {
        ++m_nLostWrites;
        throw;
    }
    WriteWorked(nCount);
}

void CFile::Append(const char* bytes, size_t count, unsigned long long writes)
{
    // A durable file's size before the bytes, which a failed sync cuts it back to.
    struct stat status {};
    std::int64_t sizeBefore = m_sync && ::fstat(m_hFile, &status) == 0 ? status.st_size : 0;
    size_t written = 0;
    while (written < count) {
        ssize_t n = ::write(m_hFile, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            UndoFailedWrite(count, written);
            CFileException::ThrowOsError(error, m_strFileName);
        }
        written += static_cast<size_t>(n);
    }
    if (m_sync && count > 0)
        m_sync->Appended(sizeBefore, writes);
}

void CFile::WriteFailed(size_t count)
{
    if (m_nFailedSize == 0 || count < m_nFailedSize)
        m_nFailedSize = count;
}

void CFile::WriteWorked(size_t count)
{
    if (m_nFailedSize > 0 && count >= m_nFailedSize) {
        m_nFailedSize = 0;
        NoteFileWriteRecovered(m_strFileName);
    }
}

bool CFile::WriteHeld()
{
    std::string held = std::move(m_held);
    m_held.clear();
    unsigned long long writes = std::exchange(m_nHeldWrites, 0);
    if (held.empty() || m_hFile == hFileNull)
        return true;
    try {
        Append(held.data(), held.size(), writes);
    } catch (CFileException* failure) {
        m_nLostWrites += writes;
        if (m_pHeldFailure)
            m_pHeldFailure->Delete();
        m_pHeldFailure = failure;
        return false;
    }
    WriteWorked(held.size());
    return true;
}

DurableStore* CFile::Durability()
{
    return m_sync.get();
}

void CFile::ReportHeldFailure()
{
    CFileException* failure = std::exchange(m_pHeldFailure, nullptr);
    if (!failure)
        return;
    AfxReportException(failure);
    failure->Delete();
}

void CFile::Flush()
{
    // A failure is reported as at the end of a wake-up, so that a closing goes on.
    if (!m_held.empty() && !WriteHeld())
        ReportHeldFailure();
    // What the connections waiting for it wait for is on stable storage before it returns.
    if (m_sync)
        (void)m_sync->SyncNow();  // a failure is reported by the stream, as a failed write is
}

void CFile::UndoFailedWrite(size_t count, size_t written)
{
    WriteFailed(count);
    if (written == 0)
        return;
    // Appends are ours alone while the file is held with writing denied to others,
    // so the end less what this call wrote is where the file ended before it.
    struct stat status {};
    if (::fstat(m_hFile, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= static_cast<off_t>(written))
        while (::ftruncate(m_hFile, status.st_size - static_cast<off_t>(written)) != 0 && errno == EINTR) {
        }
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
    Flush();
    for (;;) {
        ssize_t n = ::read(m_hFile, lpBuf, nCount);
        if (n >= 0)
            return static_cast<UINT>(n);
        if (errno != EINTR)
            CFileException::ThrowOsError(errno, m_strFileName);
    }
}

void CFile::Close()
{
    if (m_hFile == hFileNull)
        return;
    Flush();
    m_sync.reset();
    int fd = m_hFile;
    m_hFile = hFileNull;
    if (::close(fd) != 0 && errno != EINTR)
        CFileException::ThrowOsError(errno, m_strFileName);
}
