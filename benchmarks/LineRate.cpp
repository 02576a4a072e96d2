// Event lines per second through the console window, shown and hidden, with the log
// pane full, against the same lines sent to a window that only frees them. Each line
// is followed by one turn of the message loop, so the deferred refresh of the
// controls gets its chance after every line, as between registrations.
#include "console/CRegSrvDlg.h"
#include "platform/system/ProcessState.h"
#include "platform/system/windows/WinUser.h"
#include "res/Resources.h"
#include "service/ConsoleChannel.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int Lines = 20000;
const char* const Line = "[14:03:07 05/31/2000 C1234] registration text of a client 10.0.0.7\r\n";

class FreeingWindow : public CWnd {
protected:
    LRESULT DefWindowProc(UINT message, WPARAM, LPARAM lParam) override
    {
        if (message == WM_SERVER_LINE)
            std::free(reinterpret_cast<char*>(lParam));
        return 0;
    }
};

double LinesPerSecond(CWnd& receiver)
{
    CServerSocket sender;
    sender.SetOwner(&receiver);
    for (int k = 0; k < 100; ++k)  // the pane full before the clock starts
        sender.PostLine(Line, false);
    QCoreApplication::processEvents();
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < Lines; ++k) {
        sender.PostLine(Line, false);
        QCoreApplication::processEvents();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return Lines / took.count();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ProcessState processState;
    QApplication app(argc, argv);
    RegisterProgramResources();
    char directory[] = "/tmp/tamvik-bench-XXXXXX";
    setenv("TAMVIKREGSRV_REGISTRY_DIR", mkdtemp(directory), 1);
    if (chdir(directory) != 0)
        return 1;

    FreeingWindow bare;
    bare.CreateMessageWindow();
    double none = LinesPerSecond(bare);

    double shown = 0, hidden = 0;
    CRegSrvDlg console;
    QTimer::singleShot(0, [&] {
        shown = LinesPerSecond(console);
        console.ShowWindow(SW_HIDE);
        hidden = LinesPerSecond(console);
        console.EndDialog(IDCANCEL);
    });
    console.DoModal();

    std::printf("event lines per second, %d lines, pane full (%d characters limit)\n", Lines, LOG_PANE_LIMIT);
    std::printf("  console shown    %10.0f\n", shown);
    std::printf("  console hidden   %10.0f\n", hidden);
    std::printf("  no window        %10.0f\n", none);
    std::system((std::string("rm -rf ") + directory).c_str());
    return 0;
}
