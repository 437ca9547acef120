#pragma once
// Stage lines that only a verbose run prints.

#include <cstdarg>
#include <cstdio>

#include "qel_data_structs.h"

namespace qel_programs {

inline void verbose(const qel_main_options &options, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline void verbose(const qel_main_options &options, const char *format, ...) {
  if (!options.verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

}  // namespace qel_programs
