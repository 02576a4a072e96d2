#pragma once
// The echo of event lines on standard output, for a program without a window. It
// never holds up the program: writes do not wait, a reader that falls behind loses
// the oldest lines (counted and said once it catches up), and a reader that is gone
// ends the echo, not the program. Bytes a terminal would act on are shown escaped.
#include <cstddef>
#include <string>

// Echoes one line (given without its line break) followed by a line feed; inside a
// wake-up of the loop the lines go out together at its end.
void EchoLine(const char* line, std::size_t length);
// The line as the echo shows it: control bytes (C0, DEL, C1) and bytes that are not
// part of valid UTF-8 become \xNN, a backslash becomes \\; other UTF-8 text is unchanged.
std::string EscapeForTerminal(const char* bytes, std::size_t length);
// One more attempt, without waiting, to write what is still held (at program close).
void FlushEcho();
