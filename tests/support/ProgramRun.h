#pragma once
// The real executable, started as an operator would on a machine without a display:
// its own working directory and registry directory, output captured to files.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class ProgramRun {
public:
    enum class Stdout { ToFile, ToPipe };
    // registryDirectory: TAMVIKREGSRV_REGISTRY_DIR for the program; empty, it is unset.
    // env: NAME=VALUE pairs set for the program; DISPLAY and WAYLAND_DISPLAY are unset.
    // ToPipe: standard output is a pipe whose reading end the test holds (StdoutPipe).
    // arguments: given to the program after its name.
    ProgramRun(const std::string& executable, const std::string& workingDirectory, const std::string& registryDirectory,
               const std::vector<std::string>& env = {}, Stdout stdoutTo = Stdout::ToFile,
               const std::vector<std::string>& arguments = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    void Signal(int signal) const;
    pid_t Pid() const { return m_pid; }
    // The wait status once it has ended within timeoutMs; -1 when still running.
    int WaitForExit(int timeoutMs);
    bool Running();
    // True once standard output holds the text, within timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 10000) const;

    std::string Output() const;
    std::string Errors() const;
    // The reading end of standard output's pipe, -1 once closed or when there is none.
    int StdoutPipe() const { return m_stdoutPipe; }
    void CloseStdoutPipe();

private:
    pid_t m_pid = -1;
    int m_status = -1;
    int m_stdoutPipe = -1;
    std::string m_outputPath;
    std::string m_errorPath;
};
