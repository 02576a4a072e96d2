/*
 * Reads a line byte by byte, with the terminal's echo off meanwhile and its saved settings put
 * back before any result is returned.
 */
#include "platform/system/shell/StandardInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

Result<std::string> ReadLineUnseen()
{
    termios saved{};
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool any = false;  // a byte came, the line's end at least
    int error = 0;
    for (;;) {
        char c;
        // One byte a call, so that nothing after the line's end is taken from whoever reads
        // standard input next.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A signal can interrupt the wait without the input being over.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line += c;
    }
    // Input with CR LF line ends would otherwise leave the CR in the value.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);  // the line end the terminal did not echo
    }
    if (any)
        return line;
    if (error)
        return SystemFailure("it cannot be read", error);
    return Failure{0, "it gave no line"};
}
