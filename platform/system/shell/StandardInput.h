#pragma once
// A value given on standard input rather than the command line, where every user sees
// it (ps, /proc, the shell's history): a password, say.
#include "platform/system/Result.h"

#include <string>

// One line of standard input, without its line end, not echoed when standard input is a
// terminal; an empty line is one. A failure when there is none (end of input at once,
// or a read error).
Result<std::string> ReadLineUnseen();
