// The engine's end of the process on an error it cannot recover from.
#pragma once

#include <initializer_list>
#include <string>

#include "qel_export.h"

namespace qelvox_main {

// Prints the lines on standard error and ends the process with status 1.
[[noreturn]] QEL_API void fatal(std::initializer_list<std::string> lines);
// printf-style formatting into a string, for the lines of fatal().
QEL_API std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qelvox_main
