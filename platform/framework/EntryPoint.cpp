// The program's entry point: the application object's start-up runs inside a Qt
// application. Without a display the same program runs on Qt's minimal platform;
// SIGINT, SIGTERM and SIGHUP become a close request to the main window, so the
// closing sequence runs as if the operator had closed it, and SIGUSR1 a request to
// reopen the output files (WM_REOPENFILES).
#include "platform/framework/CWinApp.h"
#include "platform/framework/CWnd.h"
#include "platform/framework/FileFailureReports.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/shell/ServiceManager.h"
#include "platform/system/shell/StandardOutputEcho.h"
#include "platform/system/windows/WinUser.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    // Only a write here: the loop does the work.
    unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &number, 1);
}

void ChoosePlatform()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool noDisplay = (!display || !*display) && (!wayland || !*wayland);
    if (noDisplay && !std::getenv("QT_QPA_PLATFORM")) {
        // Nothing is drawn, so no real fonts are needed: the minimal platform spares
        // the font configuration that the offscreen one reads (a third of start-up).
        setenv("QT_QPA_PLATFORM", "minimal", 1);
        StopRenderingWindows();
    }
}

void TurnSignalsIntoCloseRequests()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char number;
        bool close = false, reopen = false;
        while (::read(signalPipe[0], &number, 1) == 1) {
            reopen = reopen || number == SIGUSR1;
            close = close || number != SIGUSR1;
        }
        CWnd* main = AfxGetMainWnd();
        if (main && reopen)
            PostMessageA(main->GetSafeHwnd(), WM_REOPENFILES, 0, 0);
        if (main && close) {
            // Nobody may be there to answer a box (a logout, a service manager): the
            // closing must not wait for one.
            AnswerEveryBoxUnseen(main->GetSafeHwnd());
            PostMessageA(main->GetSafeHwnd(), WM_CLOSE, 0, 0);
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaction(signal, &action, nullptr);
    // A reader of standard output that has gone must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor a file-size limit (ulimit -f, LimitFSIZE=): the write that would cross it
    // fails with EFBIG instead, is undone whole, and its client is reset.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The folder for files of this run that Qt asks for: the session's, else one of this
// user's own, made private, as Qt would make it but without a note at every start.
void ProvideRuntimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return;
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/runtime-tamvikregsrv-" +
                         std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // Only a folder that is ours alone: one another user made stays theirs, and Qt says so.
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 0077) == 0)
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return 1;
    app->SetCommandLine(argc, argv);
    int exitCode = 0;
    if (app->AnswerCommandLine(&exitCode))
        return exitCode;
    ProvideRuntimeFolder();
    ChoosePlatform();
    QApplication application(argc, argv);
    // The desktop entry's name, which Wayland matches the window to.
    QGuiApplication::setDesktopFileName("tamvikregsrv");
    TurnSignalsIntoCloseRequests();
    StartServiceWatchdog();
    // What Qt left of the arguments, its own taken out.
    app->SetCommandLine(argc, argv);
    app->InitInstance();
    ReportOutstandingFileFailures();
    FlushEcho();
    return app->ExitInstance();
}
