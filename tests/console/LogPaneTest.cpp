/*
 * Drives the running console with event lines and data records and checks where they end up: the
 * pane's text, the log file and the data file. RunConsole runs the window with the lambda inside
 * it, so settings are stored before the call, and whole files are compared after it, once the
 * closing line has been written. Post takes an event line by default and a data record when its
 * last argument is true. The pane is read at two levels: m_strLogText directly, and the control's
 * text after Settle. Failures show up as message boxes collected in responder.
 */
#include "tests/console/ConsoleFixture.h"

#include "service/EventLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

namespace {

class LogPane : public Console {
protected:
    static std::string Line(size_t length, char fill)
    {
        // length counts the line end, so it must be at least 2: Line(3, 'c') is one c and \r\n,
        // and a smaller length would wrap the unsigned subtraction.
        return std::string(length - 2, fill) + "\r\n";
    }
    std::string LogFile() const { return ReadFileBytes(work.File("log.txt")); }
};

} // namespace

TEST_F(LogPane, AnAppendToExactlyTheLimitKeepsEverythingOneBeyondItDropsTheOldestLine)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        Post(dlg, Line(2500, 'a'));
        Post(dlg, Line(2500, 'b'));
        EXPECT_EQ(dlg.m_strLogText.GetLength(), 5000);
        // 5000 + 3 is over the limit, so the 2500 bytes of a's go as one line and 2503 bytes
        // remain.
        Post(dlg, Line(3, 'c'));
        EXPECT_EQ(std::string(dlg.m_strLogText), Line(2500, 'b') + Line(3, 'c'));
        Settle();
        EXPECT_EQ(Text(dlg, IDC_LOG_VIEW), Line(2500, 'b') + Line(3, 'c'));
        // The control shows each \r\n as a single \n, which leaves 2498 b's and one c, each with
        // its line end.
        EXPECT_EQ(Shown(dlg, IDC_LOG_VIEW), std::string(2498, 'b') + "\n" + std::string(1, 'c') + "\n");
    });
}

TEST_F(LogPane, LongLinesPushingOutShortOnesKeepThePaneAboveTheLimit)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        for (int k = 0; k < 50; ++k)
            Post(dlg, Line(100, 's'));
        ASSERT_EQ(dlg.m_strLogText.GetLength(), 5000);
        // An append removes one line, not as many as it would take to get back to 5000: each round
        // adds 300 and drops 100, so the text stands at 7000 after ten rounds.
        for (int k = 1; k <= 10; ++k) {
            Post(dlg, Line(300, 'L'));
            EXPECT_EQ(dlg.m_strLogText.GetLength(), 5000 + k * 200);  // one short line out per long one in
        }
    });
}

TEST_F(LogPane, AnOverlongPaneWithoutLineEndsIsNotCut)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        Post(dlg, std::string(6000, 'x'));
        // The text is over the limit now, but it is cut only at a line end, and 6000 + 1 bytes
        // without one hold no oldest line to drop.
        Post(dlg, "y");
        EXPECT_EQ(dlg.m_strLogText.GetLength(), 6001);
    });
}

TEST_F(LogPane, LinesWhileTheLogIsClosedNeverReachItAndRecordsWhileTheDataFileIsClosedAreLost)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        Post(dlg, "[t SRV] before\r\n");
        Post(dlg, "lost record\r\n", true);
        EXPECT_EQ(std::string(dlg.m_strLogText), "[t SRV] before\r\n");  // the record is not shown
        // Both files are closed until these clicks, so only what is posted from here on can be
        // written.
        Click(dlg, IDC_LOG_ENABLE);
        Click(dlg, IDC_DATA_ENABLE);
        Post(dlg, "[t SRV] after\r\n");
        Post(dlg, "kept record\r\n", true);
    });
    std::string log = LogFile();
    EXPECT_EQ(log.find("before"), std::string::npos);
    // rfind with position 0 matches only at the very start. The closing line follows in the log,
    // so just its beginning is compared; the data file gets no such line and is compared whole.
    EXPECT_EQ(log.rfind("[t SRV] after\r\n", 0), 0u) << log;
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "kept record\r\n");
}

TEST_F(LogPane, FilesAreAppendedAfterTheirLastLineAcrossRunsAndTheClosingLineEndsEachRun)
{
    // Earlier bytes without a line end are what a crash left: the run starts a new line.
    WriteFileBytes(work.File("log.txt"), "earlier bytes");
    StoreSetting("enable log", "true");
    // The second run finds a file that already ends with a line end, so unlike the first it must
    // not add one.
    for (const char* text : {"[t SRV] one\r\n", "[t SRV] two\r\n"}) {
        RunConsole([&](CRegSrvDlg& dlg) {
            Post(dlg, text);
            EXPECT_EQ(dlg.m_strLogText.Find("Closed"), -1);
        });
    }
    std::string log = LogFile();
    // The final bracket opens the first run's closing line, whose text up to SRV is not compared
    // here.
    ASSERT_EQ(log.rfind("earlier bytes\r\n[t SRV] one\r\n[", 0), 0u) << log;
    size_t firstClose = log.find(" SRV] Server Application Closed.\r\n");
    ASSERT_NE(firstClose, std::string::npos);
    size_t two = log.find("[t SRV] two\r\n");
    // The closing text searched for is 34 bytes long with its line end, so this offset leaves no
    // room for a blank line between the runs.
    EXPECT_EQ(two, firstClose + 34) << log;  // right after the line end the last run left
    const std::string closing = " SRV] Server Application Closed.\r\n";
    EXPECT_EQ(log.compare(log.size() - closing.size(), closing.size(), closing), 0) << log;
    // The second line is 13 bytes long with its line end.
    EXPECT_EQ(log.substr(two + 13, 1), "[");  // the closing line follows at once
}

TEST_F(LogPane, AnEventLinePutsBackThePortLastTakenIn)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, "777");
        EXPECT_EQ(Text(dlg, IDC_PORT), "777");
        // The typed port is only in the control; m_nPort is still 1800, and the refresh that
        // follows an event line writes it back over the 777.
        Post(dlg, "[t SRV] line\r\n");
        Settle();
        EXPECT_EQ(Text(dlg, IDC_PORT), "1800");
        EXPECT_EQ(Shown(dlg, IDC_PORT), "1800");
        EXPECT_EQ(dlg.m_nPort, 1800u);
    });
}

TEST_F(LogPane, AHeldFileCannotBeOpenedForWritingByAnotherCopyOrAgainButCanBeRead)
{
    StoreSetting("enable log", "true");
    RunConsole([&](CRegSrvDlg& dlg) {
        ASSERT_TRUE(dlg.m_bLogFileOpen);
        Post(dlg, "[t SRV] held\r\n");
        std::string path = work.File("log.txt");

        CFile again;
        EXPECT_FALSE(again.Open(path.c_str(), CFile::modeWrite | CFile::shareDenyWrite | CFile::modeCreate |
                                                  CFile::modeNoTruncate));
        pid_t pid = fork();
        // The child leaves through _exit, so it runs none of the test program's exit handlers and
        // flushes no copied stream buffers. Exit code 0 stands for a refused open.
        if (pid == 0) {
            CFile other;
            _exit(other.Open(path.c_str(), CFile::modeWrite | CFile::shareDenyNone | CFile::modeCreate |
                                                CFile::modeNoTruncate)
                      ? 1
                      : 0);
        }
        // -1 does not decode as a normal exit, so a failed fork or wait fails the check below as
        // well.
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened it for writing";

        CFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
        char buffer[64] = {};
        // 14 is the length of the held line with its line end. The spare zeroed byte terminates
        // the string for the comparison.
        EXPECT_EQ(reader.Read(buffer, sizeof buffer - 1), 14u);
        EXPECT_STREQ(buffer, "[t SRV] held\r\n");
    });
}

TEST_F(LogPane, AFailedWriteIsReportedOnceWhileShownTheCopyFreedAndTheProgramGoesOn)
{
    // /dev/full can be opened, but every write to it fails as on a full disk, so the trouble
    // begins with the first line and not at opening.
    StoreSetting("log file", "/dev/full");
    StoreSetting("enable log", "true");
    testing::internal::CaptureStderr();
    int boxesSeenInside = -1;
    bool once = true;
    INT_PTR result = RunConsole([&](CRegSrvDlg& dlg) {
        ASSERT_TRUE(dlg.m_bLogFileOpen);
        // While the first report is on screen a second failure goes to standard error.
        responder.whileBoxIsShown = [&] {
            // The hook runs for later boxes too; without the flag the report on the third line
            // would post yet another failing line.
            if (!once)
                return;
            once = false;
            Post(dlg, "[t SRV] second\r\n");
            boxesSeenInside = static_cast<int>(responder.boxes.size());
        };
        Post(dlg, "[t SRV] first\r\n");
        Click(dlg, IDC_CLEAR);  // the window still works
        Post(dlg, "[t SRV] third\r\n");
    });
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxesSeenInside, 1);
    // The boxes come from the first line, the third line and the closing line, in that order. The
    // second line failed while a box was up, so it is looked for in errors instead.
    ASSERT_GE(responder.boxes.size(), 2u);
    EXPECT_EQ(responder.boxes[0].text, "Disk full while accessing /dev/full.");
    EXPECT_EQ(responder.boxes[0].type & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(responder.boxes[1].text, "Disk full while accessing /dev/full.");
    EXPECT_NE(errors.find("Disk full while accessing /dev/full."), std::string::npos) << errors;
    // The closing line cannot be written either; that is reported, and the window closes.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(responder.boxes.size(), 3u);
}

TEST_F(LogPane, TheChannelSaysWhetherARecordWasTakenAndAFailedOneIsNot)
{
    struct Case {
        const char* dataFile;
        const char* enabled;
        bool taken;
    };
    // With the data file disabled nothing is written, so even /dev/full gives a record that counts
    // as taken. A file that cannot be written and one that cannot be opened both give a record not
    // taken, with one box in the whole run.
    for (const Case& c : {Case{"records.txt", "true", true}, Case{"/dev/full", "true", false},
                          Case{"/dev/full", "false", true}, Case{"no-such-folder/records.txt", "true", false}}) {
        StoreSetting("data file", c.dataFile);
        StoreSetting("enable data file", c.enabled);
        responder.boxes.clear();
        // Starts as the wrong answer, so a run that never gets as far as PostLine fails.
        bool taken = !c.taken;
        RunConsole([&](CRegSrvDlg& dlg) {
            CServerSocket sender;
            sender.SetOwner(&dlg);
            taken = sender.PostLine("a record\r\n", true);
        });
        EXPECT_EQ(taken, c.taken) << c.dataFile << " " << c.enabled;
        EXPECT_EQ(responder.boxes.size(), c.taken ? 0u : 1u);
    }
}

TEST_F(LogPane, ALogThatIsAPipeIsUsedWithAReaderAndSkippedWithoutOneAndStartUpGoesOn)
{
    std::string fifo = work.File("log.pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    StoreSetting("log file", fifo.c_str());
    StoreSetting("enable log", "true");
    StoreSetting("enable data file", "true");
    StoreSetting("autostart", "true");
    StoreSetting("port", std::to_string(FreeOperatorPort()).c_str());
    for (bool withReader : {false, true}) {
        // Opening the read end non-blocking returns at once although there is no writer yet. It
        // stays open through the run, so the bytes are still there to read after the console has
        // closed.
        int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        RunConsole([&](CRegSrvDlg& dlg) {
            EXPECT_EQ(dlg.m_bLogFileOpen, withReader);
            EXPECT_EQ(dlg.m_logFile.m_hFile != CFile::hFileNull, withReader);
            EXPECT_TRUE(dlg.m_bDataFileOpen);
            EXPECT_TRUE(dlg.m_listener.m_bOpen);  // autostart still ran
            Click(dlg, IDC_START_STOP);            // the next run starts from a stopped server
        });
        if (withReader) {
            char buffer[512] = {};
            EXPECT_GT(read(reader, buffer, sizeof buffer - 1), 0);
            EXPECT_NE(std::string(buffer).find("SRV] Server started."), std::string::npos) << buffer;
            close(reader);
        }
    }
    // The pipe without a reader could not be opened: said once, with its path.
    ASSERT_EQ(responder.boxes.size(), 1u);
    EXPECT_EQ(responder.boxes[0].text, "An unknown error occurred while accessing " + fifo + ".");
}
