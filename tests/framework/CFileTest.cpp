/*
 * Checks CFile on real files and FIFOs where the system refuses an operation or cuts it short. One
 * test puts a file-size limit on the process to make an append fail halfway; the others open
 * FIFOs, which cannot seek and whose opening depends on a peer being there. Failures come back
 * either as a false Open or as a thrown CFileException pointer, which the catcher must Delete.
 */
#include "platform/framework/CFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace {

// Opens for appending: a missing file is created, and one that exists keeps its content.
constexpr UINT AppendMode = CFile::modeWrite | CFile::shareDenyWrite | CFile::modeCreate | CFile::modeNoTruncate;

// A file size limit for this process while it lives: a write past it fails partway.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // SIGXFSZ ends the process by default; ignored, it lets the write return an error instead.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered, because an unprivileged process could not raise a
        // lowered hard limit again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

TEST(CFile, AWriteThatFailsPartwayLeavesTheFileAsLongAsBefore)
{
    TempDir dir;
    std::string path = dir.File("records.txt");
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), AppendMode));
    {
        FileSizeLimit limit(100);
        file.Write("0123456789012345678901234567890123456789012345678901234567890123456789\r\n", 72);
        std::string said;
        try {
            // The file already holds 72 bytes, so only 28 of these 50 fit under the limit of 100,
            // and they must be taken out again after the failure.
            file.Write("this record does not fit: only part of it would\r\n", 50);
        } catch (CFileException* e) {
            char text[512];
            e->GetErrorMessage(text, sizeof text);
            said = text;
            EXPECT_EQ(e->m_strFileName, CString(path.c_str()));
            e->Delete();
        }
        // Not a full disk: the limit, as it is.
        EXPECT_EQ(said, path + " cannot grow: the file-size limit was reached.");
    }
    EXPECT_EQ(ReadFileBytes(path), "0123456789012345678901234567890123456789012345678901234567890123456789\r\n");
    file.Write("next\r\n", 6);  // nothing glued to a fragment
    file.Close();
    EXPECT_EQ(ReadFileBytes(path),
              "0123456789012345678901234567890123456789012345678901234567890123456789\r\nnext\r\n");
}

TEST(CFile, AFifoWithoutReaderFailsAtOnceAndOneWithAReaderAppendsWithoutSeeking)
{
    TempDir dir;
    std::string path = dir.File("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    CFile file;
    auto started = std::chrono::steady_clock::now();
    CFileException error;
    // Opening a FIFO for writing normally waits for a reader, which the time check below rules
    // out.
    EXPECT_FALSE(file.Open(path.c_str(), AppendMode, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);

    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(file.Open(path.c_str(), AppendMode));
    EXPECT_EQ(file.Seek(0, CFile::end), 0u);
    file.Write("line\r\n", 6);
    char buffer[16] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "line\r\n");
    close(reader);
}

TEST(CFile, SeekingAPipeOpenedForReadingStillFails)
{
    TempDir dir;
    std::string path = dir.File("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int writer = -1;
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    // A non-blocking open for writing succeeds only when a reader exists, so file has to be opened
    // first.
    writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    int cause = -1;
    try {
        file.Seek(0, CFile::end);
    } catch (CFileException* e) {
        cause = e->m_cause;
        e->Delete();
    }
    EXPECT_EQ(cause, CFileException::badSeek);
    close(writer);
}
