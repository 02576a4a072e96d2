#include "platform/framework/CFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

CFile::~CFile()
{
    if (m_hFile != hFileNull)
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
    int fd = ::open(lpszFileName, flags, 0644);
    if (fd < 0)
        return fail(errno);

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
    m_hFile = fd;
    m_strFileName = lpszFileName;
    return TRUE;
}

std::uint64_t CFile::Seek(std::int64_t lOff, UINT nFrom)
{
    int whence = nFrom == end ? SEEK_END : nFrom == current ? SEEK_CUR : SEEK_SET;
    off_t position = ::lseek(m_hFile, static_cast<off_t>(lOff), whence);
    if (position < 0)
        CFileException::ThrowOsError(errno, m_strFileName);
    return static_cast<std::uint64_t>(position);
}

void CFile::Write(const void* lpBuf, UINT nCount)
{
    const char* bytes = static_cast<const char*>(lpBuf);
    UINT written = 0;
    while (written < nCount) {
        ssize_t n = ::write(m_hFile, bytes + written, nCount - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            CFileException::ThrowOsError(errno, m_strFileName);
        if (n == 0)
            CFileException::ThrowOsError(ENOSPC, m_strFileName);
        written += static_cast<UINT>(n);
    }
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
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
    int fd = m_hFile;
    m_hFile = hFileNull;
    if (::close(fd) != 0 && errno != EINTR)
        CFileException::ThrowOsError(errno, m_strFileName);
}
