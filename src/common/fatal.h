// The engine's end of the process on an error it cannot recover from.
#pragma once

#include <initializer_list>
#include <string>

#include "qel_export.h"

namespace qelvox_main {

// The one way the library ends the process, for the conditions under
// which the process must end rather than the entry return its failure
// result: prints the lines, each with a line end, on standard error and
// ends the process with status 1. No lines: the condition was reported
// already by the routine that found it.
[[noreturn]] QEL_API void fatal(std::initializer_list<std::string> lines);
// The same with the lines on standard output, for the two conditions whose
// message is defined to go there (an unsupported cascade kind, the
// Compton energy draw of forced detection that never ends).
[[noreturn]] QEL_API void fatal_on_stdout(std::initializer_list<std::string> lines);
// printf-style formatting into a string, for the lines of fatal().
QEL_API std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qelvox_main
