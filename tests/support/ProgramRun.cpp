/*
 * Starts an executable in a child process with a controlled environment and lets the test signal
 * it, wait for it and read its output. The constructor forks and redirects the streams;
 * WaitForExit reaps the child and stores its status, on which Running and the destructor rely.
 * Standard error goes to a file, and so does standard output unless a pipe was asked for.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
// Tells apart the output files of several runs in one test process; the process id tells apart
// those of different processes.
int outputCounter = 0;
}

ProgramRun::ProgramRun(const std::string& executable, const std::string& workingDirectory,
                       const std::string& registryDirectory, const std::vector<std::string>& env, Stdout stdoutTo,
                       const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::string stem = workingDirectory + "/.run" + std::to_string(getpid()) + "-" + std::to_string(outputCounter++);
    m_outputPath = stem + ".out";
    m_errorPath = stem + ".err";
    int pipeEnds[2] = {-1, -1};
    // On failure m_pid stays -1, so Running is false and Signal does nothing. The close-on-exec
    // flag keeps the program from inheriting the reading end; the copy made by dup2 does not carry
    // the flag.
    if (stdoutTo == Stdout::ToPipe && pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        // Comes before execv, so a relative executable path is looked up from the working
        // directory.
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        if (registryDirectory.empty())
            unsetenv("TAMVIKREGSRV_REGISTRY_DIR");
        else
            setenv("TAMVIKREGSRV_REGISTRY_DIR", registryDirectory.c_str(), 1);
        // Applied after the removals above, so a caller can put DISPLAY or another removed
        // variable back.
        for (const std::string& assignment : env) {
            size_t equals = assignment.find('=');
            setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), 1);
        }
        int out = pipeEnds[1] >= 0 ? pipeEnds[1] : open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(m_errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Reads from standard input end at once instead of waiting on the test's terminal.
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    if (pipeEnds[1] >= 0) {
        // While the parent held a writing end, the reader would never see the end of the stream.
        close(pipeEnds[1]);
        m_stdoutPipe = pipeEnds[0];
    }
}

void ProgramRun::CloseStdoutPipe()
{
    if (m_stdoutPipe >= 0)
        close(m_stdoutPipe);
    // Keeps the destructor from closing the same number again after it may have been reused.
    m_stdoutPipe = -1;
}

ProgramRun::~ProgramRun()
{
    if (Running()) {
        Signal(SIGKILL);
        // The wait after the kill also reaps the child, so it does not stay behind as a zombie.
        WaitForExit(5000);
    }
    CloseStdoutPipe();
}

void ProgramRun::Signal(int signal) const
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

// A child can be reaped only once, so its status is kept for later calls. It is the raw wait
// status: exit code 3 arrives as 768 and needs WEXITSTATUS. A timeout of 0 still checks once, as
// Running needs.
int ProgramRun::WaitForExit(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_status == -1 && m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

bool ProgramRun::Running()
{
    return m_pid > 0 && WaitForExit(0) == -1;
}

bool ProgramRun::WaitForOutput(const std::string& text, int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ProgramRun::Output() const
{
    return ReadFileBytes(m_outputPath);
}

std::string ProgramRun::Errors() const
{
    return ReadFileBytes(m_errorPath);
}
